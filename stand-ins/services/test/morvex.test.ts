import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PDFCheckBox, PDFDocument, PDFDropdown, PDFRadioGroup, PDFTextField } from "@cantoo/pdf-lib";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { FORMS } from "../src/tovane/catalog.ts";
import { startHarness, type Answer, type Harness } from "./harness.ts";

let h: Harness;
let token: string;
beforeAll(async () => {
  h = await startHarness();
  token = await h.appToken((await h.login()).access_token, "morvex");
});
afterAll(() => h.stop());
afterEach(async () => {
  await h.control("/morvex/scenarios", { method: "DELETE" });
  await h.control("/faults", { method: "DELETE" });
});

const FORM = "tr-visitor-application";

async function mx(path: string, init: { method?: string; body?: unknown; headers?: Record<string, string>; auth?: string | null } = {}) {
  const headers: Record<string, string> = { ...init.headers };
  if (init.auth !== null) headers.Authorization = `Bearer ${init.auth ?? token}`;
  if (init.body !== undefined) headers["Content-Type"] = "application/json";
  const res = await fetch(h.services.urls.morvex + path, {
    method: init.method ?? (init.body === undefined ? "GET" : "POST"),
    headers,
    body: init.body === undefined ? undefined : JSON.stringify(init.body),
  });
  const bytes = Buffer.from(await res.arrayBuffer());
  let body: any;
  try {
    body = JSON.parse(bytes.toString("utf8"));
  } catch {
    body = undefined;
  }
  return { status: res.status, headers: res.headers, bytes, body };
}

let keys = 0;
const submit = (request: Record<string, unknown>, options: { wait?: boolean; key?: string } = {}) => {
  const key = options.key ?? `key-${++keys}`;
  return mx(`/api/v1/fill-jobs${options.wait === false ? "" : "?wait_ms=2000"}`, {
    body: { idempotency_key: key, allow_incomplete: false, ...request },
    headers: { "Idempotency-Key": key },
  });
};

interface Field {
  path: string;
  type: string;
  options?: string[];
  pdf: { kind: string };
}

let schema: { resolved_revision: { revision_id: string; schema_version: string }; fields: Field[]; required: string[] };
let data: Record<string, string>;
const fieldOf = (kind: string) => schema.fields.find((f) => f.pdf.kind === kind)!;

beforeAll(async () => {
  schema = (await mx(`/api/v1/forms/${FORM}/schema`)).body;
  const [radio, dropdown, checkbox] = [fieldOf("radio"), fieldOf("dropdown"), fieldOf("checkbox")];
  data = {
    "applicant.family_name": "Okafor",
    "applicant.given_name": "Renée",
    "applicant.date_of_birth": "1984-06-02",
    [radio.path]: radio.options![1]!,
    [dropdown.path]: dropdown.options![2]!,
    [checkbox.path]: "yes",
  };
});

const request = (extra: Record<string, unknown> = {}) => ({
  form_id: FORM,
  revision_id: schema.resolved_revision.revision_id,
  schema_version: schema.resolved_revision.schema_version,
  data,
  ...extra,
});

describe("forms", () => {
  it("serves a schema for every form the case templates name, with the templates' revision", async () => {
    for (const form of FORMS) {
      const answer = await mx(`/api/v1/forms/${encodeURIComponent(form.form_id)}/schema`);
      expect(answer.status, form.form_id).toBe(200);
      expect(answer.body.resolved_revision).toEqual({ revision_id: form.revision_id, schema_version: form.schema_version });
      expect(answer.body.fields.map((f: Field) => f.path)).toEqual(form.fields.map((f) => f.path));
    }
    expect(new Set(schema.fields.map((f) => f.pdf.kind))).toEqual(new Set(["text", "checkbox", "radio", "dropdown"]));
    expect(schema.required).toContain("applicant.family_name");
  });

  it("answers 404 for an unknown form or schema version, and 401 without a token of its audience", async () => {
    expect((await mx("/api/v1/forms/no-such-form/schema")).body.code).toBe("form_not_found");
    expect((await mx(`/api/v1/forms/${FORM}/schema?version=1999.1`)).status).toBe(404);
    expect((await mx(`/api/v1/forms/${FORM}/schema`, { auth: null })).status).toBe(401);
    const tovane = await h.tovaneToken();
    expect((await mx(`/api/v1/forms/${FORM}/schema`, { auth: tovane })).status).toBe(401);
  });
});

describe("validation", () => {
  const cases: [string, Record<string, unknown>, { errors?: { code: string; path: string }[]; missing?: string[] }][] = [
    ["good data", {}, {}],
    ["an unknown box", { "applicant.shoe_size": "44" }, { errors: [{ code: "unknown_field", path: "applicant.shoe_size" }] }],
    [
      "a text too long",
      { "applicant.family_name": "x".repeat(101) },
      { errors: [{ code: "value_too_long", path: "applicant.family_name" }] },
    ],
    [
      "an impossible date",
      { "applicant.date_of_birth": "1984-02-30" },
      { errors: [{ code: "date_invalid", path: "applicant.date_of_birth" }] },
    ],
    ["a choice not offered", { "applicant.sex": "unknown" }, { errors: [{ code: "domain_invalid", path: "applicant.sex" }] }],
    [
      "characters the form cannot print",
      { "applicant.given_name": "芮妮" },
      { errors: [{ code: "invalid_printed_characters", path: "applicant.given_name" }] },
    ],
    ["a required box left out", { "applicant.family_name": undefined }, { missing: ["applicant.family_name"] }],
  ];
  it.each(cases)("%s", async (_name, change, expected) => {
    const body = { ...data, ...change };
    for (const [k, v] of Object.entries(change)) if (v === undefined) delete body[k];
    const answer = await mx(`/api/v1/forms/${FORM}/validate`, {
      body: { schema_version: schema.resolved_revision.schema_version, data: body, resolve_choices: [] },
    });
    expect(answer.status).toBe(200);
    const v = answer.body;
    expect(v.errors).toEqual(expected.errors ?? []);
    expect(v.missing_fields).toEqual(expected.missing ?? []);
    expect(v.valid_for_complete_fill).toBe(!expected.errors && !expected.missing);
    expect(v.resolved_revision).toEqual(schema.resolved_revision);
    expect(v.validation_id).toMatch(/^val_/);
    expect(v.data_hash).toMatch(/^[0-9a-f]{64}$/);
    for (const e of expected.errors ?? []) {
      expect(v.assessment.issues).toContainEqual({ code: e.code, disposition: "blocking", paths: [e.path] });
    }
  });

  it("refuses data made for another schema version", async () => {
    const answer = await mx(`/api/v1/forms/${FORM}/validate`, { body: { schema_version: "1999.1", data } });
    expect([answer.status, answer.body.code]).toEqual([409, "schema_version_mismatch"]);
  });
});

async function readBack(bytes: Buffer) {
  const doc = await PDFDocument.load(bytes);
  const values: Record<string, string | boolean | undefined> = {};
  for (const field of doc.getForm().getFields()) {
    const name = field.getName();
    if (field instanceof PDFTextField) values[name] = field.getText();
    else if (field instanceof PDFCheckBox) values[name] = field.isChecked();
    else if (field instanceof PDFRadioGroup) values[name] = field.getSelected();
    else if (field instanceof PDFDropdown) values[name] = field.getSelected()[0];
  }
  return { pages: doc.getPageCount(), fields: doc.getForm().getFields().length, values };
}

describe("fill jobs", () => {
  it("goes from queued to a verified PDF holding every value, which poppler renders", async () => {
    const submitted = await submit(request(), { wait: false });
    expect(submitted.status).toBe(200);
    expect(submitted.body).toMatchObject({ status: "queued", error_code: null, recovery: null });
    const job = submitted.body.job_id;
    expect((await mx(`/api/v1/fill-jobs/${job}`)).body.status).toBe("succeeded");

    const result = await mx(`/api/v1/fill-jobs/${job}/result`, { headers: { Accept: "application/pdf" } });
    expect(result.headers.get("content-type")).toBe("application/pdf");
    expect(result.bytes.subarray(0, 5).toString()).toBe("%PDF-");
    expect(result.headers.get("x-content-sha256")).toBe(createHash("sha256").update(result.bytes).digest("hex"));
    const back = await readBack(result.bytes);
    expect(back.pages).toBeGreaterThan(3);
    const [radio, dropdown, checkbox] = [fieldOf("radio"), fieldOf("dropdown"), fieldOf("checkbox")];
    expect(back.values).toMatchObject({
      "applicant.family_name": "Okafor",
      "applicant.given_name": "Renée",
      "applicant.date_of_birth": "1984-06-02",
      [radio.path]: data[radio.path],
      [dropdown.path]: data[dropdown.path],
      [checkbox.path]: true,
    });

    const dir = mkdtempSync(join(tmpdir(), "morvex-render-"));
    try {
      writeFileSync(join(dir, "filled.pdf"), result.bytes);
      execFileSync("pdftoppm", ["-png", "-r", "40", "-f", "1", "-l", "2", join(dir, "filled.pdf"), join(dir, "page")], { stdio: "pipe" });
      expect(readdirSync(dir).filter((f) => f.endsWith(".png"))).toHaveLength(2);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it("a later fill of the same form carries nothing over from an earlier one", async () => {
    const checkbox = fieldOf("checkbox");
    await submit(request());
    const later = { "applicant.family_name": "Mensah", "applicant.date_of_birth": "1990-01-01" };
    const job = (await submit(request({ data: later }))).body;
    const back = await readBack((await mx(`/api/v1/fill-jobs/${job.job_id}/result`)).bytes);
    expect(back.values["applicant.family_name"]).toBe("Mensah");
    expect(back.values["applicant.given_name"]).toBeUndefined();
    expect(back.values[checkbox.path]).toBe(false);
    expect(back.values[fieldOf("radio").path]).toBeUndefined();
  });

  it("flattens the form when asked: the values stay on the page, the fields go", async () => {
    const job = (await submit(request({ flatten: true }))).body;
    expect(job.status).toBe("succeeded");
    const result = await mx(`/api/v1/fill-jobs/${job.job_id}/result`);
    expect((await readBack(result.bytes)).fields).toBe(0);
  });

  it("answers the same job again for the same key and body; another body under that key is refused", async () => {
    const first = await submit(request(), { key: "replay-1" });
    const again = await submit(request(), { key: "replay-1" });
    expect(again.body.job_id).toBe(first.body.job_id);
    expect(again.headers.get("idempotent-replayed")).toBe("true");
    const other = await submit(request({ data: { ...data, "applicant.family_name": "Mensah" } }), { key: "replay-1" });
    expect([other.status, other.body.code]).toEqual([409, "idempotency_conflict"]);
  });

  it("fills a form with missing boxes only when they are acknowledged as intentionally missing", async () => {
    const partial = { ...data };
    delete partial["applicant.family_name"];
    const refused = await submit(request({ data: partial }));
    expect([refused.status, refused.body.code]).toEqual([422, "validation_failed"]);
    const v = refused.body.validation;
    expect(v.missing_fields).toEqual(["applicant.family_name"]);

    const ack = {
      validation_id: v.validation_id,
      warnings_hash: v.warnings_hash,
      data_hash: v.data_hash,
      intentionally_missing_paths: v.missing_fields,
      decision: "continue_incomplete",
      confirmed_by: "user",
      confirmed_at: new Date().toISOString(),
    };
    const filled = await submit(request({ data: partial, allow_incomplete: true, warning_ack: ack }));
    expect(filled.body.status).toBe("succeeded");
    const unacknowledged = await submit(request({ data: partial, allow_incomplete: true }));
    expect(unacknowledged.status).toBe(428);
  });
});

describe("scripted scenarios", () => {
  const script = (scenario: Record<string, unknown>) => h.control("/morvex/scenarios", { body: { form_id: FORM, ...scenario } });

  it("processing for N polls, with Retry-After", async () => {
    expect((await script({ kind: "processing", polls: 2, retry_after: 3 })).status).toBe(201);
    const job = (await submit(request())).body;
    expect(job.status).toBe("processing");
    const polls: [string, string | null][] = [];
    for (let i = 0; i < 3; i++) {
      const poll = await mx(`/api/v1/fill-jobs/${job.job_id}`);
      polls.push([poll.body.status, poll.headers.get("retry-after")]);
    }
    expect(polls).toEqual([
      ["processing", "3"],
      ["processing", "3"],
      ["succeeded", null],
    ]);
  });

  it("confirmation: warnings answer 428 with a handle, which then fills", async () => {
    await script({ kind: "confirm", paths: ["applicant.date_of_birth"] });
    const v = (await mx(`/api/v1/forms/${FORM}/validate`, { body: { schema_version: schema.resolved_revision.schema_version, data } }))
      .body;
    expect(v.warnings).toMatchObject([{ path: "applicant.date_of_birth", provenance_source: "derived_A" }]);
    const asked = await submit(request(), { key: "confirm-1" });
    expect(asked.status).toBe(428);
    const handle = asked.body.validation.confirmation_handle;
    expect(asked.body.confirmation_handle).toBe(handle);
    expect(asked.body.validation.warnings).toEqual(v.warnings);
    const ack = {
      confirmation_handle: handle,
      confirmed_by: "user",
      confirmed_at: new Date().toISOString(),
      decision: "confirm_displayed_warnings",
    };
    const filled = await submit(request({ allow_incomplete: true, warning_ack: ack }), { key: "confirm-1-ack" });
    expect(filled.body.status).toBe("succeeded");
    // The scenario is used up: the next fill asks nothing.
    expect((await submit(request())).status).toBe(200);
  });

  const refusals: [string, number, string][] = [
    ["schema_version_mismatch", 409, "schema_version_mismatch"],
    ["validation_failed", 422, "validation_failed"],
  ];
  it.each(refusals)("%s refuses the submit once", async (kind, status, code) => {
    await script({ kind });
    const answer = await submit(request());
    expect([answer.status, answer.body.code]).toEqual([status, code]);
    expect((await submit(request())).status).toBe(200);
  });

  it("failed jobs: correct_input and support_ref", async () => {
    await script({ kind: "correct_input" });
    const correct = (await submit(request())).body;
    expect(correct).toMatchObject({ status: "failed", error_code: "input_rejected", recovery: { action: "correct_input" } });
    expect((await mx(`/api/v1/fill-jobs/${correct.job_id}/result`)).status).toBe(409);

    await script({ kind: "support_ref" });
    const support = (await submit(request())).body;
    expect(support.status).toBe("failed");
    expect(support.recovery.support_ref).toMatch(/^MVX-/);
  });

  it("results without the SHA header, or not a PDF", async () => {
    await script({ kind: "no_sha" });
    const noSha = (await submit(request())).body;
    const plain = await mx(`/api/v1/fill-jobs/${noSha.job_id}/result`);
    expect(plain.bytes.subarray(0, 5).toString()).toBe("%PDF-");
    expect(plain.headers.get("x-content-sha256")).toBeNull();

    await script({ kind: "not_pdf" });
    const notPdf = (await submit(request())).body;
    expect((await mx(`/api/v1/fill-jobs/${notPdf.job_id}/result`)).bytes.subarray(0, 5).toString()).not.toBe("%PDF-");
  });

  it("another revision of the form", async () => {
    await script({ kind: "other_revision" });
    const other = (await mx(`/api/v1/forms/${FORM}/schema`)).body;
    expect(other.resolved_revision.revision_id).not.toBe(schema.resolved_revision.revision_id);
    expect((await mx(`/api/v1/forms/${FORM}/schema`)).body.resolved_revision).toEqual(schema.resolved_revision);
  });

  it("401, 403 and 429 with Retry-After come from the control port's faults", async () => {
    for (const [status, headers] of [
      [401, []],
      [403, []],
      [429, [["Retry-After", "7"]]],
    ] as const) {
      await h.control("/faults", {
        body: { service: "morvex", method: "POST", path: "/api/v1/fill-jobs", status, headers, body: { code: "refused" } },
      });
      const answer = await submit(request());
      expect(answer.status).toBe(status);
      if (status === 429) expect(answer.headers.get("retry-after")).toBe("7");
    }
  });

  it("refuses a scenario it does not know", async () => {
    const answer: Answer = await h.control("/morvex/scenarios", { body: { kind: "explode" } });
    expect(answer.status).toBe(400);
  });
});
