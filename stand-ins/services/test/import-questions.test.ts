// A same-person question an import left open about a relative that a case's form lists: the case's
// requirements carry it as a notice until the question is answered on the import.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startHarness, tovaneCalls, type Harness } from "./harness.ts";

let h: Harness;
let token: string;
const { ok } = tovaneCalls(
  () => h,
  () => token,
);

beforeAll(async () => {
  h = await startHarness();
  token = await h.tovaneToken();
});
afterAll(() => h.stop());

type Json = Record<string, any>;

async function runImport() {
  let cursor: Json | null = { step: "representatives", after: null };
  for (let n = 1; cursor; n++) {
    const r = await ok("POST", "/v0/nestuno-import/batch", cursor, {
      "Idempotency-Key": `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`,
    });
    cursor = r.next;
  }
}

const person = async (family_name: string, given_name: string, facts: [string, Json][]) => {
  const id = (await ok("POST", "/v0/persons", { family_name, given_name })).person_id as string;
  for (const [type, values] of facts) await ok("POST", `/v0/persons/${id}/facts/${type}`, values);
  return id;
};
const notices = async (caseId: string) =>
  ((await ok("GET", `/v0/applications/${caseId}/requirements`)).notices as Json[]).filter((n) => n.code === "import_question_open");

describe("an import's open question about a relative in a case's notices", () => {
  let caseId: string;
  let applicantParticipant: string;
  let mother: string;
  let revision: string;
  // A second look-alike: another Amara Adeyemi born the same day, the mother of another applicant.
  let otherMother: string;
  let otherCase: string;

  beforeAll(async () => {
    // On file before the import: Amara Adeyemi, born as Nestuno's Amara Adeyemi is, the mother of a
    // visitor-visa applicant; Nestuno's one is asked about rather than copied.
    mother = await person("Adeyemi", "Amara", [
      ["birth_date", { born_on: "1970-01-01" }],
      ["person_sex", { sex: "female" }],
    ]);
    const son = await person("Adeyemi", "Tunde", [["birth_date", { born_on: "1996-04-12" }]]);
    await ok("POST", `/v0/persons/${son}/facts/relationship`, { other_person_id: mother, kind: "parent" });
    const c = await ok("POST", "/v0/applications", {
      template_id: "tr_visitor_visa",
      participants: [{ role: "applicant", ordinal: 1, person_id: son }],
    });
    caseId = c.id;
    applicantParticipant = c.participants.find((p: Json) => p.role === "applicant").participant_id;
    otherMother = await person("Adeyemi", "Amara", [
      ["birth_date", { born_on: "1970-01-01" }],
      ["person_sex", { sex: "female" }],
    ]);
    const daughter = await person("Adeyemi", "Kemi", [["birth_date", { born_on: "1999-08-30" }]]);
    await ok("POST", `/v0/persons/${daughter}/facts/relationship`, { other_person_id: otherMother, kind: "parent" });
    otherCase = (
      await ok("POST", "/v0/applications", {
        template_id: "tr_visitor_visa",
        participants: [{ role: "applicant", ordinal: 1, person_id: daughter }],
      })
    ).id;
    expect(await notices(caseId)).toEqual([]);
    revision = (await ok("GET", `/v0/applications/${caseId}/requirements`)).evaluation_revision;
  });

  it("carries the open question under the form that lists the mother, with the question as the report has it", async () => {
    await runImport();
    const report = (await ok("GET", "/v0/nestuno-import/report")).entries as Json[];
    const asked = report.find((e) => e.status === "question" && e.candidates.some((c: Json) => c.person_id === mother))!;
    expect(asked).toMatchObject({ key: "person:nst-per-001", name: "Amara Adeyemi" });

    const r = await ok("GET", `/v0/applications/${caseId}/requirements`);
    expect(r.evaluation_revision).not.toBe(revision);
    const task = r.tasks.find((t: Json) => t.form_id === "family-information");
    expect(r.notices.filter((n: Json) => n.code === "import_question_open")).toEqual([
      {
        code: "import_question_open",
        task_id: task.task_id,
        participant_id: applicantParticipant,
        slot: "relative_mother",
        ordinals: [1],
        form_id: "family-information",
        form_name: { en: "Family information", zh: "家庭信息表" },
        section_name: { en: "Mother", zh: "母亲" },
        message: {
          en: "An import left open whether Amara Adeyemi is someone already on file: answer it before the forms go out.",
          zh: "导入时尚未确定 Amara Adeyemi 是否为已有人员：请在发送表格前回答。",
        },
        questions: [
          {
            key: asked.key,
            source_id: "nst-per-001",
            name: "Amara Adeyemi",
            relation: "mother",
            candidates: [
              { person_id: mother, name: "Amara Adeyemi", date_of_birth: "1970-01-01" },
              { person_id: otherMother, name: "Amara Adeyemi", date_of_birth: "1970-01-01" },
            ],
          },
        ],
      },
    ]);
    // Each look-alike's case carries the same question.
    expect((await notices(otherCase)).map((n) => n.questions.map((q: Json) => [q.key, q.candidates.length]))).toEqual([
      [["person:nst-per-001", 2]],
    ]);
  });

  it("drops the notice once the question is answered, and keeps it off when the import runs again", async () => {
    await ok("POST", "/v0/nestuno-import/answers", { entry: "person:nst-per-001", answer: "different" });
    expect([await notices(caseId), await notices(otherCase)]).toEqual([[], []]);
    await runImport();
    expect([await notices(caseId), await notices(otherCase)]).toEqual([[], []]);
  });
});
