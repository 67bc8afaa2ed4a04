// The shapes of the case records that the case pages read from the Tovane service. Everything is
// optional: the service may leave a field out, and the pages treat a missing field as "none".
import type { LocalizedLabel } from '../i18n/i18n';

export type Json = Record<string, unknown>;

export interface RelativeRef {
  role?: string | null;
  slot?: string | null;
  ordinal?: number | null;
  person_id?: string | null;
  relationship_id?: string | null;
}

export interface NewRowRule {
  values?: Record<string, unknown> | null;
  required?: string[] | null;
  empty?: string[] | null;
  choices?: Record<string, string[]> | null;
}

export interface RequirementItem {
  kind?: string | null;
  participant_id?: string | null;
  person_id?: string | null;
  employer_id?: string | null;
  fact_type?: string | null;
  fact?: string | null;
  fact_id?: string | null;
  field?: string | null;
  fields?: string[] | null;
  missing_fields?: string[] | null;
  slot?: string | null;
  ordinal?: number | null;
  relative?: RelativeRef | null;
  ref?: string | null;
  new_row?: NewRowRule | null;
}

export interface RowFields {
  fact_type: string;
  required?: string[] | null;
  fields?: string[] | null;
}

export interface RequirementEntry {
  item: RequirementItem;
  status: string;
  optional?: boolean;
  issue_codes?: string[] | null;
  display_name?: LocalizedLabel | null;
  slot_display_name?: LocalizedLabel | null;
  presence_indicator?: boolean | null;
  value?: unknown;
  can_add?: boolean;
  derived?: boolean;
  row_fields?: RowFields[] | null;
  note?: LocalizedLabel | string | null;
  targets?: { task_id?: string | null }[] | null;
  /** The question this one follows: a list of refs, or one {participant_id, ref}. */
  follows?: string[] | { participant_id?: string | null; ref?: string | null } | null;
  group?: string | { key?: string | null; display_name?: LocalizedLabel | null } | null;
  /** The part of the form a question belongs to. */
  section?: { key?: string | null; display_name?: LocalizedLabel | null } | null;
  shown_when?: { field?: string } | Record<string, unknown> | null;
  domain_by?: { ref?: string | null; cases?: Record<string, string[]> } | null;
  none_allowed?: boolean;
  new_row_values?: Record<string, unknown> | null;
  new_row_required?: string[] | null;
  new_row_empty?: string[] | null;
  new_row_choices?: Record<string, string[]> | null;
}

/** The refs an entry follows, whichever way the service wrote them. */
export function followedRefs(entry: Pick<RequirementEntry, 'follows'>): string[] {
  const f = entry.follows;
  if (!f) return [];
  if (Array.isArray(f)) return f;
  return f.ref ? [f.ref] : [];
}

export const groupKeyOf = (entry: Pick<RequirementEntry, 'group'>): string | null =>
  typeof entry.group === 'string' ? entry.group : (entry.group?.key ?? null);

export interface IssueFix {
  kind?: string | null;
  participant_id?: string | null;
  ref?: string | null;
  slot?: string | null;
  ordinal?: number | null;
  role?: string | null;
  person_id?: string | null;
  employer_id?: string | null;
  relative?: RelativeRef | null;
  fact?: string | null;
  fact_type?: string | null;
  fact_id?: string | null;
  new_row?: NewRowRule | null;
  holder_kind?: string | null;
  holder_id?: string | null;
  site?: string | null;
}

export interface Issue {
  code: string;
  detail?: string | null;
  message?: LocalizedLabel | null;
  task_id?: string | null;
  fact_ids?: string[] | null;
  fix?: IssueFix | null;
}

export interface SelectionOption {
  relationship_id?: string | null;
  fact_id?: string | null;
  fact_type?: string | null;
  [key: string]: unknown;
}

/** A choice among records for a form slot, as the requirements list it. */
export interface Selection {
  participant_id?: string | null;
  slot: string;
  ordinal?: number | null;
  state?: string | null;
  options?: SelectionOption[] | null;
  person_id?: string | null;
  employer_id?: string | null;
  display_name?: LocalizedLabel | null;
  on_form?: boolean | null;
  none_allowed?: boolean | null;
  new_row_values?: Record<string, unknown> | null;
  new_row_required?: string[] | null;
  new_row_empty?: string[] | null;
  new_row_choices?: Record<string, string[]> | null;
  issue_codes?: string[] | null;
  fact_type?: string | null;
  current?: { fact_id?: string | null; explicit_none?: boolean; revision?: number } | null;
}

/** The stored choice of a slot, as the case lists it. */
export interface SelectionInput {
  participant_id?: string | null;
  slot: string;
  ordinal?: number | null;
  fact_type?: string | null;
  fact_id?: string | null;
  explicit_none?: boolean;
  revision?: number;
}

export interface Participant {
  participant_id: string;
  role: string;
  ordinal: number;
  person_id?: string | null;
  employer_id?: string | null;
  display_name?: string | null;
}

export interface TemplateRole {
  role: string;
  display_name?: LocalizedLabel | null;
  entity_kind?: string | null;
  min?: number;
  max?: number;
  relation_to?: string | null;
}

export interface TemplatePortal {
  site?: string | null;
  display_name?: LocalizedLabel | null;
  login_policy?: string | null;
}

export interface TemplateTarget {
  kind?: string | null;
  task_key?: string | null;
  display_name?: LocalizedLabel | null;
  binding?: { form_id?: string | null } | null;
  portal?: TemplatePortal | null;
}

export interface CaseTemplate {
  template_id: string;
  display_name?: LocalizedLabel | null;
  program_category?: string | null;
  roles?: TemplateRole[] | null;
  targets?: TemplateTarget[] | null;
}

export interface Representation {
  representative_id?: string | null;
  portal_login?: string | null;
  revision?: number;
}

export interface CaseTask {
  id?: string;
  task_id?: string;
  task_key?: string | null;
  kind?: string | null;
  form_id?: string | null;
  status?: string | null;
  required?: boolean;
  ready?: boolean;
  not_required_reason?: string | null;
  participant_id?: string | null;
}

export interface CaseDetail {
  id: string;
  name?: string | null;
  template_id: string;
  program_category?: string | null;
  status: string;
  revision: number;
  participants?: Participant[];
  representation?: Representation | null;
  tasks?: CaseTask[];
  inputs?: { participant_id: string; revision: number; values: Json }[];
  selections?: SelectionInput[];
}

export interface Requirements {
  items?: RequirementEntry[];
  issues?: Issue[];
  tasks?: CaseTask[];
  selections?: Selection[];
  notices?: unknown[];
  truncations?: unknown[];
  summary?: { blocking?: number; ready_tasks?: number } | null;
  ready?: boolean | null;
  orphaned_inputs?: unknown[];
  evaluation_revision?: string;
}

export interface CaseSummary {
  id: string;
  template_id: string;
  name?: string | null;
  status: string;
  program_category?: string | null;
  people?: string[];
  updated_at?: string;
}

export interface RecordHolder {
  kind: 'person' | 'employer';
  id: string;
}

export interface CredentialHolder {
  kind: string;
  id: string;
}

/** The participant id that case-level items use. */
export const APPLICATION = 'application';
export const representativeRole = 'representative';
