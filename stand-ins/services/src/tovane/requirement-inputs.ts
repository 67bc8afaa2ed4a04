// A question's entry in a case's requirements: its answer (or the answer of the participant it
// follows), the issue of a missing or wrong answer, and its boxes on the forms that ask it.
import type { InputNeed } from "./catalog.ts";
import {
  answerProblem,
  conditionValues,
  domainOf,
  isNone,
  putBox,
  type Building,
  type EntryPlace,
  type Evaluating,
  type FieldSource,
} from "./requirement-rules.ts";

/** Adds the entry of the question `need` (the need of `b`) and puts its answer into the forms' boxes. */
export function addInputEntry(ev: Evaluating, b: Building, need: InputNeed, place: EntryPlace): void {
  const { parties, items, addIssue } = ev;
  const { participantId, prefix, holder, targetIds, shown } = place;
  const answers = b.party ? b.party.answers : ev.data.caseInputs.answers;
  const values = conditionValues(answers);
  const domain = domainOf(need, values);
  const stored = answers[need.ref];
  let status = "unset";
  let value: unknown = null;
  let derived = false;
  let follows: { participant_id: string; ref: string } | null = null;
  const codes: string[] = [];
  const entry: Record<string, unknown> = {};
  const inputFix = { kind: "input", participant_id: participantId, ref: need.ref };
  if (need.follows) {
    const leader = parties.find((x) => x.p.role === need.follows && x.p.ordinal === 1);
    if (leader) follows = { participant_id: leader.p.id, ref: need.ref };
  }
  if (!shown) {
    status = "inactive";
  } else if (isNone(stored)) {
    if (need.none_allowed) status = "known_none";
    else {
      status = "invalid";
      codes.push(
        addIssue(
          {
            code: "value_invalid",
            detail: "none_not_allowed",
            message: { en: `${need.display_name.en}: an answer is needed.`, zh: `${need.display_name.zh}：需要回答。` },
            fact_ids: [],
            fix: inputFix,
          },
          b.targets,
        ),
      );
    }
  } else if (typeof stored === "string" && stored.trim() !== "") {
    value = stored.trim();
    const problem = answerProblem(need, value as string, domain);
    if (problem) {
      status = "invalid";
      codes.push(addIssue({ ...problem, fact_ids: [], fix: inputFix }, b.targets));
    } else status = "known";
  } else if (follows) {
    const led = parties.find((x) => x.p.id === follows!.participant_id)?.answers[need.ref];
    if (typeof led === "string" && led.trim() !== "" && !answerProblem(need, led.trim(), domain)) {
      status = "known";
      value = led.trim();
      derived = true;
    }
  }
  if (status === "unset" && !b.optional) {
    codes.push(
      addIssue(
        {
          code: "input_unset",
          detail: need.ref,
          message: { en: `Answer: ${need.display_name.en}`, zh: `请回答：${need.display_name.zh}` },
          fact_ids: [],
          fix: inputFix,
        },
        b.targets,
      ),
    );
  }
  Object.assign(entry, {
    item: { kind: "input", ...(b.party ? { participant_id: participantId } : {}), ...holder, ref: need.ref },
    status,
    optional: b.optional,
    issue_codes: codes,
    display_name: need.display_name,
    value,
    derived,
    targets: targetIds,
    type: need.type,
    format: need.format ?? null,
    enum: need.enum ?? null,
    value_names: need.value_names ?? null,
    domain,
    domain_by: need.domain_by ?? null,
    pattern: need.pattern ?? null,
    pattern_note: need.pattern_note ?? null,
    max_length: need.max_length ?? null,
    minimum: need.minimum ?? null,
    maximum: need.maximum ?? null,
    none_allowed: need.none_allowed === true,
    group: need.group ?? null,
    section: need.section ?? null,
    follows,
    shown_when: need.shown_when ?? null,
    note: need.note ?? null,
  });
  items.push(entry);
  const source: FieldSource = {
    kind: "task_input",
    participant_id: participantId,
    ref: need.ref,
    fact_id: null,
    fact_type: null,
    ...holder,
  };
  b.targets.forEach((target, i) => {
    const path = `${prefix}.${(b.needs[i] as InputNeed).box}`;
    if (status === "known")
      putBox(ev, b, target, path, need.type === "integer" || need.type === "number" ? Number(value) : value, source, entry);
    else if (status === "known_none" || status === "inactive") putBox(ev, b, target, path, undefined, source, entry);
    else putBox(ev, b, target, path, null, source, entry);
  });
}
