// Searching people through the index, as writes change their names.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startHarness, tovaneCalls, type Harness } from "./harness.ts";

let h: Harness;
let token: string;
const { get, send } = tovaneCalls(
  () => h,
  () => token,
);

beforeAll(async () => {
  h = await startHarness({ seed: false });
  token = await h.tovaneToken();
});
afterAll(() => h.stop());

const names = async (q: string) =>
  (await get(`/v0/persons?q=${encodeURIComponent(q)}`)).body.persons.map(
    (p: { given_name: string; family_name: string }) => `${p.given_name} ${p.family_name}`,
  );

describe("person search", () => {
  let siobhan: string;
  beforeAll(async () => {
    for (const [family, given] of [
      ["Ó Briain", "Siobhán"],
      ["Nguyễn", "Linh"],
      ["Lu", "Xin"],
      ["Lucas", "Ed"],
      ["O'Brien-Li", "Zoë"],
    ]) {
      const r = await send("POST", "/v0/persons", { family_name: family, given_name: given });
      if (given === "Siobhán") siobhan = r.body.person_id;
    }
    await send("POST", `/v0/persons/${siobhan}/facts/birth_date`, { born_on: "1990-05-06" });
  });

  it.each([
    ["siobhan", ["Siobhán Ó Briain"]],
    ["BRIAIN sio", ["Siobhán Ó Briain"]],
    ["nguyen", ["Linh Nguyễn"]],
    ["lu", ["Xin Lu", "Ed Lucas"]],
    ["o'brien", ["Zoë O'Brien-Li"]],
    ["1990-05", ["Siobhán Ó Briain"]],
    ["zoe li", ["Zoë O'Brien-Li"]],
    ["%", []],
    ["nobody", []],
  ])("%s finds %j", async (q, expected) => {
    expect(await names(q)).toEqual(expected);
  });

  it("follows a corrected name and forgets a deleted person", async () => {
    const person = (await get(`/v0/persons/${siobhan}`)).body;
    const row = person.fact_rows.find((r: { fact_type: string }) => r.fact_type === "name");
    expect(
      (await send("PUT", `/v0/persons/${siobhan}/facts/name/${row.fact_id}`, { family_name: "Walsh", expected_revision: row.revision }))
        .status,
    ).toBe(200);
    expect(await names("briain")).toEqual([]);
    expect(await names("walsh")).toEqual(["Siobhán Walsh"]);
    expect((await send("DELETE", `/v0/persons/${siobhan}`)).status).toBe(204);
    expect(await names("siobhan")).toEqual([]);
  });

  it("pages through the sorted list with the cursor", async () => {
    const first = (await get("/v0/persons?limit=3")).body;
    const second = (await get(`/v0/persons?limit=3&cursor=${first.next_cursor}`)).body;
    expect([first.persons, second.persons].map((page) => page.map((p: { family_name: string }) => p.family_name))).toEqual([
      ["Lu", "Lucas", "Nguyễn"],
      ["O'Brien-Li"],
    ]);
    expect([typeof first.next_cursor, second.next_cursor]).toEqual(["string", null]);
  });
});
