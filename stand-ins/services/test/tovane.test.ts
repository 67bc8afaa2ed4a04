import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startHarness, tovaneCalls, type Harness } from "./harness.ts";

let h: Harness;
let token: string;
const { get, send } = tovaneCalls(
  () => h,
  () => token,
);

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

describe("requests", () => {
  it("refuses missing, foreign-audience and expired tokens with 401 and the error body", async () => {
    const session = await h.login();
    const quillet = await h.appToken(session.access_token, "quillet");
    for (const bearer of ["", "x.y.z", session.access_token, quillet]) {
      const r = await h.tovane("/v0/templates", bearer);
      expect(r.status).toBe(401);
      expect(r.body).toEqual({ error: { code: "invalid_token", message: expect.any(String), details: null } });
      expect(r.headers.get("x-request-id")).toMatch(/^req_/);
    }
    const short = await h.appToken(session.access_token, "tovane");
    h.clock.advanceSeconds(600);
    expect((await h.tovane("/v0/templates", short)).status).toBe(401);
    token = await h.tovaneToken();
  });

  it("refuses writes with a read-only token", async () => {
    const session = await h.login();
    const readOnly = await h.appToken(session.access_token, "tovane", ["read"]);
    expect((await h.tovane("/v0/persons", readOnly)).status).toBe(200);
    const r = await h.tovane("/v0/persons", readOnly, { body: { family_name: "X" } });
    expect([r.status, r.body.error.code]).toEqual([403, "scope_forbidden"]);
  });

  it("answers 426 to a client below the minimum version or without one", async () => {
    for (const headers of [{ "X-DV-Client-Version": "0.0.9" }, { "X-DV-Client-Version": "" }]) {
      const r = await get("/v0/templates", headers);
      expect(r.status).toBe(426);
      expect(r.body.error).toMatchObject({ code: "client_upgrade_required", details: { min_version: "0.1.0" } });
    }
  });

  it("names malformed JSON, unknown routes and unknown ids", async () => {
    const bad = await h.tovane("/v0/persons", token, { method: "POST", raw: "{", headers: { "Content-Type": "application/json" } });
    expect([bad.status, bad.body.error.code]).toEqual([400, "invalid_request"]);
    expect((await get("/v0/nowhere")).status).toBe(404);
    expect((await get("/v0/persons/pers_0000000000000000")).body.error.code).toBe("not_found");
    expect((await send("PATCH", "/v0/persons")).status).toBe(405);
  });
});

describe("idempotent writes", () => {
  it("replays the stored reply for the same key and request, and refuses the key for another", async () => {
    const key = "0d9f5f3a-4c1b-4a55-9b1e-2b4c8d8a1e01";
    const body = { family_name: "Replay", given_name: "Once" };
    const first = await send("POST", "/v0/persons", body, { "Idempotency-Key": key });
    const again = await send("POST", "/v0/persons", body, { "Idempotency-Key": key });
    expect(first.status).toBe(201);
    expect(again.status).toBe(201);
    expect(again.body).toEqual(first.body);
    expect(again.headers.get("idempotent-replayed")).toBe("true");
    const list = await get("/v0/persons?q=Replay");
    expect(list.body.persons).toHaveLength(1);

    const other = await send("POST", "/v0/persons", { family_name: "Replay", given_name: "Twice" }, { "Idempotency-Key": key });
    expect([other.status, other.body.error.code]).toEqual([409, "idempotency_conflict"]);
  });

  it("keeps keys per account", async () => {
    const key = "b3c1a8e0-0000-4000-8000-000000000001";
    const mine = await send("POST", "/v0/persons", { family_name: "Keyed" }, { "Idempotency-Key": key });
    const session = await h.login({ email: "other@quillet.local", password: "other-pass" });
    const theirs = await h.tovane("/v0/persons", await h.appToken(session.access_token, "tovane"), {
      body: { family_name: "Keyed" },
      headers: { "Idempotency-Key": key },
    });
    expect(theirs.status).toBe(201);
    expect(theirs.body.person_id).not.toBe(mine.body.person_id);
  });

  it("replays a refusal without having written anything", async () => {
    const key = "c0ffee00-0000-4000-8000-000000000002";
    const before = (await get("/v0/applications")).body.applications.length;
    const body = { template_id: "tr_visitor_visa", participants: [{ role: "astronaut", ordinal: 1, person_id: "pers_x" }] };
    const first = await send("POST", "/v0/applications", body, { "Idempotency-Key": key });
    const again = await send("POST", "/v0/applications", body, { "Idempotency-Key": key });
    expect(first.status).toBe(422);
    expect(again.body).toEqual(first.body);
    expect((await get("/v0/applications")).body.applications).toHaveLength(before);
  });
});

describe("ETags", () => {
  it.each(["/v0/templates", "/v0/fact-types"])("answers 304 with no body to a matching If-None-Match on %s", async (path) => {
    const first = await get(path);
    const tag = first.headers.get("etag")!;
    expect(tag).toMatch(/^".+"$/);
    const again = await get(path, { "If-None-Match": tag });
    expect(again.status).toBe(304);
    expect(again.text).toBe("");
    expect((await get(path, { "If-None-Match": '"other"' })).status).toBe(200);
  });

  it("changes the requirements' ETag when a participant's record changes", async () => {
    const person = await newPerson("Etag", "Case");
    const created = await send("POST", "/v0/applications", {
      template_id: "pr_economic",
      participants: [{ role: "applicant", ordinal: 1, person_id: person }],
    });
    const path = `/v0/applications/${created.body.id}/requirements`;
    const first = await get(path);
    const tag = first.headers.get("etag")!;
    expect((await get(path, { "If-None-Match": tag })).status).toBe(304);
    await send("POST", `/v0/persons/${person}/facts/birth_date`, { born_on: "1990-01-01" });
    const after = await get(path, { "If-None-Match": tag });
    expect(after.status).toBe(200);
    expect(after.headers.get("etag")).not.toBe(tag);
  });
});

describe("people and their facts", () => {
  it("lists people by name in pages with a cursor", async () => {
    for (const given of ["Ada", "Ben", "Cai"]) await newPerson("Pager", given);
    const seen: string[] = [];
    let cursor: string | null = null;
    do {
      const r = await get(`/v0/persons?q=pager&limit=2${cursor ? `&cursor=${cursor}` : ""}`);
      expect(r.body.persons.length).toBeLessThanOrEqual(2);
      seen.push(...r.body.persons.map((p: { given_name: string }) => p.given_name));
      cursor = r.body.next_cursor;
    } while (cursor);
    expect(seen).toEqual(["Ada", "Ben", "Cai"]);
    expect((await get("/v0/persons?cursor=garbage")).status).toBe(422);
  });

  it("leaves out representatives and relatives-only people when asked", async () => {
    const all = (await get("/v0/persons?limit=50")).body.persons.map((p: { given_name: string }) => p.given_name);
    expect(all).toEqual(expect.arrayContaining(["Renee", "Yu"]));
    const noReps = (await get("/v0/persons?exclude_representatives=true")).body.persons.map((p: { given_name: string }) => p.given_name);
    expect(noReps).not.toContain("Renee");
    const holder = await newPerson("Holder", "Hana");
    const relative = await newPerson("Holder", "Rel");
    await send("POST", `/v0/persons/${holder}/facts/relationship`, { other_person_id: relative, kind: "sibling" });
    const noRelatives = (await get("/v0/persons?q=holder&relatives=exclude")).body.persons.map((p: { person_id: string }) => p.person_id);
    expect(noRelatives).toEqual([holder]);
  });

  it("reads bundles, leaving out ids that do not exist", async () => {
    const a = await newPerson("Bundle", "A");
    const r = await get(`/v0/persons/bundles?id=${a}&id=pers_missing`);
    expect(r.body.bundles.map((b: { person_id: string }) => b.person_id)).toEqual([a]);
    expect(r.body.bundles[0]).toMatchObject({ family_name: { value: "Bundle" }, full_name: { value: "A Bundle" } });
    const many = Array.from({ length: 51 }, (_, i) => `id=p${i}`).join("&");
    expect((await get(`/v0/persons/bundles?${many}`)).status).toBe(422);
  });

  it("corrects and deletes facts only at their current revision", async () => {
    const person = await newPerson("Rev", "Ision");
    const added = await send("POST", `/v0/persons/${person}/facts/citizenship`, { country: "Canada" });
    expect(added.status).toBe(201);
    expect(added.body).toMatchObject({ fact_type: "citizenship", revision: 1, source: "user_stated", fields: { country: "Canada" } });
    const path = `/v0/persons/${person}/facts/citizenship/${added.body.fact_id}`;

    const corrected = await send("PUT", path, { country: "France", expected_revision: 1 });
    expect(corrected.body.revision).toBe(2);
    const stale = await send("PUT", path, { country: "Spain", expected_revision: 1 });
    expect([stale.status, stale.body.error.code, stale.body.error.details.current_revision]).toEqual([409, "stale_revision", 2]);
    expect((await send("PUT", path, { country: "Spain" })).body.error.code).toBe("invalid_request");

    expect((await send("DELETE", `${path}?expected_revision=1`)).body.error.code).toBe("stale_revision");
    expect((await send("DELETE", path)).status).toBe(422);
    expect((await send("DELETE", `${path}?expected_revision=2`)).status).toBe(204);
    expect((await send("DELETE", `${path}?expected_revision=2`)).status).toBe(404);
    const bundle = await get(`/v0/persons/${person}`);
    expect(bundle.body.fact_rows.map((r: { fact_type: string }) => r.fact_type)).toEqual(["name"]);
  });

  it("clears a field sent as null", async () => {
    const person = await newPerson("Null", "Clears");
    const row = (await send("POST", `/v0/persons/${person}/facts/citizenship`, { country: "Peru", valid_from: "2001-02-03" })).body;
    const r = await send("PUT", `/v0/persons/${person}/facts/citizenship/${row.fact_id}`, { valid_from: null, expected_revision: 1 });
    expect(r.body.fields).toMatchObject({ country: "Peru", valid_from: null });
  });

  it.each([
    ["an unknown field", "citizenship", { country: "Chile", colour: "blue" }, 422, "invalid_request", "colour"],
    [
      "a value of the wrong type",
      "language_test",
      { test_kind: "english_general", taken_on: "2020-01-01", reading: "seven" },
      422,
      "input_invalid",
      "reading",
    ],
    [
      "a number above its maximum",
      "language_test",
      { test_kind: "english_general", taken_on: "2020-01-01", reading: 12 },
      422,
      "input_invalid",
      "reading",
    ],
    ["a date that does not exist", "birth_date", { born_on: "2023-02-29" }, 422, "input_invalid", "born_on"],
    ["a birth date in the future", "birth_date", { born_on: "2099-01-01" }, 422, "input_invalid", "born_on"],
    ["a value outside the list", "person_sex", { sex: "robot" }, 422, "input_invalid", "sex"],
    [
      "a missing required field",
      "travel_document",
      { document_kind: "passport", number: "X1", country: "Peru" },
      422,
      "input_invalid",
      "expires_on",
    ],
    [
      "a period ending before it starts",
      "education",
      { institution: "U", valid_from: "2010-09-01", valid_to: "2009-06-01" },
      422,
      "input_invalid",
      "valid_to",
    ],
    ["a reference to nobody", "relationship", { other_person_id: "pers_nobody", kind: "sibling" }, 422, "input_invalid", "other_person_id"],
  ])("refuses %s", async (_case, type, values, status, code, field) => {
    const person = await newPerson("Refused", "Values");
    const r = await send("POST", `/v0/persons/${person}/facts/${type}`, values);
    expect([r.status, r.body.error.code]).toEqual([status, code]);
    expect(r.body.error.details[0]).toMatchObject({
      field,
      loc: ["body", field],
      message: { en: expect.any(String), zh: expect.any(String) },
    });
  });

  it("refuses a second row of a one-row fact type and unknown fact types", async () => {
    const person = await newPerson("Single", "Row");
    const r = await send("POST", `/v0/persons/${person}/facts/name`, { family_name: "Again" });
    expect([r.status, r.body.error.code]).toEqual([409, "fact_exists"]);
    expect((await send("POST", `/v0/persons/${person}/facts/employer_profile`, { legal_name: "X" })).status).toBe(404);
  });

  it("refuses a 'none' that rows contradict, and rows that a 'none' denies", async () => {
    const person = await newPerson("Absence", "Rules");
    const alias = await send("POST", `/v0/persons/${person}/facts/alias`, { given_name: "Al" });
    const none = await send("POST", `/v0/persons/${person}/facts/fact_absence`, { kind: "alias" });
    expect([none.status, none.body.error.code]).toEqual([409, "absence_conflict"]);
    expect(none.body.error.details).toEqual({ kind: "alias", rows: [{ fact_id: alias.body.fact_id, fact_type: "alias" }] });

    const declared = await send("POST", `/v0/persons/${person}/facts/fact_absence`, { kind: "relative_child" });
    expect(declared.status).toBe(201);
    const child = await newPerson("Absence", "Kid");
    const link = await send("POST", `/v0/persons/${person}/facts/relationship`, { other_person_id: child, kind: "child" });
    expect(link.body.error).toMatchObject({ code: "absence_conflict", details: { kind: "relative_child" } });
    // A sibling is not what the declaration denies.
    expect((await send("POST", `/v0/persons/${person}/facts/relationship`, { other_person_id: child, kind: "sibling" })).status).toBe(201);
  });

  it("asks for the end of a home address that is still current", async () => {
    const person = await newPerson("Moving", "House");
    const home = { address_kind: "residential", street_name: "Main St", locality: "Surrey", valid_from: "2015-01-01" };
    const first = await send("POST", `/v0/persons/${person}/facts/residence`, home);
    const second = await send("POST", `/v0/persons/${person}/facts/residence`, {
      ...home,
      street_name: "Oak St",
      valid_from: "2020-05-01",
    });
    expect([second.status, second.body.error.code]).toEqual([409, "address_still_current"]);
    expect(second.body.error.details.rows).toEqual([{ fact_id: first.body.fact_id, line: "Main St, Surrey", suggested_to: "2020-04-30" }]);
    const mailing = await send("POST", `/v0/persons/${person}/facts/residence`, { ...home, address_kind: "mailing" });
    expect(mailing.status).toBe(201);
  });

  it("refuses a second present partner", async () => {
    const a = await newPerson("Partner", "A");
    const b = await newPerson("Partner", "B");
    const c = await newPerson("Partner", "C");
    expect((await send("POST", `/v0/persons/${a}/facts/relationship`, { other_person_id: b, kind: "spouse" })).status).toBe(201);
    const fromC = await send("POST", `/v0/persons/${c}/facts/relationship`, { other_person_id: b, kind: "common_law" });
    expect([fromC.status, fromC.body.error.code]).toEqual([409, "partner_still_current"]);
    expect(fromC.body.error.details[0].message).toEqual({ en: expect.any(String), zh: expect.any(String) });
    const ended = await send("POST", `/v0/persons/${c}/facts/relationship`, {
      other_person_id: b,
      kind: "common_law",
      valid_from: "2001-01-01",
      valid_to: "2005-01-01",
    });
    expect(ended.status).toBe(201);
    const bundle = (await get(`/v0/persons/${b}`)).body;
    expect(bundle.relationships.filter((r: { inverse: boolean }) => r.inverse)).toHaveLength(2);
  });

  it("refuses to delete a person on a case, and deletes one who is not with their family links", async () => {
    const onCase = await newPerson("Deleting", "Applicant");
    const created = await send("POST", "/v0/applications", {
      template_id: "tr_visitor_visa",
      name: "Keep me",
      participants: [{ role: "applicant", ordinal: 1, person_id: onCase }],
    });
    const refused = await send("DELETE", `/v0/persons/${onCase}`);
    expect([refused.status, refused.body.error.code]).toEqual([409, "person_referenced"]);
    expect(refused.body.error.details.cases).toEqual([{ id: created.body.id, name: "Keep me", template_id: "tr_visitor_visa" }]);

    const relative = await newPerson("Deleting", "Relative");
    await send("POST", `/v0/persons/${onCase}/facts/relationship`, { other_person_id: relative, kind: "sibling" });
    expect((await send("DELETE", `/v0/persons/${relative}`)).status).toBe(204);
    const bundle = (await get(`/v0/persons/${onCase}`)).body;
    expect(bundle.relationships).toEqual([]);
  });
});

describe("employers", () => {
  it("creates, lists, reads in bundles and refuses to delete one in use", async () => {
    const created = await send("POST", "/v0/employers", { legal_name: "Cedar Bay Logistics Inc.", operating_name: "Cedar Bay" });
    expect(created.status).toBe(201);
    expect(created.body).toMatchObject({
      employer_id: expect.stringMatching(/^emp_/),
      profile_id: expect.any(String),
      profile_revision: 1,
    });
    const id = created.body.employer_id;
    const list = await get("/v0/employers?q=cedar");
    expect(list.body).toMatchObject({
      employers: [{ employer_id: id, legal_name: "Cedar Bay Logistics Inc.", operating_name: "Cedar Bay" }],
      next_cursor: null,
    });
    expect((await get(`/v0/employers/bundles?id=${id}`)).body.bundles[0].legal_name).toEqual({ value: "Cedar Bay Logistics Inc." });
    expect((await send("POST", "/v0/employers", { operating_name: "No legal name" })).body.error.code).toBe("input_invalid");

    const worker = await newPerson("Worker", "Wu");
    await send("POST", `/v0/persons/${worker}/facts/employment`, { employer_id: id, occupation: "Driver", valid_from: "2020-01-01" });
    const refused = await send("DELETE", `/v0/employers/${id}`);
    expect([refused.status, refused.body.error.code]).toEqual([409, "employer_referenced"]);
    expect(refused.body.error.details).toEqual({ cases: [], persons: [{ person_id: worker, name: "Wu Worker" }] });
  });
});

describe("representatives", () => {
  it("adds, switches the default at the current revision, and refuses duplicates", async () => {
    const list = (all = false) => get(`/v0/representatives${all ? "?include_inactive=true" : ""}`).then((r) => r.body.representatives);
    const [seeded] = await list();
    expect(seeded).toMatchObject({ is_default: true, active: true });

    const person = await newPerson("Second", "Rep");
    const added = await send("POST", "/v0/representatives", { person_id: person });
    expect(added.status).toBe(201);
    expect(added.body).toMatchObject({ label: "Rep Second", is_default: false, active: true, revision: 1 });
    expect((await send("POST", "/v0/representatives", { person_id: person })).body.error.code).toBe("representative_exists");

    const stale = await send("PATCH", `/v0/representatives/${added.body.id}`, { is_default: true, expected_revision: 0 });
    expect(stale.body.error.code).toBe("stale_revision");
    const made = await send("PATCH", `/v0/representatives/${added.body.id}`, { is_default: true, expected_revision: 1 });
    expect(made.body).toMatchObject({ is_default: true, revision: 2 });
    const after = await list();
    expect(after.find((r: { id: string }) => r.id === seeded.id)).toMatchObject({ is_default: false, revision: seeded.revision + 1 });

    const off = await send("PATCH", `/v0/representatives/${added.body.id}`, { active: false, expected_revision: 2 });
    expect(off.body).toMatchObject({ active: false, is_default: false });
    expect((await list()).map((r: { id: string }) => r.id)).not.toContain(added.body.id);
    expect((await list(true)).map((r: { id: string }) => r.id)).toContain(added.body.id);
    expect((await send("PATCH", `/v0/representatives/${added.body.id}`, { colour: "x", expected_revision: 3 })).status).toBe(422);
    await send("PATCH", `/v0/representatives/${seeded.id}`, { is_default: true, expected_revision: seeded.revision + 1 });
  });

  it("refuses to remove a representative that cases or a saved portal login still use", async () => {
    const [seeded] = (await get("/v0/representatives")).body.representatives;
    const inUse = await send("DELETE", `/v0/representatives/${seeded.id}?expected_revision=${seeded.revision}`);
    expect(inUse.body.error.code).toBe("representative_referenced");
    expect(inUse.body.error.details.cases.length).toBeGreaterThan(0);

    const rep = (await send("POST", "/v0/representatives", { person_id: await newPerson("Login", "Holder") })).body;
    const login = `/v0/portal-credentials/representative/${rep.id}/gov_portal`;
    await send("PUT", login, { username: "rep-user", password: "s3cret-portal-pass" });
    const withLogin = await send("DELETE", `/v0/representatives/${rep.id}?expected_revision=1`);
    expect(withLogin.body.error).toMatchObject({
      code: "representative_referenced",
      details: { cases: [], portal_logins: [{ site: "gov_portal" }] },
    });
    await send("DELETE", login);
    expect((await send("DELETE", `/v0/representatives/${rep.id}?expected_revision=1`)).status).toBe(204);
  });
});

describe("portal logins", () => {
  it("stores a login with the password sealed and answers only whether one is stored", async () => {
    const person = await newPerson("Portal", "Login");
    const path = `/v0/portal-credentials/person/${person}/gov_portal`;
    expect((await get(path)).body).toEqual({ configured: false, updated_at: null });
    const stored = await send("PUT", path, { username: "client@example.com", password: "Pa55-unique-phrase" });
    expect(stored.body).toEqual({ configured: true, updated_at: new Date(h.clock.now).toISOString() });
    expect((await get(path)).body.configured).toBe(true);

    const database = readFileSync(join(h.services.dataDir, "stand-ins.sqlite3"));
    const wal = readFileSync(join(h.services.dataDir, "stand-ins.sqlite3-wal"));
    for (const file of [database, wal]) expect(file.includes("Pa55-unique-phrase")).toBe(false);

    expect((await send("PUT", path, { username: "client@example.com" })).body.error.code).toBe("input_invalid");
    expect((await get(`/v0/portal-credentials/person/${person}/moon_portal`)).status).toBe(404);
    expect((await get(`/v0/portal-credentials/person/pers_nobody/gov_portal`)).status).toBe(404);
    expect((await send("DELETE", path)).body).toEqual({ configured: false, updated_at: null });
  });
});

describe("cases", () => {
  it("creates a case from a template with its participants and tasks, lists and deletes it", async () => {
    const applicant = await newPerson("Case", "Applicant");
    const child = await newPerson("Case", "Child");
    const created = await send("POST", "/v0/applications", {
      template_id: "tr_visitor_visa",
      name: "  Summer visit  ",
      participants: [
        { role: "applicant", ordinal: 1, person_id: applicant },
        { role: "dependant", ordinal: 1, person_id: child },
      ],
    });
    expect(created.status).toBe(201);
    const c = created.body;
    expect(c).toMatchObject({ name: "Summer visit", status: "open", revision: 1, program_category: "TR" });
    expect(c.participants.map((p: { role: string; display_name: string }) => [p.role, p.display_name])).toEqual([
      ["applicant", "Applicant Case"],
      ["dependant", "Child Case"],
    ]);
    expect(c.tasks.map((t: { task_key: string }) => t.task_key)).toEqual(["visitor_application", "family_information", "visitor_portal"]);
    expect(c.representation).toMatchObject({ representative_id: expect.stringMatching(/^rep_/), portal_login: "representative" });

    const list = (await get("/v0/applications")).body.applications;
    expect(list.find((a: { id: string }) => a.id === c.id)).toMatchObject({
      people: ["Applicant Case", "Child Case"],
      template_id: "tr_visitor_visa",
    });
    const mine = (await get(`/v0/applications?person_id=${child}`)).body.applications;
    expect(mine).toEqual([expect.objectContaining({ id: c.id, roles: ["dependant"] })]);

    const requirements = (await get(`/v0/applications/${c.id}/requirements`)).body;
    expect(requirements.tasks).toHaveLength(3);
    expect(requirements.summary).toEqual({ blocking: requirements.issues.length, ready_tasks: 0 });

    expect((await send("DELETE", `/v0/applications/${c.id}`)).status).toBe(204);
    expect((await get(`/v0/applications/${c.id}`)).status).toBe(404);
  });

  it.each([
    ["an unknown template", { template_id: "tr_moon_visa" }, 422, "input_invalid"],
    [
      "a role the template lacks",
      { template_id: "pr_economic", participants: [{ role: "pilot", ordinal: 1, person_id: "x" }] },
      422,
      "input_invalid",
    ],
    [
      "an ordinal above the role's maximum",
      { template_id: "pr_economic", participants: [{ role: "spouse", ordinal: 2, person_id: "x" }] },
      422,
      "input_invalid",
    ],
    [
      "an employer in a person's role",
      { template_id: "pr_economic", participants: [{ role: "applicant", ordinal: 1, employer_id: "x" }] },
      422,
      "input_invalid",
    ],
    ["an unknown field", { template_id: "pr_economic", colour: "red" }, 422, "invalid_request"],
  ])("refuses %s", async (_case, body, status, code) => {
    const r = await send("POST", "/v0/applications", body);
    expect([r.status, r.body.error.code]).toEqual([status, code]);
  });

  it("refuses the same role twice and writes nothing", async () => {
    const a = await newPerson("Twice", "A");
    const b = await newPerson("Twice", "B");
    const before = (await get("/v0/applications")).body.applications.length;
    const r = await send("POST", "/v0/applications", {
      template_id: "pr_economic",
      participants: [
        { role: "applicant", ordinal: 1, person_id: a },
        { role: "applicant", ordinal: 1, person_id: b },
      ],
    });
    expect([r.status, r.body.error.code]).toEqual([409, "participant_exists"]);
    expect((await get("/v0/applications")).body.applications).toHaveLength(before);
  });

  it("names the roles a case still lacks", async () => {
    const created = await send("POST", "/v0/applications", { template_id: "lmia_high_wage", name: null });
    const r = (await get(`/v0/applications/${created.body.id}/requirements`)).body;
    expect(r.issues.filter((i: { code: string }) => i.code === "participant_missing")).toEqual([
      expect.objectContaining({ code: "participant_missing", fix: { kind: "participant", role: "employer", ordinal: 1 } }),
    ]);
    expect(r.tasks.every((t: { ready: boolean; blocking: number }) => !t.ready && t.blocking > 0)).toBe(true);
  });
});

describe("demo records", () => {
  it("hold only rows that the service itself accepts as corrections", async () => {
    const rejected: string[] = [];
    const holders = [
      ...(await get("/v0/persons")).body.persons.map((p: { person_id: string }) => `/v0/persons/${p.person_id}`),
      ...(await get("/v0/employers")).body.employers.map((e: { employer_id: string }) => `/v0/employers/${e.employer_id}`),
    ];
    for (const holder of holders) {
      for (const row of (await get(holder)).body.fact_rows) {
        const fields = Object.fromEntries(Object.entries(row.fields).filter(([, v]) => v !== null));
        const r = await send("PUT", `${holder}/facts/${row.fact_type}/${row.fact_id}`, { ...fields, expected_revision: row.revision });
        if (r.status !== 200) rejected.push(`${row.fact_type}: ${r.text}`);
      }
    }
    expect(rejected).toEqual([]);
    expect(holders.length).toBeGreaterThan(5);
  });
});
