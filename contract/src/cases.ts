// Cases as the records service keeps them: templates and their roles and targets, the case with its
// participants, tasks, answers and choices, the case list, and what a task's payload and receipts carry.
import { z } from 'zod';
import { jsonObjectSchema, localizedSchema } from './localized.js';

export const templateRoleSchema = z.object({
  role: z.string(),
  display_name: localizedSchema.nullish(),
  entity_kind: z.string().nullish(),
  min: z.number().optional(),
  max: z.number().optional(),
  relation_to: z.string().nullish(),
});
export type TemplateRole = z.infer<typeof templateRoleSchema>;

export const templatePortalSchema = z.object({
  site: z.string().nullish(),
  display_name: localizedSchema.nullish(),
  login_policy: z.string().nullish(),
});
export type TemplatePortal = z.infer<typeof templatePortalSchema>;

export const templateTargetSchema = z.object({
  kind: z.string().nullish(),
  task_key: z.string().nullish(),
  /** The form's or portal step's own name. */
  display_name: localizedSchema.nullish(),
  binding: z.object({ form_id: z.string().nullish() }).nullish(),
  portal: templatePortalSchema.nullish(),
});
export type TemplateTarget = z.infer<typeof templateTargetSchema>;

export const caseTemplateSchema = z.object({
  template_id: z.string(),
  display_name: localizedSchema.nullish(),
  program_category: z.string().nullish(),
  roles: z.array(templateRoleSchema).nullish(),
  targets: z.array(templateTargetSchema).nullish(),
});
export type CaseTemplate = z.infer<typeof caseTemplateSchema>;

export const templatesReplySchema = z.object({ templates: z.array(caseTemplateSchema) });
export type TemplatesReply = z.infer<typeof templatesReplySchema>;

export const participantSchema = z.object({
  participant_id: z.string(),
  role: z.string(),
  ordinal: z.number(),
  person_id: z.string().nullish(),
  employer_id: z.string().nullish(),
  display_name: z.string().nullish(),
});
export type Participant = z.infer<typeof participantSchema>;

export const representationSchema = z.object({
  representative_id: z.string().nullish(),
  portal_login: z.string().nullish(),
  revision: z.number().optional(),
});
export type Representation = z.infer<typeof representationSchema>;

export const caseTaskSchema = z.object({
  id: z.string().optional(),
  task_id: z.string().optional(),
  task_key: z.string().nullish(),
  kind: z.string().nullish(),
  form_id: z.string().nullish(),
  status: z.string().nullish(),
  revision: z.number().optional(),
  required: z.boolean().optional(),
  ready: z.boolean().optional(),
  not_required_reason: z.string().nullish(),
  participant_id: z.string().nullish(),
  last_fill: z.object({ filled_at: z.string().nullish(), as_of: z.string().nullish(), changed_since: z.boolean().nullish() }).nullish(),
});
export type CaseTask = z.infer<typeof caseTaskSchema>;

/** The stored choice of a slot, as the case lists it. */
export const selectionInputSchema = z.object({
  participant_id: z.string().nullish(),
  slot: z.string(),
  ordinal: z.number().nullish(),
  fact_type: z.string().nullish(),
  fact_id: z.string().nullish(),
  explicit_none: z.boolean().optional(),
  revision: z.number().optional(),
});
export type SelectionInput = z.infer<typeof selectionInputSchema>;

export const caseInputsSchema = z.object({ participant_id: z.string(), revision: z.number(), values: jsonObjectSchema });
export type CaseInputs = z.infer<typeof caseInputsSchema>;

export const receiptSchema = z.looseObject({
  id: z.string().optional(),
  receipt_id: z.string().optional(),
  kind: z.string().nullish(),
  task_id: z.string().nullish(),
});
export type Receipt = z.infer<typeof receiptSchema>;

export const caseDetailSchema = z.object({
  id: z.string(),
  name: z.string().nullish(),
  template_id: z.string(),
  program_category: z.string().nullish(),
  status: z.string(),
  revision: z.number(),
  participants: z.array(participantSchema).optional(),
  representation: representationSchema.nullish(),
  tasks: z.array(caseTaskSchema).optional(),
  inputs: z.array(caseInputsSchema).optional(),
  selections: z.array(selectionInputSchema).optional(),
  receipts: z.array(receiptSchema).optional(),
});
export type CaseDetail = z.infer<typeof caseDetailSchema>;

export const caseSummarySchema = z.object({
  id: z.string(),
  template_id: z.string(),
  name: z.string().nullish(),
  status: z.string(),
  program_category: z.string().nullish(),
  people: z.array(z.string()).optional(),
  updated_at: z.string().optional(),
});
export type CaseSummary = z.infer<typeof caseSummarySchema>;

export const caseListSchema = z.object({ applications: z.array(caseSummarySchema) });

/** A person or employer who may take a role of the case. */
export const candidateSchema = z
  .object({
    person_id: z.string().optional(),
    employer_id: z.string().optional(),
    display_name: z.string().nullish(),
    birth_date: z.string().nullish(),
    relation_label: localizedSchema.nullish(),
    fit: z.string().nullish(),
    reason: localizedSchema.nullish(),
    is_current: z.boolean().nullish(),
  })
  .refine((c) => (c.person_id === undefined) !== (c.employer_id === undefined), { message: 'a candidate is a person or an employer' });
export type Candidate = z.infer<typeof candidateSchema>;

/** What the payload of a form's task gives to fill it with. */
export const taskPayloadSchema = z.looseObject({
  receipt_id: z.string(),
  form_id: z.string().nullish(),
  data: jsonObjectSchema.nullish(),
});
export type TaskPayload = z.infer<typeof taskPayloadSchema>;

export const fieldSourceSchema = z.object({
  kind: z.string(),
  participant_id: z.string().nullish(),
  ref: z.string().nullish(),
  fact_id: z.string().nullish(),
  fact_type: z.string().nullish(),
  person_id: z.string().nullish(),
  employer_id: z.string().nullish(),
});
export type FieldSource = z.infer<typeof fieldSourceSchema>;
