// The demo records reach every path of the case pages: a case whose many forms are all ready, a
// case one answer short of ready, and a person whose histories leave a gap.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startHarness, tovaneCalls, type Harness } from "./harness.ts";

let h: Harness;
let token: string;
const { ok, send } = tovaneCalls(
  () => h,
  () => token,
);
const get = (path: string) => ok("GET", path);

beforeAll(async () => {
  h = await startHarness();
  token = await h.tovaneToken();
});
afterAll(() => h.stop());

type Json = Record<string, any>;
const caseNamed = async (name: string): Promise<Json> => (await get("/v0/applications")).applications.find((a: Json) => a.name === name);
const requirementsOf = async (c: Json): Promise<Json> => get(`/v0/applications/${c.id}/requirements`);

describe("demo cases", () => {
  it("one has at least five forms, all ready", async () => {
    const r = await requirementsOf(await caseNamed("Sharma family class"));
    const forms = r.tasks.filter((t: Json) => t.kind === "form");
    expect(forms.length).toBeGreaterThanOrEqual(5);
    expect(forms.filter((t: Json) => !t.ready)).toEqual([]);
    expect([r.ready, r.issues]).toEqual([true, []]);
  });

  it("one is a single answer short of ready, and that answer makes it ready", async () => {
    const c = await caseNamed("Silva family class");
    const before = await requirementsOf(c);
    expect(before.issues.map((i: Json) => [i.code, i.fix.ref])).toEqual([["input_unset", "intended_province"]]);
    const answered = await send(
      "PATCH",
      `/v0/applications/${c.id}/inputs`,
      { participant_id: "application", expected_revision: 0, set: { intended_province: "on" }, unset: [] },
      { "Idempotency-Key": "6a4c2b1e-0000-4a55-9b1e-2b4c8d8a1e01" },
    );
    expect(answered.status).toBe(200);
    expect((await requirementsOf(c)).ready).toBe(true);
  });

  it("one has a person whose residence and employment histories leave 2017 uncovered", async () => {
    const c = await get(`/v0/applications/${(await caseNamed("Novak visit")).id}`);
    const person = await get(`/v0/persons/${c.participants[0].person_id}`);
    const periods = (type: string) =>
      person.fact_rows
        .filter((r: Json) => r.fact_type === type)
        .map((r: Json) => [r.fields.valid_from, r.fields.valid_to ?? null])
        .sort();
    for (const type of ["residence", "employment"]) {
      const [first, second] = periods(type);
      expect(first[1] < "2017-01-01" && second[0] > "2017-12-31", type).toBe(true);
    }
  });
});
