import ExcelJS from "exceljs";
import { crc32 } from "node:zlib";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startHarness, tovaneCalls, type Harness } from "./harness.ts";

let h: Harness;
let token: string;
const { get, send } = tovaneCalls(
  () => h,
  () => token,
);
const codeOf = (r: { status: number; body: any }) => [r.status, r.body?.error?.code ?? null];

beforeAll(async () => {
  h = await startHarness({ extraUsers: [{ email: "other@quillet.local", password: "other-pass" }] });
  token = await h.tovaneToken();
});
afterAll(() => h.stop());

async function newPerson(family: string, given: string): Promise<string> {
  const r = await send("POST", "/v0/persons", { family_name: family, given_name: given });
  expect(r.status).toBe(201);
  return r.body.person_id;
}

async function relate(holder: string, other: string, kind: string): Promise<string> {
  const r = await send("POST", `/v0/persons/${holder}/facts/relationship`, { other_person_id: other, kind });
  expect(r.status).toBe(201);
  return r.body.fact_id;
}

/** A visitor case whose principal applicant is a new person. */
async function newCase(templateId = "tr_visitor_visa") {
  const applicant = await newPerson("Edit", "Principal");
  const r = await send("POST", "/v0/applications", {
    template_id: templateId,
    participants: [{ role: "applicant", ordinal: 1, person_id: applicant }],
  });
  expect(r.status).toBe(201);
  return {
    id: r.body.id as string,
    applicant,
    participantId: r.body.participants[0].participant_id as string,
    path: `/v0/applications/${r.body.id}`,
  };
}

describe("the case's own fields", () => {
  it("renames at the current revision and refuses a stale or missing one", async () => {
    const c = await newCase();
    const renamed = await send("PATCH", c.path, { name: " Winter trip ", expected_revision: 1 });
    expect(renamed.status).toBe(200);
    expect(renamed.body).toMatchObject({ id: c.id, name: "Winter trip", revision: 2, status: "open" });
    expect((await get("/v0/applications")).body.applications.find((a: { id: string }) => a.id === c.id).name).toBe("Winter trip");

    const stale = await send("PATCH", c.path, { name: "Lost", expected_revision: 1 });
    expect(codeOf(stale)).toEqual([409, "stale_revision"]);
    expect(stale.body.error.details).toEqual({ current_revision: 2 });
    for (const body of [{ name: "No revision" }, { status: "archived", expected_revision: 2 }, { colour: "red", expected_revision: 2 }]) {
      expect((await send("PATCH", c.path, body)).status).toBe(422);
    }
    expect((await get(c.path)).body).toMatchObject({ name: "Winter trip", revision: 2 });
  });

  it("locks a submitted case against every edit, still checks it, and reopens it", async () => {
    const c = await newCase();
    const spouse = await newPerson("Edit", "Spouse");
    const fact = await relate(c.applicant, spouse, "spouse");
    const slot = `${c.path}/selections/${c.participantId}/partner/1`;
    expect((await send("PUT", slot, { fact_type: "relationship", fact_id: fact, explicit_none: false, expected_revision: 0 })).status).toBe(
      200,
    );
    const submitted = await send("PATCH", c.path, { status: "submitted", expected_revision: 1 });
    expect(submitted.body).toMatchObject({ status: "submitted", revision: 2 });

    const writes: [string, string, unknown][] = [
      ["PATCH", c.path, { name: "Renamed", expected_revision: 2 }],
      ["PUT", `${c.path}/participants/spouse/1`, { person_id: spouse }],
      ["DELETE", `${c.path}/participants/applicant/1`, undefined],
      ["PUT", slot, { explicit_none: true, expected_revision: 1 }],
      ["DELETE", slot, undefined],
      ["PATCH", `${c.path}/inputs`, { participant_id: c.participantId, expected_revision: 0, set: { "task.q": "yes" } }],
      ["PUT", `${c.path}/representation`, { representative_id: null, portal_login: "applicant", expected_revision: 1 }],
    ];
    for (const [method, path, body] of writes) {
      const r = await send(method, path, body);
      expect([method, path, ...codeOf(r)]).toEqual([method, path, 409, "application_locked"]);
      expect(r.body.error.message).toBe("This case is marked Submitted or Closed. Reopen it to make changes.");
    }
    const unchanged = (await get(c.path)).body;
    expect(unchanged).toMatchObject({ name: null, revision: 2, participants: [expect.objectContaining({ role: "applicant" })] });
    expect(unchanged.selections).toHaveLength(1);
    expect((await send("POST", `${c.path}/check`)).status).toBe(200);

    const closed = await send("PATCH", c.path, { status: "closed", expected_revision: 2 });
    expect(closed.body.status).toBe("closed");
    const reopened = await send("PATCH", c.path, { status: "open", expected_revision: 3 });
    expect(reopened.body).toMatchObject({ status: "open", revision: 4 });
    expect((await send("PATCH", c.path, { name: "Renamed", expected_revision: 4 })).status).toBe(200);
  });
});

describe("participants", () => {
  it("puts a person in a role, keeps a repeated put as it is, replaces and removes", async () => {
    const c = await newCase();
    const spouse = await newPerson("Edit", "Spouse");
    const put = await send("PUT", `${c.path}/participants/spouse/1`, { person_id: spouse });
    expect(put.status).toBe(200);
    expect(put.body.revision).toBe(2);
    const placed = put.body.participants.find((p: { role: string }) => p.role === "spouse");
    expect(placed).toMatchObject({ ordinal: 1, person_id: spouse, employer_id: null, display_name: "Spouse Edit" });

    const again = await send("PUT", `${c.path}/participants/spouse/1`, { person_id: spouse });
    expect(again.body.revision).toBe(2);

    // A new person in the place starts without the answers given about the one before.
    await send("PATCH", `${c.path}/inputs`, { participant_id: placed.participant_id, expected_revision: 0, set: { "task.q": "yes" } });
    const other = await newPerson("Edit", "Other");
    const replaced = await send("PUT", `${c.path}/participants/spouse/1`, { person_id: other });
    expect(replaced.body.participants.filter((p: { role: string }) => p.role === "spouse")).toEqual([
      expect.objectContaining({ person_id: other }),
    ]);
    expect(replaced.body.inputs).toEqual([]);

    expect((await send("DELETE", `${c.path}/participants/spouse/1`)).body.participants).toHaveLength(1);
    expect(codeOf(await send("DELETE", `${c.path}/participants/spouse/1`))).toEqual([404, "not_found"]);
  });

  it.each([
    ["the applicant again as a dependant", "dependant/1", "applicant", 409, "participant_exists"],
    ["a role the template lacks", "pilot/1", "spouse", 404, "not_found"],
    ["the representative role", "representative/1", "spouse", 404, "not_found"],
    ["an ordinal above the role's maximum", "spouse/2", "spouse", 404, "not_found"],
    ["an ordinal that is no number", "spouse/first", "spouse", 404, "not_found"],
    ["a person who does not exist", "spouse/1", "nobody", 404, "not_found"],
    ["an employer in a person's role", "spouse/1", "employer", 422, "invalid_request"],
  ])("refuses %s and writes nothing", async (_name, place, who, status, code) => {
    const c = await newCase();
    const spouse = await newPerson("Edit", "Spouse");
    const body = {
      applicant: { person_id: c.applicant },
      spouse: { person_id: spouse },
      nobody: { person_id: "pers_nobody" },
      employer: { employer_id: "emp_x" },
    }[who];
    const r = await send("PUT", `${c.path}/participants/${place}`, body);
    expect(codeOf(r)).toEqual([status, code]);
    expect((await get(c.path)).body).toMatchObject({ revision: 1, participants: [expect.objectContaining({ role: "applicant" })] });
  });

  it("keeps another account's case out of reach", async () => {
    const c = await newCase();
    const session = await h.login({ email: "other@quillet.local", password: "other-pass" });
    const theirs = await h.appToken(session.access_token, "tovane");
    const stranger = await h.tovane("/v0/persons", theirs, { body: { family_name: "Stranger" } });
    for (const [method, path, body] of [
      ["GET", `${c.path}/participants/spouse/candidates`, undefined],
      ["PUT", `${c.path}/participants/spouse/1`, { person_id: stranger.body.person_id }],
      ["PATCH", c.path, { name: "Mine now", expected_revision: 1 }],
      ["POST", `${c.path}/check`, undefined],
    ] as const) {
      expect(codeOf(await h.tovane(path, theirs, { method, body }))).toEqual([404, "not_found"]);
    }
  });
});

describe("candidates", () => {
  it("offers the principal's relatives with how each fits the role, and who already holds it", async () => {
    const c = await newCase();
    const wife = await newPerson("Fam", "Wife");
    const son = await newPerson("Fam", "Son");
    const daughter = await newPerson("Fam", "Daughter");
    await relate(c.applicant, wife, "spouse");
    await relate(c.applicant, son, "child");
    await relate(daughter, c.applicant, "parent"); // recorded on the daughter's side
    const fits = (r: { body: any }) =>
      Object.fromEntries(r.body.candidates.map((x: any) => [x.display_name, [x.fit, x.relation_label?.en ?? null, x.is_current]]));

    expect(fits(await get(`${c.path}/participants/spouse/candidates`))).toEqual({
      "Wife Fam": ["match", "spouse", false],
      "Son Fam": ["mismatch", "child", false],
      "Daughter Fam": ["mismatch", "child", false],
    });
    await send("PUT", `${c.path}/participants/spouse/1`, { person_id: wife });
    expect(fits(await get(`${c.path}/participants/spouse/candidates?ordinal=1`))["Wife Fam"]).toEqual(["match", "spouse", true]);
    expect(fits(await get(`${c.path}/participants/dependant/candidates`))).toEqual({
      "Wife Fam": ["on_case", "spouse", false],
      "Son Fam": ["match", "child", false],
      "Daughter Fam": ["match", "child", false],
    });
    expect(codeOf(await get(`${c.path}/participants/pilot/candidates`))).toEqual([404, "not_found"]);
  });

  it("offers employers for an employer's role", async () => {
    const c = await newCase("tr_work_permit");
    const employer = await send("POST", "/v0/employers", { legal_name: "Candidate Works Ltd.", operating_name: null });
    const r = await get(`${c.path}/participants/employer/candidates`);
    expect(r.body.candidates).toContainEqual(
      expect.objectContaining({
        employer_id: employer.body.employer_id,
        display_name: "Candidate Works Ltd.",
        fit: "match",
        is_current: false,
      }),
    );
    const put = await send("PUT", `${c.path}/participants/employer/1`, { employer_id: employer.body.employer_id });
    expect(put.body.participants.find((p: { role: string }) => p.role === "employer")).toMatchObject({
      employer_id: employer.body.employer_id,
      person_id: null,
    });
  });
});

describe("selections", () => {
  it("chooses a record or none at the slot's revision, shows it on the case, and clears it", async () => {
    const c = await newCase();
    const wife = await newPerson("Sel", "Wife");
    const fact = await relate(c.applicant, wife, "spouse");
    const slot = `${c.path}/selections/${c.participantId}/partner/1`;
    const key = "5e1ec7ed-0000-4000-8000-000000000001";
    const body = { fact_type: "relationship", fact_id: fact, explicit_none: false, expected_revision: 0 };
    const chosen = await send("PUT", slot, body, { "Idempotency-Key": key });
    expect(chosen.status).toBe(200);
    expect(chosen.body).toEqual({
      selection: {
        participant_id: c.participantId,
        slot: "partner",
        ordinal: 1,
        fact_type: "relationship",
        fact_id: fact,
        explicit_none: false,
        revision: 1,
      },
      cleared_inputs: [],
    });
    const replay = await send("PUT", slot, body, { "Idempotency-Key": key });
    expect([replay.headers.get("idempotent-replayed"), replay.body]).toEqual(["true", chosen.body]);

    const stale = await send("PUT", slot, { explicit_none: true, expected_revision: 0 });
    expect([...codeOf(stale), stale.body.error.details]).toEqual([409, "stale_revision", { current_revision: 1 }]);
    const none = await send("PUT", slot, { explicit_none: true, expected_revision: 1 });
    expect(none.body.selection).toMatchObject({ fact_id: null, explicit_none: true, revision: 2 });
    expect((await get(c.path)).body.selections).toEqual([none.body.selection]);

    expect((await send("DELETE", slot)).body).toEqual({ selection: null, cleared_inputs: [] });
    expect((await get(c.path)).body.selections).toEqual([]);
    expect(codeOf(await send("DELETE", slot))).toEqual([404, "not_found"]);
  });

  it.each([
    ["another person's record", "foreign", "relationship", 409, "fact_not_owned"],
    ["a record that does not exist", "missing", "relationship", 404, "not_found"],
    ["the wrong fact type", "own", "passport", 422, "input_invalid"],
  ])("refuses %s", async (_name, which, factType, status, code) => {
    const c = await newCase();
    const a = await newPerson("Sel", "A");
    const b = await newPerson("Sel", "B");
    const own = await relate(c.applicant, a, "sibling");
    const foreign = await relate(a, b, "sibling");
    const factId = { own, foreign, missing: "fact_nowhere" }[which];
    const r = await send("PUT", `${c.path}/selections/${c.participantId}/relative/1`, {
      fact_type: factType,
      fact_id: factId,
      explicit_none: false,
      expected_revision: 0,
    });
    expect(codeOf(r)).toEqual([status, code]);
    expect((await get(c.path)).body.selections).toEqual([]);
  });

  it("refuses a participant or slot the case does not have", async () => {
    const c = await newCase();
    for (const path of [
      `${c.path}/selections/nobody/partner/1`,
      `${c.path}/selections/${c.participantId}/Bad%20Slot/1`,
      `${c.path}/selections/${c.participantId}/partner/0`,
    ]) {
      expect(codeOf(await send("PUT", path, { explicit_none: true, expected_revision: 0 }))).toEqual([404, "not_found"]);
    }
  });
});

describe("answers", () => {
  it("sets and unsets a participant's answers at their revision, and the requirements notice", async () => {
    const c = await newCase();
    const inputs = `${c.path}/inputs`;
    const before = (await get(`${c.path}/requirements`)).body.evaluation_revision;
    const first = await send("PATCH", inputs, {
      participant_id: c.participantId,
      expected_revision: 0,
      set: { "task.visited_before": "yes", "task.refused_before": { status: "none" } },
    });
    expect(first.body).toEqual({
      participant_id: c.participantId,
      revision: 1,
      values: { "task.visited_before": "yes", "task.refused_before": { status: "none" } },
    });
    expect((await get(`${c.path}/requirements`)).body.evaluation_revision).not.toBe(before);

    const second = await send("PATCH", inputs, {
      participant_id: c.participantId,
      expected_revision: 1,
      set: { "task.purpose": "Family" },
      unset: ["task.visited_before"],
    });
    expect(second.body).toMatchObject({ revision: 2, values: { "task.refused_before": { status: "none" }, "task.purpose": "Family" } });
    expect(second.body.values).not.toHaveProperty("task.visited_before");
    expect((await get(c.path)).body.inputs).toEqual([second.body]);

    const stale = await send("PATCH", inputs, { participant_id: c.participantId, expected_revision: 1, set: { "task.purpose": "Work" } });
    expect([...codeOf(stale), stale.body.error.details]).toEqual([409, "stale_revision", { current_revision: 2 }]);
  });

  it.each([
    ["an unknown participant", { participant_id: "nobody", expected_revision: 0, set: {} }, 404, "not_found"],
    ["no revision", { participant_id: "P", set: { "task.q": "yes" } }, 422, "invalid_request"],
    ["an answer that is a number", { participant_id: "P", expected_revision: 0, set: { "task.q": 3 } }, 422, "input_invalid"],
    [
      "a status other than none",
      { participant_id: "P", expected_revision: 0, set: { "task.q": { status: "maybe" } } },
      422,
      "input_invalid",
    ],
    [
      "a reference both set and unset",
      { participant_id: "P", expected_revision: 0, set: { "task.q": "yes" }, unset: ["task.q"] },
      422,
      "invalid_request",
    ],
    ["an empty reference", { participant_id: "P", expected_revision: 0, set: { "": "yes" } }, 422, "input_invalid"],
  ])("refuses %s", async (_name, body, status, code) => {
    const c = await newCase();
    const r = await send("PATCH", `${c.path}/inputs`, {
      ...body,
      participant_id: body.participant_id === "P" ? c.participantId : body.participant_id,
    });
    expect(codeOf(r)).toEqual([status, code]);
    expect((await get(c.path)).body.inputs).toEqual([]);
  });
});

describe("representation", () => {
  it("changes the representative and the portal login at the representation's revision", async () => {
    const c = await newCase();
    const rep = (await get(c.path)).body.representation;
    expect(rep).toMatchObject({ portal_login: "representative", revision: 1 });
    const own = await send("PUT", `${c.path}/representation`, { representative_id: null, portal_login: "applicant", expected_revision: 1 });
    expect(own.body).toEqual({ representation: { representative_id: null, portal_login: "applicant", revision: 2 }, cleared_inputs: [] });
    expect((await get(c.path)).body.representation).toEqual(own.body.representation);
    const stale = await send("PUT", `${c.path}/representation`, {
      representative_id: rep.representative_id,
      portal_login: "representative",
      expected_revision: 1,
    });
    expect([...codeOf(stale), stale.body.error.details]).toEqual([409, "stale_revision", { current_revision: 2 }]);
    const back = await send("PUT", `${c.path}/representation`, {
      representative_id: rep.representative_id,
      portal_login: "representative",
      expected_revision: 2,
    });
    expect(back.body.representation).toEqual({ representative_id: rep.representative_id, portal_login: "representative", revision: 3 });
  });

  it("another representative, or none, clears the answers about the one before and names them", async () => {
    const c = await newCase("pr_economic");
    const rep = (await get(c.path)).body.representation;
    const asked = async () =>
      (await get(`${c.path}/requirements`)).body.items.find((e: { item: { ref?: string } }) => e.item.ref === "rep_fee_agreement");
    expect((await asked()).status).toBe("unset");
    const answered = await send("PATCH", `${c.path}/inputs`, {
      participant_id: "application",
      expected_revision: 0,
      set: { rep_fee_agreement: "yes", intended_province: "bc" },
    });
    expect(answered.status).toBe(200);
    // Only the portal login changes: the answer stays.
    const same = await send("PUT", `${c.path}/representation`, {
      representative_id: rep.representative_id,
      portal_login: "applicant",
      expected_revision: 1,
    });
    expect(same.body.cleared_inputs).toEqual([]);
    const none = await send("PUT", `${c.path}/representation`, {
      representative_id: null,
      portal_login: "applicant",
      expected_revision: 2,
    });
    expect(none.body.cleared_inputs).toEqual([{ participant_id: "application", ref: "rep_fee_agreement" }]);
    const inputs = (await get(c.path)).body.inputs.find((i: { participant_id: string }) => i.participant_id === "application");
    expect(inputs).toMatchObject({ revision: 2, values: { intended_province: "bc" } });
    expect(inputs.values).not.toHaveProperty("rep_fee_agreement");
    expect((await asked()).status).toBe("inactive");
  });

  it("refuses unknown and inactive representatives and a portal without a representative's login", async () => {
    const c = await newCase();
    const pnp = await newCase("pnp_skilled_worker");
    const repId = (await get(c.path)).body.representation.representative_id;
    const person = await newPerson("Rep", "Former");
    const added = await send("POST", "/v0/representatives", { person_id: person });
    await send("PATCH", `/v0/representatives/${added.body.id}`, { active: false, expected_revision: added.body.revision });
    const cases: [string, unknown, number, string][] = [
      [c.path, { representative_id: "rep_nobody", portal_login: "applicant", expected_revision: 1 }, 404, "not_found"],
      [c.path, { representative_id: added.body.id, portal_login: "applicant", expected_revision: 1 }, 409, "representative_inactive"],
      [c.path, { representative_id: null, portal_login: "representative", expected_revision: 1 }, 422, "input_invalid"],
      [c.path, { representative_id: repId, portal_login: "someone", expected_revision: 1 }, 422, "input_invalid"],
      [
        pnp.path,
        { representative_id: repId, portal_login: "representative", expected_revision: 1 },
        409,
        "representative_portal_unavailable",
      ],
    ];
    for (const [path, body, status, code] of cases) {
      expect([body, ...codeOf(await send("PUT", `${path}/representation`, body))]).toEqual([body, status, code]);
    }
    expect((await get(c.path)).body.representation.revision).toBe(1);
  });
});

describe("check", () => {
  it("answers a check result without an idempotency key, every time anew", async () => {
    const c = await newCase("pnp_skilled_worker");
    const first = await send("POST", `${c.path}/check`);
    expect(first.status).toBe(200);
    expect(Object.keys(first.body).sort()).toEqual(["issues", "notices", "ready", "summary", "tasks", "truncations"]);
    const roleIssues = (body: { issues: { code: string }[] }) => body.issues.filter((i) => i.code === "participant_missing");
    expect(roleIssues(first.body)).toEqual([
      expect.objectContaining({ code: "participant_missing", fix: expect.objectContaining({ role: "employer", ordinal: 1 }) }),
    ]);
    const employer = await send("POST", "/v0/employers", { legal_name: "Checked Ltd.", operating_name: null });
    await send("PUT", `${c.path}/participants/employer/1`, { employer_id: employer.body.employer_id });
    const second = await send("POST", `${c.path}/check`);
    expect([second.headers.get("idempotent-replayed"), roleIssues(second.body)]).toEqual([null, []]);
  });
});

/** The entries of a zip archive, read from its central directory; each entry's checksum is checked. */
function unzip(bytes: Buffer): Map<string, Buffer> {
  const end = bytes.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  expect(end).toBeGreaterThan(0);
  const count = bytes.readUInt16LE(end + 10);
  let at = bytes.readUInt32LE(end + 16);
  const entries = new Map<string, Buffer>();
  for (let i = 0; i < count; i++) {
    expect(bytes.readUInt32LE(at)).toBe(0x02014b50);
    const crc = bytes.readUInt32LE(at + 16);
    const size = bytes.readUInt32LE(at + 20);
    const nameLength = bytes.readUInt16LE(at + 28);
    const local = bytes.readUInt32LE(at + 42);
    const name = bytes.subarray(at + 46, at + 46 + nameLength).toString("utf8");
    const start = local + 30 + bytes.readUInt16LE(local + 26) + bytes.readUInt16LE(local + 28);
    const data = bytes.subarray(start, start + size);
    expect(crc32(data)).toBe(crc);
    entries.set(name, data);
    at += 46 + nameLength;
  }
  return entries;
}

/** The visible sheets of a workbook as [label, value] rows, read with exceljs. */
async function sheets(book: Buffer): Promise<{ name: string; rows: string[][] }[]> {
  const wb = new ExcelJS.Workbook();
  await wb.xlsx.load(book as unknown as ArrayBuffer);
  return wb.worksheets
    .filter((ws) => ws.state === "visible")
    .map((ws) => ({
      name: ws.name,
      rows: ws
        .getSheetValues()
        .slice(1)
        .map((row) => ((row ?? []) as unknown[]).slice(1, 3).map((v) => (v == null ? "" : String(v)))),
    }));
}

describe("export", () => {
  async function download(path: string) {
    const res = await fetch(h.services.urls.tovane + path, {
      headers: { Authorization: `Bearer ${token}`, "X-DV-Client-Version": "0.1.8" },
    });
    return {
      status: res.status,
      type: res.headers.get("content-type"),
      disposition: res.headers.get("content-disposition"),
      bytes: Buffer.from(await res.arrayBuffer()),
    };
  }

  async function exportedCase() {
    const c = await newCase();
    const spouse = await newPerson("Export", "Spouse");
    await send("PATCH", c.path, { name: "Visit / Ünder 2027", expected_revision: 1 });
    await send("PUT", `${c.path}/participants/spouse/1`, { person_id: spouse });
    await send("PATCH", `${c.path}/inputs`, {
      participant_id: c.participantId,
      expected_revision: 0,
      set: { "task.purpose": "Family <visit>", "task.refused": { status: "none" } },
    });
    return c;
  }

  it("gives one workbook with the case and everyone's sheets, with or without the saved details", async () => {
    const c = await exportedCase();
    const full = await download(`${c.path}/export?format=xlsx&mode=populated&language=en`);
    expect([full.status, full.type]).toEqual([200, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"]);
    expect(full.disposition).toBe(
      `attachment; filename="Visit-_nder-2027-populated-en.xlsx"; filename*=UTF-8''Visit-%C3%9Cnder-2027-populated-en.xlsx`,
    );
    const book = await sheets(full.bytes);
    expect(book.map((x) => x.name)).toEqual(["Case", "Principal applicant", "Spouse or partner"]);
    expect(book[0]!.rows.slice(0, 4)).toEqual([
      ["Field", "Value"],
      ["Case name", "Visit / Ünder 2027"],
      ["Case type", "Visitor visa"],
      ["Status", "open"],
    ]);
    expect(book[1]!.rows).toEqual(
      expect.arrayContaining([
        ["Name: Family name", "Edit"],
        ["Name: Given names", "Principal"],
      ]),
    );
    expect(book[1]!.rows.slice(-2)).toEqual([
      ["task.purpose", "Family <visit>"],
      ["task.refused", "Not applicable"],
    ]);
    expect(book[2]!.rows).toEqual(expect.arrayContaining([["Name: Family name", "Export"]]));
    const blank = await sheets((await download(`${c.path}/export?format=xlsx&mode=blank&language=zh`)).bytes);
    expect(blank[1]!.rows.slice(0, 2)).toEqual([
      ["项目", "内容"],
      ["姓名: 姓", ""],
    ]);
    expect(blank[1]!.rows.filter(([, value]) => value !== "")).toEqual([["项目", "内容"]]);
  });

  it("gives one workbook per participant in a zip, the case's sheet with the principal", async () => {
    const c = await exportedCase();
    const r = await download(`${c.path}/export?format=zip&mode=populated&language=en`);
    expect(r.type).toBe("application/zip");
    const books = unzip(r.bytes);
    expect([...books.keys()]).toEqual([
      "Visit-Ünder-2027-Principal-Edit-populated-en.xlsx",
      "Visit-Ünder-2027-Spouse-Export-populated-en.xlsx",
    ]);
    expect(await Promise.all([...books.values()].map(async (b) => (await sheets(b)).length))).toEqual([2, 1]);
  });

  it("gives only one party's sheets for a role and ordinal", async () => {
    const c = await exportedCase();
    const r = await download(`${c.path}/export?format=xlsx&mode=populated&language=en&role=spouse&ordinal=1`);
    expect(r.disposition).toContain("filename*=UTF-8''Visit-%C3%9Cnder-2027-Spouse-Export-populated-en.xlsx");
    const book = await sheets(r.bytes);
    expect(book.map((x) => x.name)).toEqual(["Spouse or partner"]);
    expect(book[0]!.rows).toEqual(
      expect.arrayContaining([
        ["Name: Family name", "Export"],
        ["Name: Given names", "Spouse"],
      ]),
    );
  });

  it("gives a JSON backup of the case and its people", async () => {
    const c = await exportedCase();
    const r = await download(`${c.path}/export?format=json&mode=populated&language=en`);
    expect(r.type).toBe("application/json");
    const backup = JSON.parse(r.bytes.toString("utf8"));
    expect(backup.application).toEqual((await get(c.path)).body);
    expect(backup.persons.map((p: { person_id: string }) => p.person_id)).toEqual([c.applicant, expect.any(String)]);
  });

  it("gives a case type's blank questionnaire: a case sheet and one per role, or one role's, or a zip of them", async () => {
    const all = await download("/v0/templates/tr_work_permit/export?format=xlsx&language=en");
    expect(all.disposition).toContain("filename*=UTF-8''Work-permit-blank-en.xlsx");
    const book = await sheets(all.bytes);
    expect(book.map((x) => x.name)).toEqual(["Case", "Principal applicant", "Spouse or partner", "Dependent child", "Employer"]);
    expect(book.flatMap((x) => x.rows.slice(1)).every(([label, value]) => label !== "" && value === "")).toBe(true);
    expect(book[4]!.rows).toEqual(
      expect.arrayContaining([
        ["Company profile: Business number", ""],
        ["Hourly wage offered (CAD)", ""],
      ]),
    );
    const one = await sheets((await download("/v0/templates/tr_work_permit/export?format=xlsx&language=zh&role=employer")).bytes);
    expect(one.map((x) => x.name)).toEqual(["雇主"]);
    const zip = await download("/v0/templates/tr_work_permit/export?format=zip&language=en");
    expect([zip.type, unzip(zip.bytes).size]).toEqual(["application/zip", 5]);
    for (const path of [
      "/v0/templates/tr_moon_visa/export?format=xlsx&language=en",
      "/v0/templates/tr_work_permit/export?format=xlsx&language=en&role=pilot",
    ]) {
      expect(codeOf(await get(path))).toEqual([404, "not_found"]);
    }
  });

  it.each([
    ["an unknown format", "format=pdf&mode=populated&language=en", 422, "input_invalid"],
    ["no mode", "format=xlsx&language=en", 422, "input_invalid"],
    ["an unknown language", "format=xlsx&mode=blank&language=fr", 422, "input_invalid"],
    ["a blank backup", "format=json&mode=blank&language=en", 422, "input_invalid"],
    ["a party as a zip", "format=zip&mode=blank&language=en&role=spouse&ordinal=1", 422, "input_invalid"],
    ["a place nobody takes", "format=xlsx&mode=blank&language=en&role=dependant&ordinal=1", 404, "not_found"],
  ])("refuses %s", async (_name, query, status, code) => {
    const c = await exportedCase();
    expect(codeOf(await get(`${c.path}/export?${query}`))).toEqual([status, code]);
  });
});
