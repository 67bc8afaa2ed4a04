// What the records service says a case still needs: the requirement entries, the issues that block
// its forms, the selection slots, the notices and truncations printed with the forms, and the
// check's result, which carries the same parts.
import { z } from 'zod';
import { jsonObjectSchema, localizedSchema, textOrLocalizedSchema, valueNamesSchema } from './localized.js';

const strings = z.array(z.string());
const choicesSchema = z.record(z.string(), strings);

export const relativeRefSchema = z.object({
  role: z.string().nullish(),
  slot: z.string().nullish(),
  ordinal: z.number().nullish(),
  person_id: z.string().nullish(),
  relationship_id: z.string().nullish(),
});
export type RelativeRef = z.infer<typeof relativeRefSchema>;

export const newRowRuleSchema = z.object({
  values: jsonObjectSchema.nullish(),
  required: strings.nullish(),
  empty: strings.nullish(),
  choices: choicesSchema.nullish(),
});
export type NewRowRule = z.infer<typeof newRowRuleSchema>;

export const requirementItemSchema = z.object({
  kind: z.string().nullish(),
  participant_id: z.string().nullish(),
  person_id: z.string().nullish(),
  employer_id: z.string().nullish(),
  fact_type: z.string().nullish(),
  fact: z.string().nullish(),
  fact_id: z.string().nullish(),
  field: z.string().nullish(),
  fields: strings.nullish(),
  missing_fields: strings.nullish(),
  slot: z.string().nullish(),
  ordinal: z.number().nullish(),
  relative: relativeRefSchema.nullish(),
  ref: z.string().nullish(),
  new_row: newRowRuleSchema.nullish(),
});
export type RequirementItem = z.infer<typeof requirementItemSchema>;

export const rowFieldsSchema = z.object({
  fact_type: z.string(),
  required: strings.nullish(),
  fields: strings.nullish(),
});
export type RowFields = z.infer<typeof rowFieldsSchema>;

const keyedNameSchema = z.object({ key: z.string().nullish(), display_name: localizedSchema.nullish() });

export const requirementEntrySchema = z.object({
  item: requirementItemSchema,
  status: z.string(),
  optional: z.boolean().optional(),
  issue_codes: strings.nullish(),
  display_name: localizedSchema.nullish(),
  slot_display_name: localizedSchema.nullish(),
  presence_indicator: z.boolean().nullish(),
  value: z.unknown().optional(),
  can_add: z.boolean().optional(),
  derived: z.boolean().optional(),
  row_fields: z.array(rowFieldsSchema).nullish(),
  note: textOrLocalizedSchema.nullish(),
  targets: z.array(z.object({ task_id: z.string().nullish() })).nullish(),
  /** The question this one follows: a list of refs, or one {participant_id, ref}. */
  follows: z.union([strings, z.object({ participant_id: z.string().nullish(), ref: z.string().nullish() })]).nullish(),
  group: z.union([z.string(), keyedNameSchema]).nullish(),
  /** The part of the form a question belongs to. */
  section: keyedNameSchema.nullish(),
  shown_when: jsonObjectSchema.nullish(),
  domain: strings.nullish(),
  domain_by: z.object({ ref: z.string().nullish(), cases: choicesSchema.optional() }).nullish(),
  enum: strings.nullish(),
  value_names: valueNamesSchema.nullish(),
  none_allowed: z.boolean().optional(),
  new_row_values: jsonObjectSchema.nullish(),
  new_row_required: strings.nullish(),
  new_row_empty: strings.nullish(),
  new_row_choices: choicesSchema.nullish(),
});
export type RequirementEntry = z.infer<typeof requirementEntrySchema>;

export const issueFixSchema = z.object({
  kind: z.string().nullish(),
  participant_id: z.string().nullish(),
  ref: z.string().nullish(),
  slot: z.string().nullish(),
  ordinal: z.number().nullish(),
  role: z.string().nullish(),
  person_id: z.string().nullish(),
  employer_id: z.string().nullish(),
  relative: relativeRefSchema.nullish(),
  fact: z.string().nullish(),
  fact_type: z.string().nullish(),
  fact_id: z.string().nullish(),
  new_row: newRowRuleSchema.nullish(),
  holder_kind: z.string().nullish(),
  holder_id: z.string().nullish(),
  site: z.string().nullish(),
});
export type IssueFix = z.infer<typeof issueFixSchema>;

export const issueSchema = z.object({
  code: z.string(),
  detail: z.string().nullish(),
  message: localizedSchema.nullish(),
  task_id: z.string().nullish(),
  fact_ids: strings.nullish(),
  fix: issueFixSchema.nullish(),
});
export type Issue = z.infer<typeof issueSchema>;

export const selectionOptionSchema = z.looseObject({
  relationship_id: z.string().nullish(),
  fact_id: z.string().nullish(),
  fact_type: z.string().nullish(),
  label: z.string().nullish(),
  note: textOrLocalizedSchema.nullish(),
  expired: z.boolean().nullish(),
});
export type SelectionOption = z.infer<typeof selectionOptionSchema>;

/** A choice among records for a form slot, as the requirements list it. */
export const selectionSchema = z.object({
  participant_id: z.string().nullish(),
  slot: z.string(),
  ordinal: z.number().nullish(),
  state: z.string().nullish(),
  options: z.array(selectionOptionSchema).nullish(),
  person_id: z.string().nullish(),
  employer_id: z.string().nullish(),
  display_name: localizedSchema.nullish(),
  on_form: z.boolean().nullish(),
  none_allowed: z.boolean().nullish(),
  new_row_values: jsonObjectSchema.nullish(),
  new_row_required: strings.nullish(),
  new_row_empty: strings.nullish(),
  new_row_choices: choicesSchema.nullish(),
  issue_codes: strings.nullish(),
  fact_type: z.string().nullish(),
  current: z.object({ fact_id: z.string().nullish(), explicit_none: z.boolean().optional(), revision: z.number().optional() }).nullish(),
});
export type Selection = z.infer<typeof selectionSchema>;

/** A row of a nested group that a truncated box sits in, outermost first. */
export const truncationRowSchema = z.object({
  row: z.number(),
  name: localizedSchema.nullish(),
  collection: z.string().nullish(),
});
export type TruncationRow = z.infer<typeof truncationRowSchema>;

/** A box whose text is longer than the portal takes: the portal gets it cut, the PDF keeps all. */
export const truncationSchema = z.object({
  task_id: z.string(),
  field_id: z.string(),
  form_id: z.string(),
  form_name: localizedSchema.nullish(),
  section: z.string(),
  section_name: localizedSchema.nullish(),
  title: z.string(),
  limit: z.number().int().positive(),
  length: z.number().int().positive(),
  rows: z.array(truncationRowSchema).nullish(),
});
export type Truncation = z.infer<typeof truncationSchema>;

/** One column of the records that go on a continuation page: one value per fact id. */
export const continuationColumnSchema = z.object({
  key: z.string(),
  column: localizedSchema,
  values: z.array(z.unknown()),
  value_names: valueNamesSchema.nullish(),
});
export type ContinuationColumn = z.infer<typeof continuationColumnSchema>;

/** Records a form has no rows left for: they go on a continuation page attached to the form. */
export const continuationNoticeSchema = z.object({
  code: z.literal('continuation_rows'),
  task_id: z.string(),
  participant_id: z.string(),
  slot: z.string(),
  ordinals: z.array(z.number().int().positive()),
  fact_ids: strings,
  columns: z.array(continuationColumnSchema),
  form_id: z.string(),
  form_name: localizedSchema.nullish(),
});
export type ContinuationNotice = z.infer<typeof continuationNoticeSchema>;

/** Any notice printed with a form, a continuation notice included. */
export const noticeSchema = z.looseObject({
  code: z.string().optional(),
  task_id: z.string().nullish(),
  participant_id: z.string().nullish(),
  slot: z.string().nullish(),
  ordinals: z.array(z.number()).nullish(),
  dates: z.array(z.string().nullable()).nullish(),
  form_id: z.string().nullish(),
  form_name: localizedSchema.nullish(),
  section_name: localizedSchema.nullish(),
  message: localizedSchema.nullish(),
  questions: z.array(jsonObjectSchema).nullish(),
});
export type Notice = z.infer<typeof noticeSchema>;

/** A notice as a reply must send it: with its code, and a continuation notice with all of its fields. */
const checkedNoticeSchema = noticeSchema.superRefine((notice, ctx) => {
  if (typeof notice.code !== 'string') ctx.addIssue({ code: 'custom', path: ['code'], message: 'a notice names its code' });
  if (notice.code !== 'continuation_rows') return;
  const parsed = continuationNoticeSchema.safeParse(notice);
  if (!parsed.success) for (const issue of parsed.error.issues) ctx.addIssue({ ...issue, input: undefined } as never);
});

export const requirementTaskSchema = z.object({
  task_id: z.string(),
  task_key: z.string().nullish(),
  kind: z.string().nullish(),
  form_id: z.string().nullish(),
  participant_id: z.string().nullish(),
  required: z.boolean().optional(),
  ready: z.boolean().optional(),
  status: z.string().optional(),
  revision: z.number().optional(),
  step: z.string().nullish(),
  blocking: z.number().nullish(),
  not_required_reason: z.string().nullish(),
});
export type RequirementTask = z.infer<typeof requirementTaskSchema>;

export const orphanedInputSchema = z.object({ participant_id: z.string(), ref: z.string(), value: z.unknown().optional() });
export type OrphanedInput = z.infer<typeof orphanedInputSchema>;

export const requirementsSummarySchema = z.object({ blocking: z.number().optional(), ready_tasks: z.number().optional() });

export const requirementsSchema = z.object({
  items: z.array(requirementEntrySchema).optional(),
  issues: z.array(issueSchema).optional(),
  tasks: z.array(requirementTaskSchema).optional(),
  selections: z.array(selectionSchema).optional(),
  notices: z.array(checkedNoticeSchema).optional(),
  truncations: z.array(truncationSchema).optional(),
  summary: requirementsSummarySchema.nullish(),
  ready: z.boolean().nullish(),
  orphaned_inputs: z.array(orphanedInputSchema).optional(),
  evaluation_revision: z.string().optional(),
});
export type Requirements = z.infer<typeof requirementsSchema>;

/** The answer of a case's check: the requirements' ready, issues, notices, truncations and tasks. */
export const checkResultSchema = requirementsSchema.pick({
  ready: true,
  issues: true,
  notices: true,
  truncations: true,
  tasks: true,
  summary: true,
});
export type CheckResult = z.infer<typeof checkResultSchema>;
