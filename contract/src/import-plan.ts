// The case import's plan as the records service answers it: who is who, the facts and answers it
// would add or change, the options and translations it suggests, and what needs review.
import { z } from 'zod';
import { jsonObjectSchema, localizedSchema, textOrLocalizedSchema } from './localized.js';

const strings = z.array(z.string());

export const roleBindingSchema = z.object({
  person_ref: z.string(),
  role: z.string(),
  ordinal: z.number(),
  action: z.string().nullish(),
  participant_id: z.string().nullish(),
  person_id: z.string().nullish(),
  person_name: z.string().nullish(),
  given_name: z.string().nullish(),
  family_name: z.string().nullish(),
  display_name: localizedSchema.nullish(),
  matches: z.array(z.object({ person_id: z.string(), name: z.string().nullish(), born_on: z.string().nullish() })).nullish(),
});
export type RoleBinding = z.infer<typeof roleBindingSchema>;

export const factChangeSchema = z.object({
  change_id: z.string(),
  person_ref: z.string().nullish(),
  role: z.string().nullish(),
  ordinal: z.number().nullish(),
  person_id: z.string().nullish(),
  fact_type: z.string(),
  fact_id: z.string().nullish(),
  expected_revision: z.number().nullish(),
  action: z.string(),
  fields: jsonObjectSchema.nullish(),
  previous_fields: jsonObjectSchema.nullish(),
  changed_fields: strings.nullish(),
  other_person_ref: z.string().nullish(),
  other_person_name: z.string().nullish(),
});
export type FactChange = z.infer<typeof factChangeSchema>;

export const inputChangeSchema = z.object({
  change_id: z.string(),
  participant_id: z.string().nullish(),
  person_ref: z.string().nullish(),
  role: z.string().nullish(),
  ordinal: z.number().nullish(),
  ref: z.string(),
  action: z.string(),
  value: z.unknown().optional(),
  previous_value: z.unknown().optional(),
  /** The new value's name: a plain text or a localized one. */
  value_name: textOrLocalizedSchema.nullish(),
  display_name: localizedSchema.nullish(),
});
export type InputChange = z.infer<typeof inputChangeSchema>;

export const optionMatchSchema = z.object({
  match_id: z.string(),
  sheet: z.string().nullish(),
  row: z.number().nullish(),
  field: z.string().nullish(),
  field_label: z.string().nullish(),
  raw_value: z.string().nullish(),
  matched_code: z.string().nullish(),
  method: z.string().nullish(),
  confidence: z.number().nullish(),
  allowed_options: z.array(z.object({ code: z.string(), label: z.string().nullish() })).nullish(),
});
export type OptionMatch = z.infer<typeof optionMatchSchema>;

export const translationSchema = z.object({
  translation_id: z.string(),
  sheet: z.string().nullish(),
  row: z.number().nullish(),
  field_label: z.string().nullish(),
  original_text: z.string().nullish(),
  translated_text: z.string().nullish(),
  warning: z.string().nullish(),
});
export type Translation = z.infer<typeof translationSchema>;

export const planIssueSchema = z.object({
  code: z.string(),
  severity: z.string(),
  sheet: z.string().nullish(),
  row: z.number().nullish(),
  field: z.string().nullish(),
  message: textOrLocalizedSchema.nullish(),
  guidance: textOrLocalizedSchema.nullish(),
});
export type PlanIssue = z.infer<typeof planIssueSchema>;

const count = z.number().int().nonnegative();

export const importPlanSchema = z.object({
  source: z.object({ kind: z.string().nullish(), form_name: textOrLocalizedSchema.nullish() }).nullish(),
  summary: z
    .object({
      roles_matched: count,
      roles_to_create: count,
      facts_to_add: count,
      facts_to_update: count,
      inputs_to_update: count,
      ai_option_matches: count,
      ai_translations: count,
      blocking_issues: count,
    })
    .partial()
    .nullish(),
  role_bindings: z.array(roleBindingSchema).nullish(),
  fact_changes: z.array(factChangeSchema).nullish(),
  input_changes: z.array(inputChangeSchema).nullish(),
  ai_option_matches: z.array(optionMatchSchema).nullish(),
  ai_translations: z.array(translationSchema).nullish(),
  issues: z.array(planIssueSchema).nullish(),
});
export type ImportPlan = z.infer<typeof importPlanSchema>;
