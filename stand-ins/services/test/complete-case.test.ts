// Every template can be completed: a case of each, settled issue by issue through the fixes the
// requirements give (as the case page would), ends ready, and every form's payload follows.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { formDescription, TEMPLATES } from "../src/tovane/catalog.ts";
import { startHarness, tovaneCalls, type Harness } from "./harness.ts";

let h: Harness;
let token: string;
const { get, ok } = tovaneCalls(
  () => h,
  () => token,
);

beforeAll(async () => {
  h = await startHarness({ seed: false });
  token = await h.tovaneToken();
});
afterAll(() => h.stop());

type Json = Record<string, any>;

/** Values a record would hold, per fact type. */
const SAMPLE: Record<string, Json> = {
  name: { family_name: "Sample", given_name: "Case" },
  birth_date: { born_on: "1985-04-03", birth_city: "Lima", birth_country: "Peru" },
  person_sex: { sex: "female" },
  marital_status: { status: "married", valid_from: "2010-06-01" },
  citizenship: { country: "Peru" },
  travel_document: { document_kind: "passport", number: "P1234567", country: "Peru", issued_on: "2020-01-01", expires_on: "2030-01-01" },
  residence: {
    address_kind: "residential",
    street_number: "10",
    street_name: "Jirón Unión",
    locality: "Lima",
    country: "Peru",
    valid_from: "2015-01-01",
  },
  contact_method: { method_kind: "email", value: "sample@example.com" },
  employment: { occupation: "Engineer", employer_name: "Andes Works", country: "Peru", valid_from: "2012-01-01" },
  education: { institution: "National University", level: "bachelor", valid_from: "2003-03-01", valid_to: "2008-12-20" },
  language_test: { test_kind: "english_general", taken_on: "2025-01-10", listening: 8, reading: 7, writing: 7, speaking: 7 },
  military_service: { branch: "Army", country: "Peru", valid_from: "2009-01-01", valid_to: "2010-01-01" },
  employer_profile: { cra_business_number: "123456789" },
  employer_address: {
    address_kind: "business",
    street_number: "1",
    street_name: "Main Street",
    locality: "Surrey",
    post_code: "V3T 1A1",
    country: "Canada",
  },
  employer_contact: { contact_kind: "signing_officer", family_name: "Signer", job_title: "Owner", phone: "604-555-0101" },
};

const PATTERN_SAMPLES: Record<string, string> = { "^O\\d{11}$": "O12345678901", "^\\d{5}$": "72100", "^[A-Z0-9]{6,12}$": "ABC12345" };

function answerFor(entry: Json): string {
  if (entry.domain?.length) return entry.domain[0];
  if (entry.type === "date") return "2027-02-01";
  if (entry.type === "integer" || entry.type === "number") return String(entry.minimum ?? 1);
  if (entry.pattern) return PATTERN_SAMPLES[entry.pattern] ?? "";
  return "Answered";
}

async function holderPath(fix: Json) {
  return fix.employer_id ? `/v0/employers/${fix.employer_id}` : `/v0/persons/${fix.person_id}`;
}

/** Settles one issue as the case page's quick fix would. */
async function settle(c: Json, issue: Json, r: Json): Promise<void> {
  const fix = issue.fix;
  if (issue.code === "input_unset" || issue.code === "value_invalid" || issue.code === "pattern_mismatch") {
    const entry = r.items.find(
      (e: Json) => e.item.kind === "input" && e.item.ref === fix.ref && (e.item.participant_id ?? "application") === fix.participant_id,
    );
    const detail = await ok("GET", c.path);
    const revision = detail.inputs.find((i: Json) => i.participant_id === fix.participant_id)?.revision ?? 0;
    await ok("PATCH", `${c.path}/inputs`, {
      participant_id: fix.participant_id,
      expected_revision: revision,
      set: { [fix.ref]: answerFor(entry) },
    });
  } else if (issue.code === "fact_missing" && fix.relative && fix.fact_type === "relationship") {
    // A relative not on file: a new person, and the relationship of the kind the item asks for.
    const entry = r.items.find((e: Json) => e.item.relative?.role === fix.relative.role && e.item.fact_type === "relationship");
    const other = await ok("POST", "/v0/persons", { family_name: `${fix.relative.role}-relative`, given_name: "Sample" });
    await ok("POST", `${await holderPath(fix)}/facts/relationship`, { other_person_id: other.person_id, ...entry.item.new_row.values });
  } else if (issue.code === "fact_missing" && fix.fact === "deceased") {
    await ok("POST", `${await holderPath(fix)}/facts/fact_absence`, { kind: "living" });
  } else if (issue.code === "fact_missing") {
    const base = await holderPath(fix);
    // The relatives asked for are the applicant's parents: born a generation earlier.
    const generation = fix.relative && fix.fact_type === "birth_date" ? { born_on: "1958-09-12" } : {};
    const sample = { ...SAMPLE[fix.fact_type], ...generation, ...(fix.new_row ?? {}) };
    if (fix.fact_id) {
      const row = (await ok("GET", base)).fact_rows.find((x: Json) => x.fact_id === fix.fact_id);
      await ok("PUT", `${base}/facts/${fix.fact_type}/${fix.fact_id}`, { ...sample, expected_revision: row.revision });
    } else {
      await ok("POST", `${base}/facts/${fix.fact_type}`, sample);
    }
  } else if (issue.code === "selection_required" || issue.code === "selection_stale") {
    const slot = r.selections.find((s: Json) => s.participant_id === fix.participant_id && s.slot === fix.slot);
    await ok("PUT", `${c.path}/selections/${fix.participant_id}/${fix.slot}/1`, {
      fact_type: slot.fact_type,
      fact_id: slot.options[0].fact_id,
      explicit_none: false,
      expected_revision: slot.current?.revision ?? 0,
    });
  } else if (issue.code === "portal_credential_missing") {
    await ok("PUT", `/v0/portal-credentials/${fix.holder_kind}/${fix.holder_id}/${fix.site}`, { username: "user", password: "secret" });
  } else {
    throw new Error(`no fix for ${issue.code}: ${JSON.stringify(issue)}`);
  }
}

describe("every template can be completed", () => {
  it.each(TEMPLATES.map((t) => [t.template_id, t] as const))(
    "%s",
    async (_id, tpl) => {
      const participants = [];
      for (const role of tpl.roles) {
        if (role.role === "representative") continue;
        if (role.entity_kind === "employer") {
          const e = await ok("POST", "/v0/employers", { legal_name: `${tpl.template_id} Ltd.`, operating_name: null });
          participants.push({ role: role.role, ordinal: 1, employer_id: e.employer_id });
        } else {
          const p = await ok("POST", "/v0/persons", { family_name: `${role.role}-${tpl.template_id}`, given_name: "Sample" });
          participants.push({ role: role.role, ordinal: 1, person_id: p.person_id });
        }
      }
      const created = await ok("POST", "/v0/applications", { template_id: tpl.template_id, participants });
      const c = { id: created.id, path: `/v0/applications/${created.id}` };
      const rep = (await ok("GET", "/v0/representatives")).representatives[0];
      if (!rep) {
        // This account has no representative: the applicant's (or employer's) own login is used.
        await ok("PUT", `${c.path}/representation`, {
          representative_id: null,
          portal_login: tpl.roles[0]!.entity_kind === "employer" ? "employer" : "applicant",
          expected_revision: created.representation.revision,
        });
      }

      let r = (await get(`${c.path}/requirements`)).body;
      for (let round = 0; round < 40 && r.issues.length; round++) {
        await settle(c, r.issues[0], r);
        r = (await get(`${c.path}/requirements`)).body;
      }
      expect(r.issues).toEqual([]);
      expect(r.ready).toBe(true);
      expect(r.tasks.filter((t: Json) => t.required).every((t: Json) => t.ready)).toBe(true);

      for (const task of r.tasks.filter((t: Json) => t.required && t.kind === "form")) {
        const payload = await ok("POST", `${c.path}/tasks/${task.task_id}/payload`);
        expect(Object.keys(payload.fill_job_request.data).length, task.task_key).toBeGreaterThan(3);
        const boxes = new Set(formDescription(payload.binding.form_id)!.fields.map((f) => f.path));
        expect(
          Object.keys(payload.fill_job_request.data).filter((k) => !boxes.has(k)),
          task.task_key,
        ).toEqual([]);
      }
    },
    30_000,
  );
});
