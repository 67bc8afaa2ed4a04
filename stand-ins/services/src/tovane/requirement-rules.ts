// The shapes and rules the requirement engine shares between its parts: the stored rows it reads,
// the entries it builds, and the pure helpers that read records, answers and family links.
import type {
  ContinuationNotice,
  Issue as ContractIssue,
  IssueFix,
  Notice,
  OrphanedInput,
  RequirementTask,
  Requirements,
  Truncation,
} from "@quillet/contract";
import { sha256Hex } from "../crypto.ts";
import {
  factType,
  type Condition,
  type FactNeed,
  type InputNeed,
  type RelativeNeed,
  type Template,
  type TemplateTarget,
  type Text2,
} from "./catalog.ts";
import { filled, holds, isIsoDate, type Fields } from "./fields.ts";
import { boxPrefix, REPRESENTATIVE_FIELD } from "./templates.ts";
import type { ApplicationRow, ParticipantRow, SelectionRow } from "./case-rows.ts";

export type { SelectionRow };
import type { FactRecord } from "./records.ts";
import type { OpenQuestion } from "./nestuno.ts";

export const APPLICATION = "application";

export interface TaskRow {
  id: string;
  task_key: string;
  status: string;
  revision: number;
  seq: number;
}

export interface Issue extends ContractIssue {
  detail: string | null;
  message: Text2;
  task_id: string | null;
  fact_ids: string[];
  fix: IssueFix;
}

/** Where a box's value came from, as a receipt records it. */
export interface FieldSource {
  kind: "fact" | "task_input";
  participant_id: string;
  ref: string | null;
  fact_id: string | null;
  fact_type: string | null;
  person_id: string | null;
  employer_id: string | null;
}

export interface TaskData {
  data: Record<string, string | number>;
  sources: Record<string, FieldSource>;
  /** Boxes left empty on purpose: the answer is "none" or the question does not apply. */
  blank: string[];
}

/** The requirements of a case, as the contract shapes them (entries and slots are built loosely). */
export interface Evaluation extends Omit<Requirements, "items" | "selections"> {
  items: Record<string, unknown>[];
  issues: Issue[];
  tasks: RequirementTask[];
  selections: Record<string, unknown>[];
  notices: Notice[];
  truncations: Truncation[];
  summary: { blocking: number; ready_tasks: number };
  ready: boolean;
  orphaned_inputs: OrphanedInput[];
  evaluation_revision: string;
}

export interface EvaluationResult {
  view: Evaluation;
  /** Per task id: the form's data. */
  taskData: Map<string, TaskData>;
  /** Per task id: the mapping of form box paths to the entry that fills them. */
  boxes: Map<string, Map<string, Record<string, unknown>>>;
  /** Per box path of a fact: the fact field it prints. */
  boxFields: Map<string, string>;
}

export const fieldsOf = (r: FactRecord): Fields => JSON.parse(r.fields) as Fields;
export const asText = (v: unknown) =>
  v === null || v === undefined ? "" : typeof v === "boolean" ? (v ? "true" : "false") : String(v).trim();
export const lower = (t: Text2) => ({ en: t.en.charAt(0).toLowerCase() + t.en.slice(1), zh: t.zh });

/** A held place of the case: the participant and its record. */
export interface Party {
  p: ParticipantRow;
  kind: "person" | "employer";
  holderId: string;
  facts: FactRecord[];
  answers: Record<string, unknown>;
}

/** One entry being built, merged over every target that asks for it. */
export interface Building {
  key: string;
  need: FactNeed | InputNeed;
  party: Party | null;
  targets: TemplateTarget[];
  /** The need as each target (same index) states it: the boxes can differ between forms. */
  needs: (FactNeed | InputNeed)[];
  fields: Set<string>;
  required: Set<string>;
  optional: boolean;
}

export const isNone = (v: unknown) => typeof v === "object" && v !== null && (v as Record<string, unknown>).status === "none";

/** The answers as texts for conditions: a "none" answer reads as empty. */
export function conditionValues(answers: Record<string, unknown>): Fields {
  const out: Fields = {};
  for (const [k, v] of Object.entries(answers)) out[k] = isNone(v) ? "" : v;
  return out;
}

/** Checks an answer against its question; the issue code and detail, or null when it fits. */
export function answerProblem(
  need: InputNeed,
  value: string,
  domain: string[] | null,
): { code: string; detail: string; message: Text2 } | null {
  const name = need.display_name;
  const bad = (code: string, detail: string, en: string, zh: string) => ({
    code,
    detail,
    message: { en: `${name.en}: ${en}`, zh: `${name.zh}：${zh}` },
  });
  if (need.type === "integer" || need.type === "number") {
    const n = Number(value);
    if (value === "" || !Number.isFinite(n) || (need.type === "integer" && !Number.isInteger(n)))
      return bad("value_invalid", "not_a_number", "enter a number.", "请输入数字。");
    if (need.minimum !== undefined && n < need.minimum)
      return bad("value_invalid", "below_minimum", `must be at least ${need.minimum}.`, `不能小于 ${need.minimum}。`);
    if (need.maximum !== undefined && n > need.maximum)
      return bad("value_invalid", "above_maximum", `must be at most ${need.maximum}.`, `不能大于 ${need.maximum}。`);
    return null;
  }
  if (need.type === "date" && !isIsoDate(value))
    return bad("value_invalid", "date_invalid", "enter a date as YYYY-MM-DD.", "请按 YYYY-MM-DD 输入日期。");
  if (domain && !domain.includes(value)) return bad("value_invalid", "not_an_option", "choose from the list.", "请从列表中选择。");
  if (need.max_length !== undefined && value.length > need.max_length) {
    return bad("value_invalid", "too_long", `must be at most ${need.max_length} characters.`, `不能超过 ${need.max_length} 个字符。`);
  }
  if (need.pattern && !new RegExp(need.pattern).test(value)) {
    return {
      code: "pattern_mismatch",
      detail: "pattern_mismatch",
      message: need.pattern_note
        ? { en: `${name.en}: ${need.pattern_note.en}`, zh: `${name.zh}：${need.pattern_note.zh}` }
        : { en: `${name.en}: wrong format.`, zh: `${name.zh}：格式不正确。` },
    };
  }
  return null;
}

/** The allowed values of a question under the current answers: its `domain_by` case, else its enum. */
export function domainOf(need: InputNeed, values: Fields): string[] | null {
  if (need.domain_by) {
    const chosen = asText(values[need.domain_by.ref]);
    return need.domain_by.cases[chosen] ?? [];
  }
  return need.enum ?? null;
}

export function factName(type: string): Text2 {
  return factType(type)?.display_name ?? { en: type, zh: type };
}

export function fieldNames(type: string, keys: string[]): Text2 {
  const desc = factType(type);
  const names = keys.map((k) => desc?.create.find((f) => f.key === k)?.display_name ?? { en: k, zh: k });
  return { en: names.map((n) => n.en).join(", "), zh: names.map((n) => n.zh).join("、") };
}

const ONGOING_NAMES = { yes: { en: "Yes", zh: "是" }, no: { en: "No", zh: "否" } };

/**
 * The rows of a history that a form has no room for (those after its first `max`): they go on a
 * continuation page. Besides the rows' own fields, the page prints for each row whether the period
 * is still going on.
 */
export function continuationNotice(
  taskId: string,
  target: TemplateTarget,
  participantId: string,
  need: FactNeed,
  over: FactRecord[],
  max: number,
): ContinuationNotice & { kind: "continuation_rows" } {
  const openEnded = "valid_to" in need.fields;
  return {
    code: "continuation_rows",
    // Read by interfaces of before the notice had its code.
    kind: "continuation_rows",
    task_id: taskId,
    participant_id: participantId,
    slot: need.fact,
    ordinals: over.map((_r, n) => max + n + 1),
    fact_ids: over.map((r) => r.id),
    columns: openEnded
      ? [
          {
            key: "ongoing",
            column: { en: "Ongoing", zh: "仍在进行" },
            values: over.map((r) => (filled(fieldsOf(r).valid_to) ? "no" : "yes")),
            value_names: ONGOING_NAMES,
          },
        ]
      : [],
    form_id: target.binding.form_id,
    form_name: target.display_name,
  };
}

/** A box whose text is longer than the portal takes: the portal gets it cut, the PDF keeps all of it. */
export function truncationOf(
  taskId: string,
  target: TemplateTarget,
  need: FactNeed | InputNeed | RelativeNeed,
  path: string,
  field: string | undefined,
  entry: Record<string, unknown>,
  limit: number,
  length: number,
): Truncation {
  const item = entry.item as { ordinal?: number } | undefined;
  const history = need.kind === "fact" && need.history !== undefined;
  const input = need.kind === "input";
  return {
    task_id: taskId,
    field_id: path,
    form_id: target.binding.form_id,
    form_name: target.display_name,
    section: input ? (need.section?.key ?? need.ref) : need.kind === "fact" ? need.fact : need.relative,
    section_name: input ? (need.section?.display_name ?? need.display_name) : need.display_name,
    title: need.kind === "fact" && field ? fieldNames(need.fact_type, [field]).en : need.display_name.en,
    limit,
    length,
    rows: history && item?.ordinal ? [{ row: item.ordinal, name: need.display_name, collection: need.fact }] : [],
  };
}

export function rowMatches(need: FactNeed, f: Fields): boolean {
  const where = need.rows_where;
  if (where && "any" in where ? !where.any.some((c) => holds(c, f)) : where && !holds(where as Condition, f)) return false;
  if (need.current_only && filled(f.valid_to)) return false;
  return true;
}

/** Newest first by start date, then by when the row was written. */
export const newestFirst = (a: FactRecord, b: FactRecord) => {
  const fa = asText(fieldsOf(a).valid_from);
  const fb = asText(fieldsOf(b).valid_from);
  return fa !== fb ? (fa < fb ? 1 : -1) : b.seq - a.seq;
};

/**
 * A family link of a participant, read from the participant's side: one of the participant's own
 * relationship rows ("other is the participant's kind"), or a row held by the other person that
 * names the participant (a reverse link: "the participant is other's kind", so parent and child
 * swap). `ids` are the rows the link stands for: its own and a reverse twin merged into it.
 */
export interface FamilyLink {
  row: FactRecord;
  other: string;
  kind: string;
  reverse: boolean;
  fields: Fields;
  ids: string[];
}

const KIND_SEEN_FROM_OTHER_SIDE: Record<string, string> = { parent: "child", child: "parent" };

export function familyLink(r: FactRecord, reverse: boolean): FamilyLink {
  const f = fieldsOf(r);
  const kind = asText(f.kind);
  return {
    row: r,
    other: reverse ? r.holder_id : asText(f.other_person_id),
    kind: reverse ? (KIND_SEEN_FROM_OTHER_SIDE[kind] ?? kind) : kind,
    reverse,
    fields: f,
    ids: [r.id],
  };
}

/**
 * The links that meet `fits`, own links first; a reverse link is left out where an own link to the
 * same person with the same kind fits too (one family link recorded on both sides), and its row
 * joins that own link's ids.
 */
export function mergedLinks(links: FamilyLink[], fits: (l: FamilyLink) => boolean): FamilyLink[] {
  const kept = links.filter((l) => !l.reverse && fits(l)).map((l) => ({ ...l, ids: [l.row.id] }));
  for (const l of links) {
    if (!l.reverse || !fits(l)) continue;
    const twin = kept.find((k) => !k.reverse && k.other === l.other && k.kind === l.kind);
    if (twin) twin.ids.push(l.row.id);
    else kept.push({ ...l, ids: [l.row.id] });
  }
  return kept;
}

export function slotLabel(r: FactRecord): string {
  const f = fieldsOf(r);
  switch (r.fact_type) {
    case "travel_document":
      return [f.number, f.country, f.expires_on ? `→ ${String(f.expires_on)}` : ""].filter(filled).join(" · ");
    case "residence":
    case "employer_address":
      return [[f.unit, f.street_number, f.street_name].filter(filled).join(" "), f.locality, f.country].filter(filled).join(", ");
    case "contact_method":
      return asText(f.value);
    case "employer_contact":
      return [f.given_name, f.family_name].filter(filled).join(" ");
    case "language_test":
      return [f.test_kind, f.taken_on].filter(filled).join(" · ");
    default:
      return factName(r.fact_type).en;
  }
}

export function isExpired(r: FactRecord, today: string): boolean {
  const f = fieldsOf(r);
  return typeof f.expires_on === "string" && f.expires_on < today;
}

/** Whose login a portal task signs in with, by the case's representation. */
export function portalLoginHolder(
  row: ApplicationRow,
  participants: ParticipantRow[],
  target: TemplateTarget,
): { kind: string; id: string } | null {
  if (row.portal_login === "representative" && row.representative_id) return { kind: "representative", id: row.representative_id };
  if (row.portal_login === "employer" || target.participant_role === "employer") {
    const e = participants.find((p) => p.employer_id);
    if (e) return { kind: "employer", id: e.employer_id! };
  }
  const a =
    participants.find((p) => p.role === (target.participant_role ?? "applicant") && p.person_id) ?? participants.find((p) => p.person_id);
  return a ? { kind: "person", id: a.person_id! } : null;
}

/** The SHA-256 of a value's JSON with its object keys sorted. */
export function canonicalHash(value: unknown): string {
  const sortKeys = (v: unknown): unknown =>
    Array.isArray(v)
      ? v.map(sortKeys)
      : v && typeof v === "object"
        ? Object.fromEntries(
            Object.keys(v)
              .sort()
              .map((k) => [k, sortKeys((v as Record<string, unknown>)[k])]),
          )
        : v;
  return sha256Hex(JSON.stringify(sortKeys(value)));
}

export type { Template };

/**
 * What the requirements of a case are computed from: the case, its participants with their records
 * and answers, its tasks, choices and logins, and readers of the other records it may need.
 */
export interface CaseData {
  row: ApplicationRow;
  today: string;
  /** In the template's order of roles, then by place. */
  participants: ParticipantRow[];
  taskRows: TaskRow[];
  selections: SelectionRow[];
  caseInputs: { revision: number; answers: Record<string, unknown> };
  parties: Party[];
  credentials: { holder_kind: string; holder_id: string; site: string; updated_at: number }[];
  webResults: { task_id: string; body: string }[];
  /** The fact rows of a person the participants' records name (a relative). */
  recordsOf(personId: string): FactRecord[];
  /** The relationship rows other people hold that name this person. */
  inverseOf(personId: string): FactRecord[];
  /** The people an import left open whether they are someone already on file, by that someone. */
  importQuestions(): Map<string, OpenQuestion[]>;
}

/** What the parts of the computation share while they build a case's requirements. */
export interface Evaluating {
  data: CaseData;
  tpl: Template | undefined;
  parties: Party[];
  selections: SelectionRow[];
  /** The targets the case needs now. */
  activeTargets: TemplateTarget[];
  taskOf: Map<string, TaskRow>;
  items: Record<string, unknown>[];
  slots: Record<string, unknown>[];
  notices: Notice[];
  truncations: Truncation[];
  taskData: Map<string, TaskData>;
  boxes: Map<string, Map<string, Record<string, unknown>>>;
  /** Per box path of a fact: the fact field it prints. */
  boxFields: Map<string, string>;
  /** Counts an issue against the targets' tasks (every task with "all"); answers its code. */
  addIssue(issue: Omit<Issue, "task_id">, targets: TemplateTarget[] | "all"): string;
}

/** Where an entry's boxes go and whom it is about, the same for a question's entry as for a fact's. */
export interface EntryPlace {
  participantId: string;
  /** The start of the entry's box paths on the forms. */
  prefix: string;
  holder: { person_id: string | null; employer_id: string | null };
  targetIds: { task_id: string; task_key: string }[];
  /** Whether the need's condition holds under the answers. */
  shown: boolean;
}

export function entryPlace(ev: Evaluating, b: Building): EntryPlace {
  const { row, caseInputs } = ev.data;
  const ordinal = b.party?.p.ordinal ?? 1;
  // The case's own questions may depend on the representation as well as on the answers.
  const conditions = b.party
    ? conditionValues(b.party.answers)
    : { ...conditionValues(caseInputs.answers), [REPRESENTATIVE_FIELD]: row.representative_id ?? "" };
  return {
    participantId: b.party?.p.id ?? APPLICATION,
    prefix: ev.tpl ? boxPrefix(ev.tpl, b.need.role, ordinal) : b.need.role,
    holder: {
      person_id: b.party?.kind === "person" ? b.party.holderId : null,
      employer_id: b.party?.kind === "employer" ? b.party.holderId : null,
    },
    targetIds: b.targets.flatMap((g) =>
      ev.taskOf.get(g.task_key) ? [{ task_id: ev.taskOf.get(g.task_key)!.id, task_key: g.task_key }] : [],
    ),
    shown: holds(b.need.shown_when, conditions),
  };
}

/** Puts a box's value into the data of the target's task (undefined: left blank on purpose; null: missing). */
export function putBox(
  ev: Evaluating,
  b: Building,
  target: TemplateTarget,
  path: string,
  value: unknown,
  source: FieldSource,
  entry: Record<string, unknown>,
  field?: string,
): void {
  if (field) ev.boxFields.set(path, field);
  if (!b.party && b.need.role !== APPLICATION) return;
  const task = ev.taskOf.get(target.task_key);
  if (!task) return;
  ev.boxes.get(task.id)!.set(path, entry);
  const d = ev.taskData.get(task.id)!;
  if (value === undefined) {
    d.blank.push(path);
    return;
  }
  const text = typeof value === "number" ? value : asText(value);
  if (text === "") return;
  const limit = target.portal_limits?.[path.slice(path.indexOf(".") + 1)];
  const length = typeof text === "string" ? [...text].length : 0;
  if (limit !== undefined && length > limit) ev.truncations.push(truncationOf(task.id, target, b.need, path, field, entry, limit, length));
  d.data[path] = text;
  d.sources[path] = source;
}
