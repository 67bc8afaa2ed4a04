// The requirements of a case, its check, its task payloads and receipts, through HTTP.
import { continuationNoticeSchema, truncationSchema } from "@quillet/contract";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startHarness, tovaneCalls, type Harness } from "./harness.ts";

let h: Harness;
let token: string;
const { get, send, ok } = tovaneCalls(
  () => h,
  () => token,
);

beforeAll(async () => {
  h = await startHarness();
  token = await h.tovaneToken();
});
afterAll(() => h.stop());

type Json = Record<string, any>;

async function newCase(templateId: string, participants: Json[]) {
  const c = await ok("POST", "/v0/applications", { template_id: templateId, participants });
  return { id: c.id as string, path: `/v0/applications/${c.id}`, detail: c };
}

const requirements = async (path: string): Promise<Json> => (await get(`${path}/requirements`)).body;
const factEntry = (r: Json, fact: string, participantId?: string) =>
  r.items.filter(
    (e: Json) => e.item.kind === "fact" && e.item.fact === fact && (!participantId || e.item.participant_id === participantId),
  );
const inputEntry = (r: Json, ref: string, participantId = "application") =>
  r.items.find((e: Json) => e.item.kind === "input" && e.item.ref === ref && (e.item.participant_id ?? "application") === participantId);
const codesFor = (r: Json, pred: (i: Json) => boolean) => r.issues.filter(pred).map((i: Json) => i.code);

async function answer(path: string, participantId: string, set: Json, unset: string[] = []) {
  const detail = await ok("GET", path);
  const current = detail.inputs.find((i: Json) => i.participant_id === participantId)?.revision ?? 0;
  return ok("PATCH", `${path}/inputs`, { participant_id: participantId, expected_revision: current, set, unset });
}

describe("requirements of a labour-market case as the employer's record changes", () => {
  let employerId: string;
  let profile: Json;
  let c: Awaited<ReturnType<typeof newCase>>;
  const addresses: string[] = [];
  const employerPath = () => `/v0/employers/${employerId}`;

  beforeAll(async () => {
    const e = await ok("POST", "/v0/employers", { legal_name: "Fjord Fisheries Ltd.", operating_name: null });
    employerId = e.employer_id;
    profile = { id: e.profile_id, revision: e.profile_revision };
    c = await newCase("lmia_high_wage", [{ role: "employer", ordinal: 1, employer_id: employerId }]);
  });

  const address = (street: string) => ({
    address_kind: "business",
    street_number: "1",
    street_name: street,
    locality: "Prince Rupert",
    post_code: "V8J 1A1",
    country: "Canada",
  });

  it.each([
    {
      change: "nothing yet: a profile without its business number, no address, no signing officer",
      act: async () => {},
      expect: (r: Json) => {
        expect(factEntry(r, "profile")[0]).toMatchObject({
          status: "missing",
          item: { fact_id: profile.id, missing_fields: ["cra_business_number"] },
        });
        expect(factEntry(r, "business_address")[0]).toMatchObject({ status: "missing", item: { new_row: { address_kind: "business" } } });
        expect(r.selections.find((s: Json) => s.slot === "business_address")).toMatchObject({ state: "empty", options: [] });
        expect(codesFor(r, (i) => i.fix.kind === "fact" && i.fix.fact === "profile")).toEqual(["fact_missing"]);
      },
    },
    {
      change: "the business number is filled in",
      act: async () => {
        const row = await ok("PUT", `${employerPath()}/facts/employer_profile/${profile.id}`, {
          cra_business_number: "123456789",
          expected_revision: profile.revision,
        });
        profile.revision = row.revision;
      },
      expect: (r: Json) => {
        expect(factEntry(r, "profile")[0]).toMatchObject({
          status: "known",
          issue_codes: [],
          value: { legal_name: "Fjord Fisheries Ltd.", cra_business_number: "123456789" },
        });
        expect(codesFor(r, (i) => i.fix.fact === "profile")).toEqual([]);
      },
    },
    {
      change: "one business address is added: the slot takes it by itself",
      act: async () => addresses.push((await ok("POST", `${employerPath()}/facts/employer_address`, address("Water Street"))).fact_id),
      expect: (r: Json) => {
        expect(factEntry(r, "business_address")[0]).toMatchObject({ status: "known", item: { fact_id: addresses[0] } });
        expect(r.selections.find((s: Json) => s.slot === "business_address")).toMatchObject({ state: "chosen", current: null });
      },
    },
    {
      change: "a second business address: the case must choose",
      act: async () => addresses.push((await ok("POST", `${employerPath()}/facts/employer_address`, address("Cow Bay Road"))).fact_id),
      expect: (r: Json) => {
        expect(factEntry(r, "business_address")[0].status).toBe("selection_required");
        expect(r.selections.find((s: Json) => s.slot === "business_address")).toMatchObject({
          state: "choose",
          options: [{ fact_id: addresses[0] }, { fact_id: addresses[1] }],
        });
        expect(r.issues.find((i: Json) => i.code === "selection_required")).toMatchObject({
          fix: { kind: "selection", slot: "business_address", ordinal: 1, employer_id: employerId },
        });
      },
    },
    {
      change: "the second one is chosen",
      act: async () => {
        const pid = c.detail.participants[0].participant_id;
        await ok("PUT", `${c.path}/selections/${pid}/business_address/1`, {
          fact_type: "employer_address",
          fact_id: addresses[1],
          explicit_none: false,
          expected_revision: 0,
        });
      },
      expect: (r: Json) => {
        expect(factEntry(r, "business_address")[0]).toMatchObject({ status: "known", item: { fact_id: addresses[1] } });
        expect(r.selections.find((s: Json) => s.slot === "business_address")).toMatchObject({
          state: "chosen",
          current: { fact_id: addresses[1], explicit_none: false, revision: 1 },
        });
      },
    },
    {
      change: "the chosen address is deleted: the choice is stale",
      act: async () => {
        await ok("DELETE", `${employerPath()}/facts/employer_address/${addresses[1]}?expected_revision=1`);
      },
      expect: (r: Json) => {
        expect(factEntry(r, "business_address")[0].status).toBe("selection_stale");
        expect(r.selections.find((s: Json) => s.slot === "business_address")?.state).toBe("stale");
        expect(codesFor(r, (i) => i.fix.slot === "business_address")).toEqual(["selection_stale"]);
      },
    },
    {
      change: "a signing officer without a phone number",
      act: async () => {
        await ok("POST", `${employerPath()}/facts/employer_contact`, {
          contact_kind: "signing_officer",
          family_name: "Berg",
          job_title: "Owner",
        });
      },
      expect: (r: Json) => {
        expect(factEntry(r, "signing_officer")[0]).toMatchObject({ status: "missing", item: { missing_fields: ["phone"] } });
        expect(r.issues.find((i: Json) => i.fix.fact === "signing_officer")).toMatchObject({
          code: "fact_missing",
          detail: "phone",
          message: { en: "Signing officer: fill in Phone." },
        });
      },
    },
  ])("$change", async ({ act, expect: check }) => {
    await act();
    check(await requirements(c.path));
  });

  it.each([
    ["job_noc", "12a4", "invalid", "pattern_mismatch"],
    ["job_noc", "72100", "known", null],
    ["wage_hourly", "900", "invalid", "value_invalid"],
    ["wage_hourly", "41.50", "known", null],
    ["vacancies", "2.5", "invalid", "value_invalid"],
    ["transition_plan", "perhaps", "invalid", "value_invalid"],
    ["transition_plan", "yes", "known", null],
  ])("an answer %s = %s reads as %s", async (ref, value, status, code) => {
    await answer(c.path, "application", { [ref]: value });
    const r = await requirements(c.path);
    expect(inputEntry(r, ref)).toMatchObject({ status, value: status === "known" ? value : value });
    expect(codesFor(r, (i) => i.fix.kind === "input" && i.fix.ref === ref)).toEqual(code ? [code] : []);
  });

  it("an unanswered question is unset with an input fix, and answering it clears the issue", async () => {
    let r = await requirements(c.path);
    expect(inputEntry(r, "job_title")).toMatchObject({ status: "unset", item: { kind: "input", ref: "job_title" } });
    expect(r.issues.find((i: Json) => i.fix.ref === "job_title")).toMatchObject({
      code: "input_unset",
      fix: { kind: "input", participant_id: "application", ref: "job_title" },
    });
    await answer(c.path, "application", { job_title: "Processing supervisor" });
    r = await requirements(c.path);
    expect(inputEntry(r, "job_title").status).toBe("known");
    expect(r.issues.some((i: Json) => i.fix.ref === "job_title")).toBe(false);
  });
});

describe("question rules", () => {
  it("limits a choice by the answer it depends on, shows follow-up questions, takes none where allowed and follows another's answer", async () => {
    const a = (await ok("POST", "/v0/persons", { family_name: "Rules", given_name: "Ana" })).person_id;
    const s = (await ok("POST", "/v0/persons", { family_name: "Rules", given_name: "Sam" })).person_id;
    const d = (await ok("POST", "/v0/persons", { family_name: "Rules", given_name: "Dee" })).person_id;
    const study = await newCase("tr_study_permit", [{ role: "applicant", ordinal: 1, person_id: a }]);
    await answer(study.path, "application", { study_level: "language", program_length: "3_to_4_years" });
    let r = await requirements(study.path);
    expect(inputEntry(r, "program_length")).toMatchObject({
      status: "invalid",
      domain: ["under_6_months", "6_to_12_months"],
      domain_by: { ref: "study_level" },
    });
    await answer(study.path, "application", { study_level: "university" });
    r = await requirements(study.path);
    expect(inputEntry(r, "program_length")).toMatchObject({ status: "known", domain: ["1_to_2_years", "3_to_4_years"] });

    const applicantId = study.detail.participants[0].participant_id;
    expect(inputEntry(r, "bg_refused_details", applicantId).status).toBe("inactive");
    await answer(study.path, applicantId, { bg_refused: "yes", bg_criminal_details: "left over" });
    r = await requirements(study.path);
    expect(inputEntry(r, "bg_refused_details", applicantId)).toMatchObject({
      status: "unset",
      shown_when: { field: "bg_refused", values: ["yes"] },
    });
    expect(r.orphaned_inputs).toEqual([{ participant_id: applicantId, ref: "bg_criminal_details", value: "left over" }]);

    const visit = await newCase("tr_visitor_visa", [
      { role: "applicant", ordinal: 1, person_id: a },
      { role: "spouse", ordinal: 1, person_id: s },
      { role: "dependant", ordinal: 1, person_id: d },
    ]);
    await answer(visit.path, "application", { host_in_canada: { status: "none" }, purpose_of_visit: { status: "none" } });
    r = await requirements(visit.path);
    expect(inputEntry(r, "host_in_canada").status).toBe("known_none");
    // The trip's questions and the earlier visits sit in two sections of the form; others in none.
    expect(inputEntry(r, "visit_from").section).toEqual({ key: "trip", display_name: { en: "The trip", zh: "本次行程" } });
    expect(inputEntry(r, "prev_visit_row2_to").section).toMatchObject({ key: "earlier_visits" });
    expect(inputEntry(r, "funds_available").section).toBeNull();
    expect(inputEntry(r, "purpose_of_visit").status).toBe("invalid");
    const [, spouse, child] = visit.detail.participants.map((p: Json) => p.participant_id);
    expect(inputEntry(r, "accompanying", child)).toMatchObject({
      status: "unset",
      follows: { participant_id: spouse, ref: "accompanying" },
    });
    await answer(visit.path, spouse, { accompanying: "yes" });
    r = await requirements(visit.path);
    expect(inputEntry(r, "accompanying", child)).toMatchObject({ status: "known", value: "yes", derived: true });
  });

  it("answers a missing history with its absence, and puts rows beyond the form's on a continuation page", async () => {
    const a = (await ok("POST", "/v0/persons", { family_name: "History", given_name: "Hal" })).person_id;
    const visit = await newCase("tr_visitor_visa", [{ role: "applicant", ordinal: 1, person_id: a }]);
    let r = await requirements(visit.path);
    expect(factEntry(r, "employment_history")).toEqual([expect.objectContaining({ status: "missing", none_allowed: true })]);
    const none = await ok("POST", `/v0/persons/${a}/facts/fact_absence`, { kind: "employment" });
    r = await requirements(visit.path);
    expect(factEntry(r, "employment_history")).toEqual([expect.objectContaining({ status: "known_none" })]);
    await ok("DELETE", `/v0/persons/${a}/facts/fact_absence/${none.fact_id}?expected_revision=1`);
    for (const [from, to] of [
      ["2010-01-01", "2012-12-31"],
      ["2013-01-01", "2015-12-31"],
      ["2016-01-01", "2019-12-31"],
      ["2020-01-01", null],
    ]) {
      await ok("POST", `/v0/persons/${a}/facts/employment`, {
        occupation: `Job from ${from}`,
        valid_from: from,
        ...(to ? { valid_to: to } : {}),
      });
    }
    r = await requirements(visit.path);
    const rows = factEntry(r, "employment_history");
    expect(rows.map((e: Json) => [e.item.ordinal, e.value.valid_from])).toEqual([
      [1, "2020-01-01"],
      [2, "2016-01-01"],
      [3, "2013-01-01"],
      [4, "2010-01-01"],
    ]);
    const task = r.tasks.find((t: Json) => t.task_key === "visitor_application");
    // The row the form has no room for goes on the continuation page; it is no truncated box.
    expect(r.truncations).toEqual([]);
    const notice = r.notices.find((n: Json) => n.code === "continuation_rows");
    expect(continuationNoticeSchema.safeParse(notice).error?.issues ?? []).toEqual([]);
    expect(notice).toMatchObject({
      task_id: task.task_id,
      participant_id: rows[0].item.participant_id,
      slot: "employment_history",
      ordinals: [4],
      fact_ids: [rows[3].item.fact_id],
      columns: [{ key: "ongoing", column: { en: "Ongoing" }, values: ["no"], value_names: { no: { en: "No", zh: "否" } } }],
      form_id: "tr-visitor-application",
      form_name: { en: "Visitor visa application" },
    });
  });

  it("does not need a form whose role nobody holds, and says why", async () => {
    const a = (await ok("POST", "/v0/persons", { family_name: "Solo", given_name: "Worker" })).person_id;
    const work = await newCase("tr_work_permit", [{ role: "applicant", ordinal: 1, person_id: a }]);
    const r = await requirements(work.path);
    expect(r.tasks.find((t: Json) => t.task_key === "offer_of_employment")).toMatchObject({
      required: false,
      ready: false,
      status: "not_required",
      not_required_reason: "no_employer",
    });
    expect(r.tasks.find((t: Json) => t.task_key === "work_permit_portal")).toMatchObject({ required: true, step: "create" });
    expect(r.items.some((e: Json) => e.item.fact === "signing_officer")).toBe(false);
  });
});

describe("truncations", () => {
  it("names a box whose text is longer than the portal takes, with its form, section, title, limit and length", async () => {
    const found: Json[][] = [];
    for (const legalName of ["Short Name Ltd.", "Fjord Fisheries and Cold Storage Ltd."]) {
      const e = await ok("POST", "/v0/employers", { legal_name: legalName, operating_name: null });
      const c = await newCase("lmia_high_wage", [{ role: "employer", ordinal: 1, employer_id: e.employer_id }]);
      found.push((await requirements(c.path)).truncations);
    }
    const [short, long] = found;
    expect(short).toEqual([]);
    expect(long!.map((t) => truncationSchema.safeParse(t).error?.issues ?? [])).toEqual([[]]);
    expect(long).toEqual([
      expect.objectContaining({
        field_id: "employer.legal_name",
        form_id: "lmia-portal",
        form_name: { en: "Employer portal", zh: "雇主门户" },
        section: "profile",
        section_name: { en: "Company profile", zh: "公司资料" },
        title: "Legal name",
        limit: 20,
        length: 37,
        rows: [],
      }),
    ]);
  });
});

describe("ETag of the requirements", () => {
  it("stays while nothing it reads changes and changes with a fact, an answer, a login, the representation or a task's status", async () => {
    const a = (await ok("POST", "/v0/persons", { family_name: "Etag", given_name: "Eve" })).person_id;
    const c = await newCase("tr_visitor_visa", [{ role: "applicant", ordinal: 1, person_id: a }]);
    const tags: string[] = [];
    const tag = async () => {
      const r = await get(`${c.path}/requirements`);
      expect(r.status).toBe(200);
      const again = await get(`${c.path}/requirements`, { "If-None-Match": r.headers.get("etag")! });
      expect([again.status, again.text]).toEqual([304, ""]);
      tags.push(r.headers.get("etag")!);
    };
    await tag();
    await tag();
    const row = await ok("POST", `/v0/persons/${a}/facts/citizenship`, { country: "Chile" });
    await tag();
    await ok("PUT", `/v0/persons/${a}/facts/citizenship/${row.fact_id}`, { country: "Peru", expected_revision: row.revision });
    await tag();
    await answer(c.path, "application", { visit_from: "2027-03-01" });
    await tag();
    const rep = c.detail.representation.representative_id;
    await ok("PUT", `/v0/portal-credentials/representative/${rep}/gov_portal`, { username: "rep", password: "secret" });
    await tag();
    // The login the case signs in with, and a task marked done (its status is read fresh).
    const detail = await ok("GET", c.path);
    await ok("PUT", `${c.path}/representation`, {
      representative_id: rep,
      portal_login: "applicant",
      expected_revision: detail.representation.revision,
    });
    await tag();
    const task = detail.tasks.find((t: Json) => t.task_key === "visitor_application");
    await ok("PATCH", `${c.path}/tasks/${task.id}`, { status: "done", expected_revision: task.revision });
    await tag();
    const unrelated = (await ok("POST", "/v0/persons", { family_name: "Not", given_name: "OnCase" })).person_id;
    await ok("POST", `/v0/persons/${unrelated}/facts/citizenship`, { country: "Chile" });
    await tag();
    expect(tags[0]).toBe(tags[1]);
    expect(new Set(tags.slice(1, 8)).size).toBe(7);
    expect(tags[8]).toBe(tags[7]);
  });
});

describe("tasks and receipts", () => {
  let c: Awaited<ReturnType<typeof newCase>>;
  let employerId: string;
  let task: Json;

  beforeAll(async () => {
    const e = await ok("POST", "/v0/employers", { legal_name: "Complete Cannery Inc.", operating_name: "Complete" });
    employerId = e.employer_id;
    await ok("PUT", `/v0/employers/${employerId}/facts/employer_profile/${e.profile_id}`, {
      cra_business_number: "987654321",
      expected_revision: e.profile_revision,
    });
    await ok("POST", `/v0/employers/${employerId}/facts/employer_address`, {
      address_kind: "business",
      street_number: "9",
      street_name: "Dock Road",
      locality: "Steveston",
      post_code: "V7E 3T1",
      country: "Canada",
    });
    await ok("POST", `/v0/employers/${employerId}/facts/employer_contact`, {
      contact_kind: "signing_officer",
      family_name: "Nakamura",
      given_name: "Aiko",
      job_title: "President",
      phone: "604-555-0100",
    });
    c = await newCase("lmia_high_wage", [{ role: "employer", ordinal: 1, employer_id: employerId }]);
    task = c.detail.tasks.find((t: Json) => t.task_key === "lmia_application");
  });

  it("refuses the payload of a form that is not ready, and unknown tasks and receipts", async () => {
    const r = await send("POST", `${c.path}/tasks/${task.id}/payload`);
    expect([r.status, r.body.error.code]).toEqual([409, "not_ready"]);
    expect(r.body.error.details.blocking).toBeGreaterThan(0);
    for (const [method, path] of [
      ["POST", `${c.path}/tasks/t_nope/payload`],
      ["PATCH", `${c.path}/tasks/t_nope`],
      ["GET", `${c.path}/receipts/rcpt_nope`],
      ["POST", `${c.path}/receipts/rcpt_nope/fill-result`],
      ["POST", `${c.path}/receipts/rcpt_nope/morvex-validation`],
    ]) {
      const x = await send(method!, path!, method === "GET" ? undefined : { job_id: "j", status: "failed", expected_revision: 1 });
      expect([x.status, x.body.error.code], path).toEqual([404, "not_found"]);
    }
    expect((await get(`${c.path}`)).body.receipts).toEqual([]);
  });

  it("gives the complete case's data, maps the form service's findings, and records the fill", async () => {
    await answer(c.path, "application", {
      job_title: "Cannery supervisor",
      job_noc: "92012",
      job_duties: "Supervise the line.",
      wage_hourly: "38.25",
      vacancies: "2",
      recruitment_summary: "Job bank for eight weeks.",
      transition_plan: "yes",
    });
    const check = (await send("POST", `${c.path}/check`)).body;
    expect(check.tasks.find((t: Json) => t.task_id === task.id)).toMatchObject({ ready: true, blocking: 0 });

    const payload = await ok("POST", `${c.path}/tasks/${task.id}/payload`);
    expect(payload).toMatchObject({
      receipt_id: expect.stringMatching(/^rcpt_/),
      binding: {
        form_id: "lmia-high-wage-application",
        revision_id: "lmia-high-wage-application@2026.1",
        schema_version: "2026.1",
        as_of: "2026-12-21",
      },
      payload_sha256: expect.stringMatching(/^[0-9a-f]{64}$/),
    });
    expect(payload.fill_job_request.data).toEqual({
      "employer.legal_name": "Complete Cannery Inc.",
      "employer.operating_name": "Complete",
      "employer.business_number": "987654321",
      "employer.address_street_number": "9",
      "employer.address_street": "Dock Road",
      "employer.address_city": "Steveston",
      "employer.address_post_code": "V7E 3T1",
      "employer.address_country": "Canada",
      "employer.officer_family_name": "Nakamura",
      "employer.officer_given_name": "Aiko",
      "employer.officer_title": "President",
      "employer.officer_phone": "604-555-0100",
      "case.job_title": "Cannery supervisor",
      "case.job_noc": "92012",
      "case.job_duties": "Supervise the line.",
      "case.wage_hourly": 38.25,
      "case.vacancies": 2,
      "case.recruitment_summary": "Job bank for eight weeks.",
      "case.transition_plan": "yes",
    });
    const receipt = (await get(`${c.path}/receipts/${payload.receipt_id}`)).body;
    expect(receipt).toMatchObject({
      kind: "payload_issued",
      task_id: task.id,
      field_sources: {
        "case.job_noc": { kind: "task_input", ref: "job_noc" },
        "employer.legal_name": { kind: "fact", fact_type: "employer_profile", employer_id: employerId },
      },
    });

    const mapped = await ok("POST", `${c.path}/receipts/${payload.receipt_id}/morvex-validation`, {
      validation_id: "val_1",
      valid_for_complete_fill: false,
      resolved_revision: { revision_id: "lmia-high-wage-application@2026.1", schema_version: "2026.1" },
      errors: [
        { code: "pattern", path: "case.job_noc" },
        { code: "required", path: "nowhere.box" },
      ],
      warnings: [{ code: "too_long", path: "employer.legal_name" }],
      missing_fields: ["employer.officer_email"],
    });
    expect(mapped.issues).toEqual([
      {
        code: "morvex_rejected",
        detail: "pattern",
        severity: "error",
        path: "case.job_noc",
        morvex_code: "pattern",
        fix: { kind: "input", participant_id: "application", ref: "job_noc" },
      },
      { code: "unmapped", detail: "required", severity: "error", path: "nowhere.box", morvex_code: "required", fix: null },
      expect.objectContaining({
        code: "morvex_warning",
        severity: "warning",
        path: "employer.legal_name",
        fix: expect.objectContaining({ kind: "fact", fact: "profile", employer_id: employerId }),
      }),
      expect.objectContaining({
        code: "missing_required_field",
        path: "employer.officer_email",
        fix: expect.objectContaining({ kind: "fact", fact: "signing_officer" }),
      }),
    ]);

    const fill = await ok("POST", `${c.path}/receipts/${payload.receipt_id}/fill-result`, {
      job_id: "job_1",
      status: "succeeded",
      pdf_sha256: "a".repeat(64),
    });
    expect(fill.fill).toEqual({ job_id: "job_1", status: "succeeded", pdf_sha256: "a".repeat(64), recorded_at: expect.any(String) });
    let detail = await ok("GET", c.path);
    expect(detail.tasks.find((t: Json) => t.id === task.id).last_fill).toEqual({
      filled_at: fill.fill.recorded_at,
      as_of: "2026-12-21",
      changed_since: false,
    });

    // A fact on the form changes after the fill; a fact that is not on it does not count.
    await ok("POST", `/v0/employers/${employerId}/facts/employer_contact`, { contact_kind: "hr", family_name: "Other" });
    detail = await ok("GET", c.path);
    expect(detail.tasks.find((t: Json) => t.id === task.id).last_fill.changed_since).toBe(false);
    await answer(c.path, "application", { vacancies: "3" });
    detail = await ok("GET", c.path);
    expect(detail.tasks.find((t: Json) => t.id === task.id).last_fill.changed_since).toBe(true);

    const bad = await send("POST", `${c.path}/receipts/${payload.receipt_id}/fill-result`, {
      job_id: "job_2",
      status: "succeeded",
      pdf_sha256: "nope",
    });
    expect([bad.status, bad.body.error.code]).toEqual([422, "invalid_request"]);
  });

  it("marks a task done at its revision", async () => {
    const stale = await send("PATCH", `${c.path}/tasks/${task.id}`, { status: "done", expected_revision: 7 });
    expect([stale.status, stale.body.error.code, stale.body.error.details.current_revision]).toEqual([409, "stale_revision", 1]);
    const done = await ok("PATCH", `${c.path}/tasks/${task.id}`, { status: "done", expected_revision: 1 });
    expect(done).toMatchObject({ id: task.id, status: "done", revision: 2 });
    const r = await requirements(c.path);
    expect(r.tasks.find((t: Json) => t.task_id === task.id)).toMatchObject({ status: "done", revision: 2 });
  });
});

describe("relatives on the family information form", () => {
  const person = async (family: string, given: string, sex?: string) => {
    const p = await ok("POST", "/v0/persons", { family_name: family, given_name: given });
    if (sex) await ok("POST", `/v0/persons/${p.person_id}/facts/person_sex`, { sex });
    return p.person_id as string;
  };
  const relate = async (owner: string, other: string, kind: string) =>
    (await ok("POST", `/v0/persons/${owner}/facts/relationship`, { other_person_id: other, kind })).fact_id as string;
  const relativeItems = (r: Json, role: string) =>
    r.items.filter((e: Json) => e.item.relative?.role === role).map((e: Json) => [e.item.fact, e.item.fact_type, e.status]);

  it("lists the parents to add, then each relative on file with the facts of their own record", async () => {
    const owner = await person("Relatives", "Owner");
    const c = await newCase("tr_visitor_visa", [{ role: "applicant", ordinal: 1, person_id: owner }]);
    const pid = c.detail.participants[0].participant_id;
    let r = await requirements(c.path);
    // No parent on file: each asks for the relative itself, once, with the relationship's preset.
    const mother = r.items.find((e: Json) => e.item.relative?.role === "mother" && e.item.fact_type === "relationship");
    expect(mother.item).toMatchObject({
      participant_id: pid,
      person_id: owner,
      fact_id: null,
      relative: { role: "mother", person_id: null, relationship_id: null },
      new_row: { values: { kind: "parent" } },
    });
    expect(relativeItems(r, "mother").map((x: string[]) => x[2])).toEqual(["missing", "missing", "missing", "missing"]);
    expect(r.issues.filter((i: Json) => i.fix.relative?.role === "mother").map((i: Json) => i.fix.fact)).toEqual(["mother"]);
    expect(relativeItems(r, "child1")).toEqual([]);
    // With no parent to choose from, their slots are not listed.
    const relativeSlots = (r: Json) => r.selections.filter((x: Json) => x.slot.startsWith("relative_")).map((x: Json) => [x.slot, x.state]);
    expect(relativeSlots(r)).toEqual([]);

    // A parent whose sex is not recorded takes the first parent place; a son is the first child.
    const parent = await person("Relatives", "Parent");
    const relId = await relate(owner, parent, "parent");
    const son = await person("Relatives", "Son", "male");
    await relate(owner, son, "child");
    r = await requirements(c.path);
    const items = r.items.filter((e: Json) => e.item.relative?.role === "mother");
    expect(items.map((e: Json) => e.item.relative)).toEqual(
      Array(4).fill({ role: "mother", slot: "relative_mother", ordinal: 1, person_id: parent, relationship_id: relId }),
    );
    // The relationship is stored on the owner, the relative's facts on the relative.
    expect(items.map((e: Json) => [e.item.fact, e.item.person_id, e.status])).toEqual([
      ["mother", owner, "known"],
      ["name", parent, "known"],
      ["birth", parent, "missing"],
      ["deceased", parent, "missing"],
    ]);
    expect(relativeItems(r, "child1")).toEqual([
      ["child1", "relationship", "known"],
      ["name", "name", "known"],
      ["birth", "birth_date", "missing"],
    ]);
    // Children are listed as far as they are on file: no issue for the son's birth date, none for child 2.
    expect(r.issues.filter((i: Json) => i.fix.relative?.role?.startsWith("child"))).toEqual([]);
    expect(relativeItems(r, "child2")).toEqual([]);
    expect(relativeSlots(r)).toEqual([["relative_mother", "chosen"]]);
    expect(r.issues.filter((i: Json) => i.fix.relative?.role === "mother").map((i: Json) => i.fix.fact)).toEqual(["birth", "deceased"]);

    // Living: the death question is answered "none".
    await ok("POST", `/v0/persons/${parent}/facts/fact_absence`, { kind: "living" });
    r = await requirements(c.path);
    expect(relativeItems(r, "mother").at(-1)).toEqual(["deceased", "death", "known_none"]);
  });

  // Links stored on the relative's record count as well, read from the owner's side: "parent" on
  // the relative's record makes the relative the owner's child, "child" the owner's parent.
  type Link = [holder: string, other: string, kind: string, extra?: Json];
  const linkCases: { name: string; sexes: Record<string, string>; links: Link[]; places: Record<string, [string, number] | null> }[] = [
    {
      name: "a parent's row naming the owner as child fills the mother place",
      sexes: { mum: "female" },
      links: [["mum", "owner", "child"]],
      places: { mother: ["mum", 0], father: null },
    },
    {
      name: "a child's row naming the owner as parent fills a child place",
      sexes: { kid: "male" },
      links: [["kid", "owner", "parent"]],
      places: { child1: ["kid", 0], mother: null, father: null },
    },
    {
      name: "one link recorded on both sides counts once, as the owner's row",
      sexes: {},
      links: [
        ["owner", "mum", "parent"],
        ["mum", "owner", "child"],
      ],
      places: { mother: ["mum", 0], father: null, child1: null },
    },
    {
      name: "the owner's rows come before reverse ones",
      sexes: {},
      links: [
        ["older", "owner", "parent"],
        ["owner", "younger", "child"],
      ],
      places: { child1: ["younger", 1], child2: ["older", 0] },
    },
    {
      name: "a spouse keeps its kind; an ended reverse partner link is no current spouse",
      sexes: {},
      links: [
        ["wife", "owner", "spouse", { valid_from: "2015-01-01" }],
        ["ex", "owner", "spouse", { valid_from: "2005-01-01", valid_to: "2010-01-01" }],
        ["sis", "owner", "sibling"],
      ],
      places: { spouse: ["wife", 0], mother: null },
    },
  ];
  it.each(linkCases)("$name", async ({ sexes, links, places }) => {
    const ids: Record<string, string> = { owner: await person("Links", "Owner") };
    for (const [holder, other] of links) for (const name of [holder, other]) ids[name] ??= await person("Links", name, sexes[name]);
    const rows: string[] = [];
    for (const [holder, other, kind, extra] of links)
      rows.push(
        (await ok("POST", `/v0/persons/${ids[holder]}/facts/relationship`, { other_person_id: ids[other], kind, ...extra })).fact_id,
      );
    const c = await newCase("tr_visitor_visa", [{ role: "applicant", ordinal: 1, person_id: ids.owner }]);
    const r = await requirements(c.path);
    for (const [role, expected] of Object.entries(places)) {
      const entry = r.items.find((e: Json) => e.item.relative?.role === role && e.item.fact_type === "relationship");
      if (!expected) {
        expect(entry?.item.relative.person_id ?? null, role).toBeNull();
        continue;
      }
      const [relative, link] = expected;
      // The relationship entry names the row where it is stored; the relative's entries read the relative's record.
      expect(entry.item, role).toMatchObject({
        person_id: ids[links[link]![0]],
        fact_id: rows[link],
        relative: { role, person_id: ids[relative], relationship_id: rows[link] },
      });
      expect(entry.value, role).toEqual({ kind: role.replace(/\d+$/, "").replace(/mother|father/, "parent") });
      const name = r.items.find((e: Json) => e.item.relative?.role === role && e.item.fact === "name");
      expect([name.item.person_id, name.status], role).toEqual([ids[relative], "known"]);
    }
  });

  it("chooses the mother and the father among the parents on file, in slots the case stores", async () => {
    const adult = async (given: string, sex: string | null, born: string) => {
      const id = await person("Choice", given, sex ?? undefined);
      await ok("POST", `/v0/persons/${id}/facts/birth_date`, { born_on: born, birth_country: "China" });
      return id;
    };
    const owner = await adult("Owner", "male", "1990-05-01");
    await ok("POST", `/v0/persons/${owner}/facts/marital_status`, { status: "single" });
    const amy = await adult("Amy", "female", "1961-02-03");
    const bea = await adult("Bea", "female", "1962-03-04");
    const dan = await adult("Dan", "male", "1960-04-05");
    for (const id of [amy, bea, dan]) await ok("POST", `/v0/persons/${id}/facts/fact_absence`, { kind: "living" });
    const rA = await relate(owner, amy, "parent");
    const rB = await relate(bea, owner, "child"); // Bea's record says the owner is her child.
    const rD = await relate(owner, dan, "parent");
    const c = await newCase("tr_visitor_visa", [{ role: "applicant", ordinal: 1, person_id: owner }]);
    const pid = c.detail.participants[0].participant_id;
    const slotOf = (r: Json, name: string) => r.selections.find((x: Json) => x.participant_id === pid && x.slot === name);
    const family = (r: Json) => r.tasks.find((t: Json) => t.task_key === "family_information");
    const relationship = (r: Json, role: string) =>
      r.items.find((e: Json) => e.item.relative?.role === role && e.item.fact_type === "relationship");
    const option = (id: string, label: string) => ({
      fact_id: id,
      relationship_id: id,
      fact_type: "relationship",
      label,
      note: null,
      expired: false,
    });
    const choose = async (name: string, factId: string) => {
      const current = slotOf(await requirements(c.path), name).current?.revision ?? 0;
      await ok("PUT", `${c.path}/selections/${pid}/${name}/1`, {
        fact_type: "relationship",
        fact_id: factId,
        explicit_none: false,
        expected_revision: current,
      });
    };

    // Two mothers on file (one linked from her own record): the case must choose; the only father is taken.
    let r = await requirements(c.path);
    expect(slotOf(r, "relative_mother")).toEqual({
      participant_id: pid,
      slot: "relative_mother",
      ordinal: 1,
      fact_type: "relationship",
      person_id: owner,
      employer_id: null,
      display_name: { en: "Mother", zh: "母亲" },
      on_form: true,
      none_allowed: false,
      options: [option(rA, "Amy Choice · mother"), option(rB, "Bea Choice · mother")],
      new_row_values: { kind: "parent" },
      new_row_required: ["kind"],
      new_row_empty: [],
      new_row_choices: {},
      current: null,
      state: "choose",
      issue_codes: ["selection_required"],
    });
    expect(r.issues.filter((i: Json) => i.fix.slot === "relative_mother")).toEqual([
      {
        code: "selection_required",
        detail: "relative_mother",
        message: { en: "Choose the mother for this case.", zh: "请为本案选择母亲。" },
        task_id: family(r).task_id,
        fact_ids: [rA, rB],
        fix: { kind: "selection", participant_id: pid, slot: "relative_mother", ordinal: 1, person_id: owner, employer_id: null },
      },
    ]);
    expect(relationship(r, "mother")).toMatchObject({
      status: "missing",
      issue_codes: ["selection_required"],
      item: {
        fact_id: null,
        ordinal: 1,
        relative: { role: "mother", slot: "relative_mother", ordinal: 1, person_id: null, relationship_id: null },
      },
    });
    expect(relativeItems(r, "mother").map((x: string[]) => x[2])).toEqual(["missing", "missing", "missing", "missing"]);
    expect(slotOf(r, "relative_father")).toMatchObject({
      state: "chosen",
      current: null,
      options: [option(rD, "Dan Choice · father")],
      issue_codes: [],
    });
    expect(relationship(r, "father").item.relative).toEqual({
      role: "father",
      slot: "relative_father",
      ordinal: 1,
      person_id: dan,
      relationship_id: rD,
    });
    expect(family(r).ready).toBe(false);
    expect((await send("POST", `${c.path}/tasks/${family(r).task_id}/payload`)).status).toBe(409);

    // Choosing the mother linked from her own record fills the place and the form prints her.
    await choose("relative_mother", rB);
    r = await requirements(c.path);
    expect(slotOf(r, "relative_mother")).toMatchObject({
      state: "chosen",
      current: { fact_id: rB, explicit_none: false, revision: 1 },
      issue_codes: [],
    });
    expect(relationship(r, "mother")).toMatchObject({
      status: "known",
      item: { person_id: bea, fact_id: rB, relative: { slot: "relative_mother", person_id: bea, relationship_id: rB } },
    });
    expect(family(r).ready).toBe(true);
    const data = (await ok("POST", `${c.path}/tasks/${family(r).task_id}/payload`)).fill_job_request.data;
    expect([data["applicant.mother_given_name"], data["applicant.mother_date_of_birth"], data["applicant.father_given_name"]]).toEqual([
      "Bea",
      "1962-03-04",
      "Dan",
    ]);

    // A parent without a recorded sex could be either: chosen as the mother, the father place no longer offers them.
    const uma = await adult("Uma", null, "1963-05-06");
    await ok("POST", `/v0/persons/${uma}/facts/fact_absence`, { kind: "living" });
    const rU = await relate(owner, uma, "parent");
    r = await requirements(c.path);
    expect(slotOf(r, "relative_father")).toMatchObject({
      state: "choose",
      options: [option(rD, "Dan Choice · father"), option(rU, "Uma Choice · parent")],
    });
    await choose("relative_mother", rU);
    r = await requirements(c.path);
    expect(slotOf(r, "relative_mother").state).toBe("chosen");
    expect(slotOf(r, "relative_father")).toMatchObject({ state: "chosen", current: null, options: [option(rD, "Dan Choice · father")] });
    expect(family(r).ready).toBe(true);

    // The chosen row deleted: the choice is stale and the form waits for a new one.
    const row = (await ok("GET", `/v0/persons/${owner}`)).fact_rows.find((x: Json) => x.fact_id === rU);
    expect((await send("DELETE", `/v0/persons/${owner}/facts/relationship/${rU}?expected_revision=${row.revision}`)).status).toBe(204);
    r = await requirements(c.path);
    expect(slotOf(r, "relative_mother")).toMatchObject({ state: "stale", current: { fact_id: rU }, issue_codes: ["selection_stale"] });
    expect(r.issues.find((i: Json) => i.code === "selection_stale")).toMatchObject({
      detail: "relative_mother",
      message: { en: "The chosen mother no longer fits: choose again." },
      fact_ids: [rU],
      fix: { kind: "selection", slot: "relative_mother" },
    });
    expect(relationship(r, "mother")).toMatchObject({
      status: "missing",
      issue_codes: ["selection_stale"],
      item: { relative: { person_id: null } },
    });
    expect(family(r).ready).toBe(false);

    // Cleared, the case chooses again between the two mothers.
    await ok("DELETE", `${c.path}/selections/${pid}/relative_mother/1`);
    expect(slotOf(await requirements(c.path), "relative_mother")).toMatchObject({ state: "choose", current: null });

    // A mother cannot be answered "none": the place still asks for a choice.
    await ok("PUT", `${c.path}/selections/${pid}/relative_mother/1`, { explicit_none: true, expected_revision: 0 });
    r = await requirements(c.path);
    expect(relationship(r, "mother")).toMatchObject({
      status: "invalid",
      issue_codes: ["selection_required"],
      item: { relative: { person_id: null } },
    });
    expect(r.issues.find((i: Json) => i.fix.slot === "relative_mother").message.en).toBe("Choose the mother.");
    expect(family(r).ready).toBe(false);
  });

  // A parent must be born before their child, whichever record holds the link.
  const birthCases: {
    name: string;
    owner: string;
    relative: string | null;
    link: [holder: "owner" | "relative", kind: string];
    issue: boolean;
  }[] = [
    { name: "a parent born after the owner", owner: "1990-01-01", relative: "1995-06-01", link: ["owner", "parent"], issue: true },
    { name: "a parent born on the owner's birthday", owner: "1990-01-01", relative: "1990-01-01", link: ["owner", "parent"], issue: true },
    { name: "a child born before the owner", owner: "1990-01-01", relative: "1985-01-01", link: ["owner", "child"], issue: true },
    {
      name: "a child whose record names the owner as parent, born first",
      owner: "1990-01-01",
      relative: "1985-01-01",
      link: ["relative", "parent"],
      issue: true,
    },
    {
      name: "a parent whose record names the owner as child, born first",
      owner: "1990-01-01",
      relative: "1960-01-01",
      link: ["relative", "child"],
      issue: false,
    },
    { name: "a parent without a birth date", owner: "1990-01-01", relative: null, link: ["owner", "parent"], issue: false },
    { name: "a younger brother", owner: "1990-01-01", relative: "1995-01-01", link: ["owner", "sibling"], issue: false },
  ];
  it.each(birthCases)("birth order: $name", async ({ owner: ownerBorn, relative: relativeBorn, link: [holder, kind], issue }) => {
    const owner = await person("Births", "Owner");
    await ok("POST", `/v0/persons/${owner}/facts/birth_date`, { born_on: ownerBorn });
    const other = await person("Births", "Relative");
    if (relativeBorn) await ok("POST", `/v0/persons/${other}/facts/birth_date`, { born_on: relativeBorn });
    const row = holder === "owner" ? await relate(owner, other, kind) : await relate(other, owner, kind);
    const c = await newCase("tr_visitor_visa", [{ role: "applicant", ordinal: 1, person_id: owner }]);
    const r = await requirements(c.path);
    expect(r.issues.filter((i: Json) => i.code === "relationship_birth_order").map((i: Json) => i.fact_ids)).toEqual(issue ? [[row]] : []);
  });

  it("names a parent born after their child on the relationship, blocks the form, and clears once the date is corrected", async () => {
    const owner = await person("Order", "Owner");
    await ok("POST", `/v0/persons/${owner}/facts/birth_date`, { born_on: "1990-05-01" });
    const mum = await person("Order", "Mum", "female");
    const born = (await ok("POST", `/v0/persons/${mum}/facts/birth_date`, { born_on: "1992-01-01" })).fact_id as string;
    const row = await relate(owner, mum, "parent");
    const c = await newCase("tr_visitor_visa", [{ role: "applicant", ordinal: 1, person_id: owner }]);
    const pid = c.detail.participants[0].participant_id;
    let r = await requirements(c.path);
    const family = r.tasks.find((t: Json) => t.task_key === "family_information");
    expect(r.issues.find((i: Json) => i.code === "relationship_birth_order")).toEqual({
      code: "relationship_birth_order",
      detail: row,
      message: {
        en: "Mum Order is recorded as Owner Order's parent but was not born before them: check both birth dates.",
        zh: "Mum Order被记录为Owner Order的父母，但出生日期并不早于对方：请核对两人的出生日期。",
      },
      task_id: family.task_id,
      fact_ids: [row],
      fix: {
        kind: "fact",
        participant_id: pid,
        fact: "birth",
        fact_type: "birth_date",
        fact_id: born,
        person_id: mum,
        employer_id: null,
        relative: { role: "mother" },
      },
    });
    const mother = r.items.find((e: Json) => e.item.relative?.role === "mother" && e.item.fact_type === "relationship");
    expect(mother.issue_codes).toEqual(["relationship_birth_order"]);
    // The slot itself is settled: only the relationship waits for the dates.
    expect(r.selections.find((x: Json) => x.slot === "relative_mother")).toMatchObject({ state: "chosen", issue_codes: [] });

    const rev = (await ok("GET", `/v0/persons/${mum}`)).fact_rows.find((x: Json) => x.fact_id === born).revision;
    await ok("PUT", `/v0/persons/${mum}/facts/birth_date/${born}`, { born_on: "1962-01-01", expected_revision: rev });
    r = await requirements(c.path);
    expect(r.issues.filter((i: Json) => i.code === "relationship_birth_order")).toEqual([]);
    expect(r.items.find((e: Json) => e.item.relative?.role === "mother" && e.item.fact_type === "relationship").issue_codes).toEqual([]);
    // The issue held the family form back: it blocks one thing less now.
    expect(r.tasks.find((t: Json) => t.task_key === "family_information").blocking).toBe(family.blocking - 1);
  });
});
