// Scripted behaviours of the PDF form service, set from the control port: for one form or for any,
// for the next `times` fill jobs (or schema reads, for "other_revision").

export const SCENARIO_KINDS = [
  "succeed", // the job succeeds at once
  "processing", // the job stays processing for `polls` polls (with Retry-After when `retry_after` is set)
  "confirm", // warnings on `paths`: a submit answers 428 until the warnings are confirmed with the handle
  "schema_version_mismatch", // the submit answers 409
  "validation_failed", // the submit answers 422
  "correct_input", // the job fails; its recovery asks for corrected input
  "support_ref", // the job fails with a support reference
  "no_sha", // the result comes without X-Content-SHA256
  "not_pdf", // the result body is not a PDF
  "other_revision", // the schema and validation name another revision of the form
] as const;

export type ScenarioKind = (typeof SCENARIO_KINDS)[number];

export interface Scenario {
  id: number;
  kind: ScenarioKind;
  form_id: string | null;
  remaining: number;
  polls: number;
  retry_after: number | null;
  paths: string[];
}

export class MorvexScenarios {
  private list: Scenario[] = [];
  private seq = 0;

  add(input: Omit<Scenario, "id" | "remaining"> & { times?: number }): Scenario {
    const { times, ...rest } = input;
    const scenario: Scenario = { ...rest, id: ++this.seq, remaining: times ?? 1 };
    this.list.push(scenario);
    return scenario;
  }

  all(): Scenario[] {
    return this.list.filter((s) => s.remaining > 0);
  }

  clear(): void {
    this.list = [];
  }

  /** The first scenario for the form (or for any form) among the given kinds, without using it. */
  peek(formId: string, kinds: readonly ScenarioKind[]): Scenario | undefined {
    return this.list.find((s) => s.remaining > 0 && kinds.includes(s.kind) && (s.form_id === null || s.form_id === formId));
  }

  /** Counts one use of the scenario. */
  use(scenario: Scenario): void {
    scenario.remaining -= 1;
    this.list = this.list.filter((s) => s.remaining > 0);
  }
}

/** A scenario from the control API, or the reason it is refused. */
export function parseScenario(input: unknown): string | (Omit<Scenario, "id" | "remaining"> & { times?: number }) {
  if (!input || typeof input !== "object" || Array.isArray(input)) return "the scenario must be a JSON object";
  const s = input as Record<string, unknown>;
  if (!SCENARIO_KINDS.includes(s.kind as ScenarioKind)) return `kind must be one of ${SCENARIO_KINDS.join(", ")}`;
  if (s.form_id !== undefined && typeof s.form_id !== "string") return "form_id must be a text";
  const whole = (name: string, min: number) => {
    const v = s[name];
    return v === undefined || (Number.isInteger(v) && (v as number) >= min) ? null : `${name} must be a whole number of at least ${min}`;
  };
  const refusal = whole("times", 1) ?? whole("polls", 0) ?? whole("retry_after", 1);
  if (refusal) return refusal;
  if (s.paths !== undefined && (!Array.isArray(s.paths) || s.paths.some((p) => typeof p !== "string")))
    return "paths must be a list of texts";
  return {
    kind: s.kind as ScenarioKind,
    form_id: (s.form_id as string | undefined) ?? null,
    ...(s.times !== undefined ? { times: s.times as number } : {}),
    polls: (s.polls as number | undefined) ?? (s.kind === "processing" ? 2 : 0),
    retry_after: (s.retry_after as number | undefined) ?? null,
    paths: (s.paths as string[] | undefined) ?? [],
  };
}
