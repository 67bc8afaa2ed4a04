// The case import's plan as the service answers it, the reviewed body sent back, and the checks
// that decide whether the plan may be saved.
import type { TextOrLocalized } from '@quillet/contract';
import type { Json } from '../case-types';

export interface RoleBinding {
  person_ref: string;
  role: string;
  ordinal: number;
  action?: string | null;
  participant_id?: string | null;
  person_id?: string | null;
  person_name?: string | null;
  given_name?: string | null;
  family_name?: string | null;
  display_name?: { en?: string | null; zh?: string | null } | null;
  matches?: { person_id: string; name?: string | null; born_on?: string | null }[] | null;
}

export interface FactChange {
  change_id: string;
  person_ref?: string | null;
  role?: string | null;
  ordinal?: number | null;
  person_id?: string | null;
  fact_type: string;
  fact_id?: string | null;
  expected_revision?: number | null;
  action: 'add' | 'update' | string;
  fields?: Record<string, unknown> | null;
  previous_fields?: Record<string, unknown> | null;
  changed_fields?: string[] | null;
  other_person_ref?: string | null;
  other_person_name?: string | null;
}

export interface InputChange {
  change_id: string;
  participant_id?: string | null;
  person_ref?: string | null;
  role?: string | null;
  ordinal?: number | null;
  ref: string;
  action: string;
  value?: unknown;
  previous_value?: unknown;
  /** The new value's name: a plain text or a localized one. */
  value_name?: TextOrLocalized | null;
  display_name?: { en?: string | null; zh?: string | null } | null;
}

export interface OptionMatch {
  match_id: string;
  sheet?: string | null;
  row?: number | null;
  field?: string | null;
  field_label?: string | null;
  raw_value?: string | null;
  matched_code?: string | null;
  method?: string | null;
  confidence?: number | null;
  allowed_options?: { code: string; label?: string | null }[] | null;
}

export interface Translation {
  translation_id: string;
  sheet?: string | null;
  row?: number | null;
  field_label?: string | null;
  original_text?: string | null;
  translated_text?: string | null;
  warning?: string | null;
}

export interface PlanIssue {
  code: string;
  severity: 'error' | 'confirm' | 'warning' | string;
  sheet?: string | null;
  row?: number | null;
  field?: string | null;
  message?: { en?: string | null; zh?: string | null } | string | null;
  guidance?: { en?: string | null; zh?: string | null } | string | null;
}

export interface ImportPlan {
  source?: { kind?: string | null; form_name?: string | { en?: string | null } | null } | null;
  summary?: Partial<
    Record<
      | 'roles_matched'
      | 'roles_to_create'
      | 'facts_to_add'
      | 'facts_to_update'
      | 'inputs_to_update'
      | 'ai_option_matches'
      | 'ai_translations'
      | 'blocking_issues',
      number
    >
  > | null;
  role_bindings?: RoleBinding[] | null;
  fact_changes?: FactChange[] | null;
  input_changes?: InputChange[] | null;
  ai_option_matches?: OptionMatch[] | null;
  ai_translations?: Translation[] | null;
  issues?: PlanIssue[] | null;
}

/** What the representative settled while reviewing a plan. */
export interface ImportChoices {
  /** Person reference → the existing person chosen for it; empty for a new person. */
  roles: Record<string, string>;
  options: Record<string, string>;
  translations: Record<string, string>;
  /** Confirm issue key → ticked. */
  ticked: Record<string, boolean>;
}

export const emptyChoices = (): ImportChoices => ({ roles: {}, options: {}, translations: {}, ticked: {} });

/** The key of a confirm issue: its sheet, its row (or "sheet"), its code and its place in the list. */
export const confirmKey = (issue: PlanIssue, index: number) => [issue.sheet ?? '', issue.row ?? 'sheet', issue.code, index].join('/');

/** The plan's choices as a fresh preview sets them: each suggestion taken as it came. */
export function initialChoices(plan: ImportPlan): ImportChoices {
  const choices = emptyChoices();
  for (const m of plan.ai_option_matches ?? []) choices.options[m.match_id] = m.matched_code ?? '';
  for (const tr of plan.ai_translations ?? []) choices.translations[tr.translation_id] = tr.translated_text ?? '';
  return choices;
}

const distinct = (codes: string[]) => [...new Set(codes)];

function trimmedNonEmpty(values: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [id, value] of Object.entries(values)) {
    const trimmed = (value ?? '').trim();
    if (trimmed) out[id] = trimmed;
  }
  return out;
}

/** The reviewed plan as the apply request takes it. */
export function buildImportApply(plan: ImportPlan, choices: ImportChoices): Json {
  const body: Json = {
    source_kind: plan.source?.kind ?? null,
    role_bindings: (plan.role_bindings ?? []).map((b) => {
      const chosen = choices.roles[b.person_ref];
      return {
        person_ref: b.person_ref,
        role: b.role,
        ordinal: b.ordinal,
        action: chosen ? 'bind_existing' : (b.action ?? null),
        participant_id: b.participant_id ?? null,
        person_id: chosen || (b.person_id ?? null),
        person_name: b.person_name ?? null,
        family_name: b.family_name ?? null,
        given_name: b.given_name ?? null,
      };
    }),
    fact_changes: (plan.fact_changes ?? []).map((c) => ({
      change_id: c.change_id,
      person_ref: c.person_ref ?? null,
      role: c.role ?? null,
      ordinal: c.ordinal ?? null,
      person_id: c.person_id ?? null,
      fact_type: c.fact_type,
      fact_id: c.fact_id ?? null,
      expected_revision: c.expected_revision ?? null,
      action: c.action,
      fields: c.fields ?? null,
      other_person_ref: c.other_person_ref ?? null,
      other_person_name: c.other_person_name ?? null,
    })),
    input_changes: (plan.input_changes ?? []).map((c) => ({
      change_id: c.change_id,
      participant_id: c.participant_id ?? null,
      person_ref: c.person_ref ?? null,
      role: c.role ?? null,
      ordinal: c.ordinal ?? null,
      ref: c.ref,
      action: c.action,
      value: c.value ?? null,
    })),
    option_overrides: trimmedNonEmpty(choices.options),
    translation_overrides: trimmedNonEmpty(choices.translations),
    skip_change_ids: [],
  };
  const confirms = (plan.issues ?? []).map((issue, i) => ({ issue, i })).filter(({ issue }) => issue.severity === 'confirm');
  if (confirms.length) {
    body.confirm_codes = distinct(confirms.map(({ issue }) => issue.code));
    body.acknowledged = distinct(confirms.filter(({ issue, i }) => choices.ticked[confirmKey(issue, i)]).map(({ issue }) => issue.code));
  }
  return body;
}

const samePlace = (a: { sheet?: string | null; row?: number | null }, b: { sheet?: string | null; row?: number | null }) =>
  (a.sheet ?? '') === (b.sheet ?? '') && (a.row ?? null) === (b.row ?? null);

/** The plan's issues still worth showing: an unmatched option with an option chosen now is settled. */
export function visibleIssues(plan: ImportPlan, choices: ImportChoices): { issue: PlanIssue; index: number }[] {
  const chosen = (plan.ai_option_matches ?? []).filter((m) => (choices.options[m.match_id] ?? '').trim());
  return (plan.issues ?? [])
    .map((issue, index) => ({ issue, index }))
    .filter(
      ({ issue }) =>
        !(issue.code === 'unmatched_option' && chosen.some((m) => samePlace(m, issue) && (m.field ?? '') === (issue.field ?? ''))),
    );
}

/** Option matches still without a choice. */
export const unansweredMatches = (plan: ImportPlan, choices: ImportChoices) =>
  (plan.ai_option_matches ?? []).filter((m) => !(choices.options[m.match_id] ?? '').trim());

/** How many blocking points keep the plan from being saved. */
export function blockingCount(plan: ImportPlan, choices: ImportChoices): number {
  const visible = visibleIssues(plan, choices);
  const visibleErrors = visible.filter(({ issue }) => issue.severity === 'error').length;
  const allErrors = (plan.issues ?? []).filter((i) => i.severity === 'error').length;
  const hiddenErrors = allErrors - visibleErrors;
  const unanswered = unansweredMatches(plan, choices).filter(
    (m) =>
      !visible.some(({ issue }) => issue.code === 'unmatched_option' && samePlace(m, issue) && (m.field ?? '') === (issue.field ?? '')),
  ).length;
  return Math.max(visibleErrors, (plan.summary?.blocking_issues ?? 0) - hiddenErrors) + unanswered;
}

/** True when every confirm issue of the plan is ticked. */
export function allConfirmed(plan: ImportPlan, choices: ImportChoices): boolean {
  return (plan.issues ?? []).every((issue, i) => issue.severity !== 'confirm' || !!choices.ticked[confirmKey(issue, i)]);
}
