// The requirement engine's rules on data made in memory: no database, no HTTP.
import { describe, expect, it } from "vitest";
import { template } from "../src/tovane/catalog.ts";
import type { ApplicationRow, ParticipantRow } from "../src/tovane/case-rows.ts";
import type { FactRecord } from "../src/tovane/records.ts";
import { computeRequirements, type CaseData, type CoreResult } from "../src/tovane/requirements.ts";

type Fields = Record<string, unknown>;
let seq = 0;
const fact = (holder: string, fact_type: string, fields: Fields, holder_kind: "person" | "employer" = "person"): FactRecord => ({
  id: `f${++seq}`,
  account_id: "acct",
  holder_kind,
  holder_id: holder,
  fact_type,
  revision: 1,
  source: "user_stated",
  fields: JSON.stringify(fields),
  seq,
  created_at: 0,
  updated_at: 0,
});

/** A case of the template with one participant in `role` holding `facts`, and the case's answers. */
function caseOf(templateId: string, role: string, facts: FactRecord[], answers: Fields = {}): CaseData {
  const tpl = template(templateId)!;
  const employer = tpl.roles.find((r) => r.role === role)!.entity_kind === "employer";
  const holder = facts[0]?.holder_id ?? "p1";
  const row: ApplicationRow = {
    id: "app1",
    account_id: "acct",
    template_id: templateId,
    name: null,
    status: "open",
    revision: 1,
    representative_id: null,
    portal_login: "applicant",
    representation_revision: 1,
    created_at: 0,
    updated_at: 0,
  };
  const p: ParticipantRow = {
    id: "part1",
    application_id: "app1",
    role,
    ordinal: 1,
    person_id: employer ? null : holder,
    employer_id: employer ? holder : null,
  };
  return {
    row,
    today: "2026-12-21",
    participants: [p],
    taskRows: tpl.targets.map((t, i) => ({ id: `t${i}`, task_key: t.task_key, status: "open", revision: 1, seq: i })),
    selections: [],
    caseInputs: { revision: 1, answers },
    parties: [{ p, kind: employer ? "employer" : "person", holderId: holder, facts, answers: {} }],
    credentials: [],
    webResults: [],
    recordsOf: () => [],
    inverseOf: () => [],
    importQuestions: () => new Map(),
  };
}

const jobs = (to: number) =>
  Array.from({ length: to }, (_, i) =>
    fact("p1", "employment", { occupation: `Job ${i + 1}`, valid_from: `${2010 + i}-01-01`, valid_to: `${2010 + i}-12-31` }),
  );
const taskOf = (r: CoreResult, key: string) =>
  r.taskView(caseOf("tr_visitor_visa", "applicant", []).taskRows).tasks.find((t) => t.task_key === key);

describe("computeRequirements", () => {
  it.each([
    [
      "an empty record asks for the name",
      caseOf("tr_visitor_visa", "applicant", []),
      (r: CoreResult) => r.parts.issues.some((i) => i.code === "fact_missing" && i.fix.fact === "name"),
    ],
    [
      "an unanswered question of the case is unset",
      caseOf("tr_visitor_visa", "applicant", []),
      (r: CoreResult) => r.parts.issues.some((i) => i.code === "input_unset" && i.fix.ref === "purpose_of_visit"),
    ],
    [
      "an answered question is not asked again",
      caseOf("tr_visitor_visa", "applicant", [], { purpose_of_visit: "tourism" }),
      (r: CoreResult) => !r.parts.issues.some((i) => i.fix.ref === "purpose_of_visit"),
    ],
    [
      "history rows beyond the form's go on a continuation notice, never into truncations",
      caseOf("tr_visitor_visa", "applicant", jobs(4)),
      (r: CoreResult) =>
        r.parts.truncations.length === 0 &&
        r.parts.notices.some((n) => n.code === "continuation_rows" && JSON.stringify(n.ordinals) === "[4]"),
    ],
    [
      "as many rows as the form prints need no continuation",
      caseOf("tr_visitor_visa", "applicant", jobs(3)),
      (r: CoreResult) => !r.parts.notices.some((n) => n.code === "continuation_rows"),
    ],
    [
      "a legal name longer than the employer portal takes is truncated there",
      caseOf("lmia_high_wage", "employer", [fact("e1", "employer_profile", { legal_name: "A".repeat(21) }, "employer")]),
      (r: CoreResult) => r.parts.truncations.map((t) => [t.field_id, t.limit, t.length]).join() === "employer.legal_name,20,21",
    ],
    [
      "a legal name the portal takes whole is no truncation",
      caseOf("lmia_high_wage", "employer", [fact("e1", "employer_profile", { legal_name: "A".repeat(20) }, "employer")]),
      (r: CoreResult) => r.parts.truncations.length === 0,
    ],
  ])("%s", (_name, data, holds) => {
    expect(holds(computeRequirements(data))).toBe(true);
  });

  it("reads a task's status from the rows it is given, not from those it was computed with", () => {
    const result = computeRequirements(caseOf("tr_visitor_visa", "applicant", []));
    const done = result.taskView([{ id: "t0", task_key: "visitor_application", status: "done", revision: 2, seq: 0 }]);
    expect(done.tasks.map((t) => [t.task_id, t.status, t.revision])).toEqual([["t0", "done", 2]]);
    expect(taskOf(result, "visitor_application")?.status).toBe("open");
    expect(done.evaluation_revision).not.toBe(result.taskView(caseOf("tr_visitor_visa", "applicant", []).taskRows).evaluation_revision);
  });
});
