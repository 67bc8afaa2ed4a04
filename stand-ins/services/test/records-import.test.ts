// The records import reader: small fixtures of each file kind, the refusals, and that a saved
// value is never overwritten. Through HTTP.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "@cantoo/pdf-lib";
import ExcelJS from "exceljs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { zipArchive } from "../src/tovane/workbook.ts";
import { startHarness, tovaneCalls, type Harness } from "./harness.ts";

let h: Harness;
let token: string;
const { get } = tovaneCalls(
  () => h,
  () => token,
);
const post = (path: string, body: unknown) => h.tovane(path, token, { method: "POST", body });

beforeAll(async () => {
  h = await startHarness();
  token = await h.tovaneToken();
});
afterAll(() => h.stop());

type Json = Record<string, any>;
const file = (name: string, media_type: string, bytes: Buffer | Uint8Array) => ({
  name,
  media_type,
  data_base64: Buffer.from(bytes).toString("base64"),
});
const text = (name: string, body: string, type = "text/plain") => file(name, type, Buffer.from(body, "utf8"));

const XLSX = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
const DOCX = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

/** A minimal Word document with one paragraph per line. */
function docx(lines: string[]): Buffer {
  const esc = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;");
  const xml = (s: string) => Buffer.from(`<?xml version="1.0" encoding="UTF-8" standalone="yes"?>${s}`, "utf8");
  return zipArchive(
    [
      {
        name: "[Content_Types].xml",
        data: xml(
          '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
        ),
      },
      {
        name: "_rels/.rels",
        data: xml(
          '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>',
        ),
      },
      {
        name: "word/document.xml",
        data: xml(
          `<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>${lines.map((l) => `<w:p><w:r><w:t xml:space="preserve">${esc(l)}</w:t></w:r></w:p>`).join("")}</w:body></w:document>`,
        ),
      },
    ],
    Date.UTC(2026, 0, 1),
  );
}

async function xlsx(rows: string[][]): Promise<Buffer> {
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet("Client");
  for (const r of rows) ws.addRow(r);
  return Buffer.from(await wb.xlsx.writeBuffer());
}

async function pdf(lines: string[], fields: Record<string, string> = {}): Promise<Buffer> {
  const doc = await PDFDocument.create();
  const page = doc.addPage([612, 792]);
  const font = await doc.embedFont(StandardFonts.Helvetica);
  lines.forEach((l, i) => page.drawText(l, { x: 60, y: 720 - i * 40, size: 22, font }));
  const form = doc.getForm();
  for (const [name, value] of Object.entries(fields)) form.createTextField(name).setText(value);
  return Buffer.from(await doc.save());
}

/** A picture of the lines, drawn as a PDF and rendered by poppler. */
async function png(lines: string[]): Promise<Buffer> {
  const dir = mkdtempSync(join(tmpdir(), "ocr-"));
  try {
    writeFileSync(join(dir, "page.pdf"), await pdf(lines));
    execFileSync("pdftoppm", ["-png", "-r", "150", "-singlefile", join(dir, "page.pdf"), join(dir, "page")]);
    return readFileSync(join(dir, "page.png"));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const facts = (reply: Json) => reply.facts.map((f: Json) => [f.action, f.fact_type, f.fields]);
const personCount = async () => (await get("/v0/persons?limit=50")).body.persons.length;

describe("reading each kind of file", () => {
  it.each([
    [
      "plain text",
      async () =>
        text(
          "notes.txt",
          "Family name: Okonkwo\nGiven name: Chidi\nDate of birth: 12 March 1985\nCitizenship: Nigeria\nEmail: chidi@example.com",
        ),
    ],
    [
      "markdown",
      async () =>
        text(
          "notes.md",
          "# Client\n- **Name:** Chidi Okonkwo\n- **Date of birth:** 1985/3/12\n- Nationality: Nigeria\n- E-mail: chidi@example.com",
          "text/markdown",
        ),
    ],
    [
      "a Word document",
      async () =>
        file(
          "client.docx",
          DOCX,
          docx([
            "Intake notes",
            "Surname: Okonkwo",
            "First name: Chidi",
            "DOB: 1985-03-12",
            "Citizenship: Nigeria",
            "Email: chidi@example.com",
          ]),
        ),
    ],
    [
      "a spreadsheet",
      async () =>
        file(
          "client.xlsx",
          XLSX,
          await xlsx([
            ["Family name", "Okonkwo"],
            ["Given names", "Chidi"],
            ["Date of birth", "1985-03-12"],
            ["Nationality", "Nigeria"],
            ["Email", "chidi@example.com"],
          ]),
        ),
    ],
    [
      "a PDF's form fields and text",
      async () =>
        file(
          "client.pdf",
          "application/pdf",
          await pdf(["Citizenship: Nigeria", "Email: chidi@example.com"], {
            "Family name": "Okonkwo",
            "Given name": "Chidi",
            "Date of birth": "1985-03-12",
          }),
        ),
    ],
    [
      "a picture",
      async () =>
        file(
          "scan.png",
          "image/png",
          await png([
            "Family name: Okonkwo",
            "Given name: Chidi",
            "Date of birth: 1985-03-12",
            "Citizenship: Nigeria",
            "Email: chidi@example.com",
          ]),
        ),
    ],
  ])(
    "reads %s into a new person",
    async (_kind, make) => {
      const r = await post("/v0/persons/import", { files: [await make()], confirm_target: true });
      expect(r.status, r.text).toBe(201);
      expect(r.body.target).toMatchObject({ kind: "person", name: "Chidi Okonkwo", created: true });
      expect(facts(r.body)).toEqual([
        ["added", "name", { family_name: "Okonkwo", given_name: "Chidi" }],
        ["added", "birth_date", { born_on: "1985-03-12" }],
        ["added", "citizenship", { country: "Nigeria" }],
        ["added", "contact_method", { method_kind: "email", value: "chidi@example.com" }],
      ]);
      const bundle = (await get(`/v0/persons/${r.body.target.id}`)).body;
      expect(new Set(bundle.fact_rows.map((f: Json) => f.source))).toEqual(new Set(["ai_import"]));
      expect(r.body.not_found).toEqual(["person_sex", "marital_status", "travel_document", "residence", "person_uci"]);
    },
    30_000,
  );

  it("reads Chinese labels, a month and year, and a passport of the citizenship's country", async () => {
    const r = await post("/v0/persons/import", { text: "姓名：王芳\n出生日期：1992年5月\n国籍：China\n护照号码：E 1234 5678" });
    expect(r.status, r.text).toBe(201);
    expect(facts(r.body)).toEqual([
      ["added", "name", { family_name: "王", given_name: "芳" }],
      ["added", "birth_date", { born_on: "1992-05-01" }],
      ["added", "citizenship", { country: "China" }],
      ["skipped", "travel_document", { document_kind: "passport", number: "E12345678", country: "China" }],
    ]);
    expect(r.body.facts[1].assumed_day).toEqual(["born_on"]);
    expect(r.body.facts[3].reason.en).toContain("Expires on");
  });
});

describe("saving into an existing record", () => {
  it("never overwrites a saved value, fills empty ones and adds new rows", async () => {
    const id = (await post("/v0/persons", { family_name: "Keep", given_name: "Saved" })).body.person_id;
    await post(`/v0/persons/${id}/facts/birth_date`, { born_on: "1970-01-01" });
    const r = await post(`/v0/persons/${id}/import`, {
      text: "Name: Saved Keep\nDate of birth: 1971-02-02\nPlace of birth: Lagos\nCountry of birth: Nigeria\nPassport number: A1234567\nPassport expiry: 2031-05-05\nNationality: Nigeria",
    });
    expect(r.status, r.text).toBe(200);
    expect(r.body.facts.map((f: Json) => [f.action, f.fact_type, f.changed_fields ?? null])).toEqual([
      ["unchanged", "name", null],
      ["kept_existing", "birth_date", ["born_on"]],
      ["added", "travel_document", null],
      ["added", "citizenship", null],
    ]);
    const birth = (await get(`/v0/persons/${id}`)).body.fact_rows.find((f: Json) => f.fact_type === "birth_date");
    expect(birth.fields).toMatchObject({ born_on: "1970-01-01", birth_city: null, birth_country: null });
  });

  it("refuses documents about someone else unless confirmed", async () => {
    const id = (await post("/v0/persons", { family_name: "Right", given_name: "Person" })).body.person_id;
    const body = { text: "Name: Wrong Person\nCitizenship: Peru" };
    const r = await post(`/v0/persons/${id}/import`, body);
    expect([r.status, r.body.error.code, r.body.error.details.extracted_name]).toEqual([409, "target_mismatch", "Wrong Person"]);
    expect((await get(`/v0/persons/${id}`)).body.fact_rows).toHaveLength(1);
    const confirmed = await post(`/v0/persons/${id}/import`, { ...body, confirm_target: true });
    expect(facts(confirmed.body)).toEqual([
      ["kept_existing", "name", { family_name: "Person", given_name: "Wrong" }],
      ["added", "citizenship", { country: "Peru" }],
    ]);
  });
});

describe("refusals", () => {
  it.each([
    ["someone already on file", "/v0/persons/import", { text: "Name: Wei Zhang\nDate of birth: 1988-03-14" }, 409, "target_exists"],
    ["no name for a new person", "/v0/persons/import", { text: "Date of birth: 1988-03-14" }, 422, "nothing_extracted"],
    ["nothing at all", "/v0/persons/import", { text: "Hello there, see you soon." }, 422, "nothing_extracted"],
    [
      "a file kind that cannot be read",
      "/v0/persons/import",
      { files: [text("a.exe", "MZ", "application/x-msdownload")] },
      415,
      "unsupported_file_type",
    ],
    [
      "eleven files",
      "/v0/persons/import",
      { files: Array.from({ length: 11 }, (_, i) => text(`${i}.txt`, "Name: A B")) },
      413,
      "payload_too_large",
    ],
    ["an unknown record", "/v0/persons/pers_nope/import", { text: "Name: A B" }, 404, "not_found"],
  ])("refuses %s and saves nothing", async (_name, path, body, status, code) => {
    const before = await personCount();
    const r = await post(path, body);
    expect([r.status, r.body.error.code]).toEqual([status, code]);
    expect(await personCount()).toBe(before);
  });

  it("names the matches of an existing person and the reason of nothing extracted", async () => {
    const exists = await post("/v0/persons/import", { text: "Name: Wei Zhang\nDate of birth: 1988-03-14" });
    expect(exists.body.error.details).toEqual({
      extracted_name: "Wei Zhang",
      matches: [{ id: expect.stringMatching(/^pers_/), name: "Wei Zhang", born_on: "1988-03-14", representative_id: null }],
    });
    expect((await post("/v0/persons/import", { text: "Date of birth: 1988-03-14" })).body.error.details.reason).toBe("no_name");
  });

  it("hands this service's workbooks and the forms of a template to a case's Import, naming their cases", async () => {
    const c = (await get("/v0/applications")).body.applications[0];
    const res = await fetch(`${h.services.urls.tovane}/v0/applications/${c.id}/export?format=xlsx&mode=populated&language=en`, {
      headers: { Authorization: `Bearer ${token}`, "X-DV-Client-Version": "0.1.8" },
    });
    const book = Buffer.from(await res.arrayBuffer());
    const form = await pdf([], { "applicant.family_name": "Zhang", "case.purpose_of_visit": "tourism" });
    const both = await post("/v0/persons/import", {
      files: [file("case.xlsx", XLSX, book), file("visa.pdf", "application/pdf", form), text("notes.txt", "Name: A B")],
    });
    expect([both.status, both.body.error.code]).toEqual([422, "quillet_workbook"]);
    expect(both.body.error.details.files).toEqual([
      { file: "case.xlsx", kind: "quillet_workbook", template_ids: [c.template_id], application_ids: [c.id] },
      {
        file: "visa.pdf",
        kind: "supported_form",
        template_ids: ["tr_visitor_visa"],
        form_id: "tr-visitor-application",
        form_name: { en: "Visitor visa application", zh: "访客签证申请表" },
      },
    ]);
    const formOnly = await post("/v0/persons/import", { files: [file("visa.pdf", "application/pdf", form)] });
    expect(formOnly.body.error.code).toBe("supported_form");
  });
});

describe("employers and representatives", () => {
  it("reads a company from a spreadsheet, with its address in parts", async () => {
    const sheet = await xlsx([
      ["Company name", "Bluewater Kayaks Ltd."],
      ["Business number", "555666777"],
      ["Address", "12 Wharf Street, Victoria, BC V8W 1T1, Canada"],
      ["Number of employees", "14"],
    ]);
    const r = await post("/v0/employers/import", { files: [file("company.xlsx", XLSX, sheet)] });
    expect(r.status, r.text).toBe(201);
    expect(facts(r.body)).toEqual([
      ["added", "employer_profile", { legal_name: "Bluewater Kayaks Ltd.", cra_business_number: "555666777", employee_count: 14 }],
      [
        "added",
        "employer_address",
        {
          address_kind: "business",
          street_number: "12",
          street_name: "Wharf Street",
          region: "BC",
          post_code: "V8W 1T1",
          country: "Canada",
          locality: "Victoria",
        },
      ],
    ]);
  });

  it("makes a new representative with the licence it reads, and never reads the organization", async () => {
    const r = await post("/v0/representatives/import", {
      text: "Name: Ines Varga\nMembership number: R999001\nEmail: ines@example.com\nOrganization: Varga Law",
    });
    expect(r.status, r.text).toBe(201);
    expect(r.body.target).toMatchObject({
      kind: "representative",
      id: expect.stringMatching(/^rep_/),
      person_id: expect.stringMatching(/^pers_/),
      created: true,
      name: "Ines Varga",
    });
    expect(r.body.not_read).toEqual(["organization", "office_address"]);
    const reps = (await get("/v0/representatives")).body.representatives;
    expect(reps.find((x: Json) => x.id === r.body.target.id)).toMatchObject({
      person_id: r.body.target.person_id,
      licence_fact_id: expect.any(String),
    });
  });
});
