// The Nestuno import, driven batch by batch as the import page drives it, through HTTP.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startHarness, tovaneCalls, type Harness } from "./harness.ts";

let h: Harness;
let token: string;
const { get } = tovaneCalls(
  () => h,
  () => token,
);
const post = (path: string, body: unknown, key?: string) =>
  h.tovane(path, token, { method: "POST", body, headers: key ? { "Idempotency-Key": key } : {} });

beforeAll(async () => {
  h = await startHarness();
  token = await h.tovaneToken();
});
afterAll(() => h.stop());

type Json = Record<string, any>;
const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;

/** Runs the batch loop to the end; a failed batch is sent again with the same cursor and key. */
async function runImport(firstKey: number) {
  let cursor: Json | null = { step: "representatives", after: null };
  let n = firstKey;
  const batches: { cursor: Json; key: string; status: number; body: Json }[] = [];
  while (cursor) {
    const key = uuid(n++);
    let r = await post("/v0/nestuno-import/batch", cursor, key);
    batches.push({ cursor, key, status: r.status, body: r.body });
    if (r.status !== 200) {
      r = await post("/v0/nestuno-import/batch", cursor, key);
      batches.push({ cursor, key, status: r.status, body: r.body });
    }
    expect(r.status).toBe(200);
    cursor = r.body.next;
  }
  return batches;
}

const count = async (path: string, key: string) => (await get(`${path}?limit=50`)).body[key].length;

describe("Nestuno import", () => {
  it("imports in batches, survives a failure at batch 3, never copies twice, and asks about a look-alike", async () => {
    const status = (await get("/v0/nestuno-import")).body;
    expect(status).toEqual({
      available: true,
      counts: { representatives: 2, employers: 4, persons: 23, applications: 4 },
      last_imported_at: null,
    });
    const before = {
      persons: await count("/v0/persons", "persons"),
      employers: await count("/v0/employers", "employers"),
      cases: (await get("/v0/applications")).body.applications.length,
    };

    await h.control("/settings", { method: "PATCH", body: { nestuno_fail_at_batch: 3 } });
    const batches = await runImport(1);
    expect(batches.map((b) => [b.cursor.step, b.cursor.after, b.status])).toEqual([
      ["representatives", null, 200],
      ["employers", null, 200],
      ["persons", null, 503],
      ["persons", null, 200],
      ["persons", "nst-per-010", 200],
      ["persons", "nst-per-020", 200],
      ["families", null, 200],
      ["applications", null, 200],
      ["finish", null, 200],
    ]);
    expect(batches[2]!.body.error.code).toBe("nestuno_unreachable");
    expect(batches[2]!.key).toBe(batches[3]!.key);
    expect(batches.filter((b) => b.status === 200).map((b) => b.body.processed)).toEqual([2, 4, 10, 10, 3, 7, 4, 0]);

    const entries = batches.flatMap((b) => (b.status === 200 ? b.body.entries : [])) as Json[];
    const question = entries.find((e) => e.status === "question")!;
    expect(question).toMatchObject({
      key: "person:nst-per-023",
      name: "Ana Lucia Moreno",
      candidates: [{ name: "Ana Lucia Moreno", date_of_birth: "1993-01-27" }],
    });
    const refused = entries.find((e) => e.source_id === "nst-per-005" && e.kind === "person" && e.outcome === "added")!;
    expect(refused).toMatchObject({
      skipped: 1,
      issues: [expect.objectContaining({ code: "invalid_value", outcome: "skipped", original: expect.stringContaining("P 12#34") })],
    });

    const afterFirst = {
      persons: await count("/v0/persons", "persons"),
      employers: await count("/v0/employers", "employers"),
      cases: (await get("/v0/applications")).body.applications.length,
    };
    expect(afterFirst).toEqual({ persons: before.persons + 22 + 2, employers: before.employers + 4, cases: before.cases + 4 });
    const imported = (await get(`/v0/persons/${entries.find((e) => e.source_id === "nst-per-001" && e.kind === "person")!.target_id}`))
      .body;
    expect(imported.fact_rows.map((r: Json) => r.source)).toEqual(expect.arrayContaining(["nestuno"]));
    expect(imported.relationships.map((r: Json) => r.kind.value).sort()).toEqual(["child", "spouse"]);

    // A batch replayed under its key answers the same; the whole import run again adds nothing.
    const replay = await post("/v0/nestuno-import/batch", batches[4]!.cursor, batches[4]!.key);
    expect([replay.status, replay.headers.get("idempotent-replayed"), replay.body]).toEqual([200, "true", batches[4]!.body]);
    const again = await runImport(100);
    const againEntries = again.flatMap((b) => b.body.entries) as Json[];
    expect(againEntries.filter((e) => e.outcome === "added")).toEqual([]);
    expect({
      persons: await count("/v0/persons", "persons"),
      employers: await count("/v0/employers", "employers"),
      cases: (await get("/v0/applications")).body.applications.length,
    }).toEqual(afterFirst);

    const report = (await get("/v0/nestuno-import/report")).body;
    expect(report).toMatchObject({ started_at: expect.any(String), finished_at: expect.any(String) });
    expect(report.entries).toHaveLength(againEntries.length);
    expect((await get("/v0/nestuno-import")).body.last_imported_at).toBe(report.finished_at);

    // "Same person": the one on file keeps its rows and gains what it lacked; the question is gone.
    const answered = await post(
      "/v0/nestuno-import/answers",
      { entry: question.key, answer: "same", person_id: question.candidates[0].person_id },
      uuid(500),
    );
    expect(answered.status).toBe(200);
    expect(answered.body.entries).toEqual([
      expect.objectContaining({ key: question.key, status: null, target_id: question.candidates[0].person_id }),
    ]);
    expect((await post("/v0/nestuno-import/answers", { entry: question.key, answer: "different" }, uuid(501))).status).toBe(404);
    expect(await count("/v0/persons", "persons")).toBe(afterFirst.persons);
  });

  it.each([
    [{ step: "sideways", after: null }, 422, "invalid_request"],
    [{ step: "persons", after: 7 }, 422, "invalid_request"],
  ])("refuses the cursor %j", async (cursor, status, code) => {
    const r = await post("/v0/nestuno-import/batch", cursor, uuid(900 + JSON.stringify(cursor).length));
    expect([r.status, r.body.error.code]).toEqual([status, code]);
  });
});
