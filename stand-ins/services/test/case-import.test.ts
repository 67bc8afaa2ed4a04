// Reading workbooks and PDF forms back into a case, through HTTP.
import { PDFDocument } from "@cantoo/pdf-lib";
import ExcelJS from "exceljs";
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

async function download(path: string): Promise<Buffer> {
  const res = await fetch(h.services.urls.tovane + path, { headers: { Authorization: `Bearer ${token}`, "X-DV-Client-Version": "0.1.8" } });
  expect(res.status).toBe(200);
  return Buffer.from(await res.arrayBuffer());
}

async function upload(path: string, bytes: Buffer | Uint8Array, type: string, fileName = "file") {
  const res = await fetch(h.services.urls.tovane + path, {
    method: "POST",
    headers: {
      Authorization: `Bearer ${token}`,
      "X-DV-Client-Version": "0.1.8",
      "Content-Type": type,
      "X-Filename": encodeURIComponent(fileName),
    },
    body: new Uint8Array(bytes),
  });
  return { status: res.status, body: (await res.json()) as Json };
}

const XLSX = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

/** Sets the value cell of the rows whose label is given, in the named sheet. */
async function edit(book: Buffer, sheet: string, values: Record<string, string>): Promise<Buffer> {
  const wb = new ExcelJS.Workbook();
  await wb.xlsx.load(book as unknown as ArrayBuffer);
  const ws = wb.getWorksheet(sheet)!;
  const left = new Set(Object.keys(values));
  ws.eachRow((row) => {
    const label = String(row.getCell(1).value ?? "");
    if (label in values) {
      row.getCell(2).value = values[label]!;
      left.delete(label);
    }
  });
  expect([...left]).toEqual([]);
  return Buffer.from(await wb.xlsx.writeBuffer());
}

async function visitCase() {
  const person = (await ok("POST", "/v0/persons", { family_name: "Round", given_name: "Trip" })).person_id;
  await ok("POST", `/v0/persons/${person}/facts/birth_date`, { born_on: "1980-02-03", birth_country: "Chile" });
  const c = await ok("POST", "/v0/applications", {
    template_id: "tr_visitor_visa",
    participants: [{ role: "applicant", ordinal: 1, person_id: person }],
  });
  return { id: c.id as string, path: `/v0/applications/${c.id}`, person, participant: c.participants[0].participant_id as string };
}

describe("workbook round trip", () => {
  it("plans nothing for an unchanged export, and exactly the edits of an edited one; applying writes them once", async () => {
    const c = await visitCase();
    const book = await download(`${c.path}/export?format=xlsx&mode=populated&language=en`);
    const unchanged = await upload(`${c.path}/import/plan`, book, XLSX, "Round trip.xlsx");
    expect(unchanged.status).toBe(200);
    expect(unchanged.body).toMatchObject({
      source: { kind: "quillet_workbook", file_name: "Round trip.xlsx" },
      summary: { roles_matched: 1, roles_to_create: 0, facts_to_add: 0, facts_to_update: 0, inputs_to_update: 0, blocking_issues: 0 },
      fact_changes: [],
      input_changes: [],
    });

    let edited = await edit(book, "Principal applicant", {
      "Name: Given names": "Trip Again",
      "Citizenship: Country": "Chile",
      "Ever refused a visa or permit, or refused entry?": "No",
    });
    edited = await edit(edited, "Case", {
      "Purpose of the visit": "Tourism",
      "Who you will visit (name, relationship, address)": "Not applicable",
    });
    const plan = (await upload(`${c.path}/import/plan`, edited, XLSX)).body;
    expect(plan.summary).toMatchObject({ roles_matched: 1, facts_to_add: 1, facts_to_update: 1, inputs_to_update: 3, blocking_issues: 0 });
    expect(plan.fact_changes).toEqual([
      expect.objectContaining({
        action: "update",
        fact_type: "name",
        person_ref: "applicant:1",
        fields: { given_name: "Trip Again" },
        previous_fields: { given_name: "Trip" },
        changed_fields: ["given_name"],
        expected_revision: 1,
      }),
      expect.objectContaining({ action: "add", fact_type: "citizenship", person_id: c.person, fields: { country: "Chile" } }),
    ]);
    expect(plan.input_changes.map((x: Json) => [x.participant_id, x.ref, x.value])).toEqual([
      ["application", "purpose_of_visit", "tourism"],
      ["application", "host_in_canada", { status: "none" }],
      [c.participant, "bg_refused", "no"],
    ]);

    const key = "7e1d4c2a-1111-4a55-9b1e-2b4c8d8a1e01";
    const applied = await send("POST", `${c.path}/import/apply`, plan, { "Idempotency-Key": key });
    expect(applied.status).toBe(200);
    expect(applied.body.applied).toEqual({ participants_added: 0, facts_added: 1, facts_updated: 1, inputs_updated: 3 });
    const replay = await send("POST", `${c.path}/import/apply`, plan, { "Idempotency-Key": key });
    expect([replay.status, replay.headers.get("idempotent-replayed")]).toEqual([200, "true"]);
    const person = await ok("GET", `/v0/persons/${c.person}`);
    expect(person.given_name.value).toBe("Trip Again");
    expect(person.fact_rows.filter((r: Json) => r.fact_type === "citizenship")).toHaveLength(1);

    // The same plan once more, under a new key: the name row moved on, so nothing at all is written.
    const before = await ok("GET", c.path);
    const stale = await send("POST", `${c.path}/import/apply`, plan, { "Idempotency-Key": "7e1d4c2a-2222-4a55-9b1e-2b4c8d8a1e01" });
    expect([stale.status, stale.body.error.code]).toEqual([409, "stale_revision"]);
    expect(await ok("GET", c.path)).toEqual(before);
    expect((await ok("GET", `/v0/persons/${c.person}`)).fact_rows).toEqual(person.fact_rows);

    const after = (await upload(`${c.path}/import/plan`, edited, XLSX)).body;
    expect([after.fact_changes, after.input_changes]).toEqual([[], []]);
  });

  it("reads a template's filled questionnaire into a case, creating the person for an empty role", async () => {
    const c = await ok("POST", "/v0/applications", { template_id: "tr_visitor_visa", participants: [] });
    const blank = await download(`/v0/templates/tr_visitor_visa/export?format=xlsx&language=en`);
    const filled = await edit(blank, "Principal applicant", {
      "Name: Family name": "Nuevo",
      "Name: Given names": "Nina",
      "Date and place of birth: Date of birth": "1991-07-08",
    });
    const plan = (await upload(`/v0/applications/${c.id}/import/plan`, filled, XLSX)).body;
    expect(plan.role_bindings).toEqual([
      expect.objectContaining({
        person_ref: "applicant:1",
        action: "create",
        family_name: "Nuevo",
        given_name: "Nina",
        person_name: "Nina Nuevo",
      }),
    ]);
    const applied = await ok("POST", `/v0/applications/${c.id}/import/apply`, plan);
    expect(applied.applied).toMatchObject({ participants_added: 1, facts_added: 2 });
    const applicant = applied.application.participants[0];
    expect(applicant).toMatchObject({ role: "applicant", ordinal: 1, display_name: "Nina Nuevo" });
    expect((await ok("GET", `/v0/persons/${applicant.person_id}`)).date_of_birth.value).toBe("1991-07-08");
  });

  it("reads another case's export as new rows for this case's people, with a warning", async () => {
    const a = await visitCase();
    const b = await visitCase();
    const book = await download(`${a.path}/export?format=xlsx&mode=populated&language=en`);
    const edited = await edit(book, "Principal applicant", {
      "Passport: Document number": "Z7654321",
      "Passport: Issued by": "Chile",
      "Passport: Expires on": "2033-03-03",
    });
    const plan = (await upload(`${b.path}/import/plan`, edited, XLSX)).body;
    expect(plan.issues).toEqual([expect.objectContaining({ code: "other_application", severity: "warning" })]);
    expect(plan.fact_changes).toEqual([
      expect.objectContaining({
        action: "add",
        fact_type: "travel_document",
        person_id: b.person,
        fields: { document_kind: "passport", number: "Z7654321", country: "Chile", expires_on: "2033-03-03" },
      }),
    ]);
  });

  it("marks a value the service would refuse as a blocking issue, and refuses to apply it", async () => {
    const c = await visitCase();
    const book = await download(`${c.path}/export?format=xlsx&mode=populated&language=en`);
    const plan = (
      await upload(
        `${c.path}/import/plan`,
        await edit(book, "Principal applicant", { "Date and place of birth: Date of birth": "1980-13-45" }),
        XLSX,
      )
    ).body;
    expect(plan.summary.blocking_issues).toBe(1);
    expect(plan.issues[0]).toMatchObject({
      code: "value_invalid",
      severity: "error",
      sheet: "Principal applicant",
      field: "birth_date.born_on",
    });
    const r = await send("POST", `${c.path}/import/apply`, plan);
    expect([r.status, r.body.error.code]).toEqual([422, "input_invalid"]);
    const skipped = await ok("POST", `${c.path}/import/apply`, { ...plan, skip_change_ids: [plan.fact_changes[0].change_id] });
    expect(skipped.applied.facts_updated).toBe(0);
  });
});

async function formPdf(fields: Record<string, string>, { encrypt = false } = {}): Promise<Buffer> {
  const doc = await PDFDocument.create();
  doc.addPage();
  const form = doc.getForm();
  for (const [name, value] of Object.entries(fields)) form.createTextField(name).setText(value);
  if (encrypt) doc.context.trailerInfo.Encrypt = doc.context.obj({ Filter: "Standard", V: 2 });
  return Buffer.from(await doc.save());
}

describe("filled PDF forms", () => {
  it("reads the boxes of a form of the case type into fact and answer changes", async () => {
    const c = await visitCase();
    const pdf = await formPdf({
      "applicant.family_name": "Round",
      "applicant.given_name": "Tripp",
      "applicant.citizenship": "Peru",
      "case.purpose_of_visit": "business",
      "case.funds_available": "5000",
      "applicant.unknown_box": "x",
    });
    const plan = (await upload(`${c.path}/import/plan`, pdf, "application/pdf", "imm.pdf")).body;
    expect(plan.source).toEqual({
      kind: "supported_form",
      form_id: "tr-visitor-application",
      form_name: { en: "Visitor visa application", zh: "访客签证申请表" },
      file_name: "imm.pdf",
    });
    expect(plan.fact_changes.map((f: Json) => [f.action, f.fact_type, f.fields])).toEqual([
      ["update", "name", { given_name: "Tripp" }],
      ["add", "citizenship", { country: "Peru" }],
    ]);
    expect(plan.input_changes.map((x: Json) => [x.ref, x.value])).toEqual([
      ["purpose_of_visit", "business"],
      ["funds_available", "5000"],
    ]);
  });

  it("reads a form just generated from the case as no change", async () => {
    const lmia = (await ok("GET", "/v0/applications")).applications.find((a: Json) => a.template_id === "lmia_high_wage");
    const path = `/v0/applications/${lmia.id}`;
    const task = (await ok("GET", `${path}/requirements`)).tasks.find((t: Json) => t.task_key === "lmia_application");
    const payload = await ok("POST", `${path}/tasks/${task.task_id}/payload`);
    // The stored wage is "36.50"; the form prints it as a number.
    expect(payload.fill_job_request.data["case.wage_hourly"]).toBe(36.5);
    const session = await h.login();
    const morvex = await h.appToken(session.access_token, "morvex");
    const headers = { Authorization: `Bearer ${morvex}`, "Content-Type": "application/json", "Idempotency-Key": "generated-1" };
    const mx = (p: string, init: RequestInit = {}) => fetch(h.services.urls.morvex + p, { ...init, headers });
    const job = await (
      await mx("/api/v1/fill-jobs?wait_ms=2000", {
        method: "POST",
        body: JSON.stringify({ ...payload.fill_job_request, idempotency_key: "generated-1", allow_incomplete: true }),
      })
    ).json();
    const pdf = Buffer.from(await (await mx(`/api/v1/fill-jobs/${job.job_id}/result`)).arrayBuffer());

    const plan = (await upload(`${path}/import/plan`, pdf, "application/pdf", "generated.pdf")).body;
    expect([plan.fact_changes, plan.input_changes]).toEqual([[], []]);
    expect(plan.summary).toMatchObject({ facts_to_add: 0, facts_to_update: 0, inputs_to_update: 0 });
  });

  it("asks whose form it is when nobody takes the principal's role, and reads it as the chosen person's", async () => {
    const spouse = (await ok("POST", "/v0/persons", { family_name: "Spouse", given_name: "Only" })).person_id;
    const c = await ok("POST", "/v0/applications", {
      template_id: "tr_visitor_visa",
      participants: [{ role: "spouse", ordinal: 1, person_id: spouse }],
    });
    const pdf = await formPdf({ "applicant.family_name": "Spouse", "applicant.given_name": "Only Given" });
    const asked = await upload(`/v0/applications/${c.id}/import/plan`, pdf, "application/pdf");
    expect([asked.status, asked.body.error.code]).toEqual([409, "subject_required"]);
    expect(asked.body.error.details).toMatchObject({
      form: { form_id: "tr-visitor-application" },
      candidates: [{ role: "spouse", ordinal: 1, person_id: spouse, name: "Only Spouse" }],
    });
    const plan = (await upload(`/v0/applications/${c.id}/import/plan?subject=spouse:1`, pdf, "application/pdf")).body;
    expect(plan.fact_changes).toEqual([
      expect.objectContaining({ person_ref: "spouse:1", fact_type: "name", fields: { given_name: "Only Given" } }),
    ]);
  });
});

describe("refused uploads", () => {
  let c: Awaited<ReturnType<typeof visitCase>>;
  beforeAll(async () => {
    c = await visitCase();
  });

  it.each([
    [
      "a workbook that is not ours",
      async () => {
        const wb = new ExcelJS.Workbook();
        wb.addWorksheet("Sheet1").addRow(["Name", "Value"]);
        return Buffer.from(await wb.xlsx.writeBuffer());
      },
      XLSX,
      422,
      "not_quillet_workbook",
    ],
    ["a zip that is no workbook", async () => Buffer.from("PK\u0003\u0004 not really a zip"), XLSX, 422, "not_quillet_workbook"],
    [
      "a workbook of another case type",
      async () => download(`/v0/templates/lmia_high_wage/export?format=xlsx&language=en`),
      XLSX,
      409,
      "template_mismatch",
    ],
    ["a text file", async () => Buffer.from("Name: Someone"), "text/plain", 415, "unsupported_file_type"],
    [
      "a truncated PDF",
      async () => (await formPdf({ "applicant.family_name": "X" })).subarray(0, 300),
      "application/pdf",
      422,
      "not_supported_form",
    ],
    [
      "an encrypted PDF",
      async () => formPdf({ "applicant.family_name": "X" }, { encrypt: true }),
      "application/pdf",
      422,
      "not_supported_form",
    ],
    ["a PDF form of no template", async () => formPdf({ "something.else": "X" }), "application/pdf", 422, "not_supported_form"],
    [
      "a PDF form of another case type",
      async () => formPdf({ "case.job_noc": "12345", "case.vacancies": "1" }),
      "application/pdf",
      409,
      "template_mismatch",
    ],
    ["a 20 MB upload", async () => Buffer.alloc(20 * 1024 * 1024, 0x50), XLSX, 413, "payload_too_large"],
  ])("refuses %s", async (_name, make, type, status, code) => {
    const before = [await get(c.path), await get(`/v0/persons/${c.person}`)].map((r) => r.text);
    const r = await upload(`${c.path}/import/plan`, await make(), type);
    expect([r.status, r.body.error.code]).toEqual([status, code]);
    expect([await get(c.path), await get(`/v0/persons/${c.person}`)].map((x) => x.text)).toEqual(before);
  });

  it("answers 404 to a plan for an unknown case or an unknown role in the plan", async () => {
    expect(
      (await upload(`/v0/applications/app_nope/import/plan`, await download(`${c.path}/export?format=xlsx&mode=blank&language=en`), XLSX))
        .status,
    ).toBe(404);
    const r = await send("POST", `${c.path}/import/apply`, {
      role_bindings: [{ person_ref: "pilot:1", action: "create" }],
      fact_changes: [],
      input_changes: [],
    });
    expect([r.status, r.body.error.code]).toEqual([404, "not_found"]);
  });
});
