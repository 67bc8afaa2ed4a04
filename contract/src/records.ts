// People and employers as ledgers of typed facts: the fact types that describe the ledgers, the
// fact rows, the bundles that hold a record's rows, and the list pages.
import { z } from 'zod';
import { jsonObjectSchema, localizedSchema, valueNamesSchema } from './localized.js';

export const factFieldSchema = z.looseObject({
  key: z.string(),
  display_name: localizedSchema.optional(),
  type: z.string().optional(),
  format: z.string().optional(),
  enum: z.array(z.string()).optional(),
  enum_by: z.object({ field: z.string(), cases: z.record(z.string(), z.array(z.string())) }).optional(),
  value_names: valueNamesSchema.optional(),
  value_names_by_sex: z.record(z.string(), valueNamesSchema).optional(),
  required: z.boolean().optional(),
  pattern: z.string().optional(),
  pattern_note: localizedSchema.optional(),
  max_length: z.number().optional(),
  minimum: z.number().optional(),
  maximum: z.number().optional(),
  not_after: z.string().optional(),
  open_end: z.boolean().optional(),
  refers_to: z.string().optional(),
  checkbox: z.boolean().optional(),
});
export type FactFieldShape = z.infer<typeof factFieldSchema>;

export const factTypeDescriptorSchema = z.looseObject({
  fact_type: z.string(),
  display_name: localizedSchema.optional(),
  entity_kind: z.string().optional(),
  single_row: z.boolean().optional(),
  deletable: z.boolean().optional(),
  create: z.array(factFieldSchema).optional(),
  correct: z.array(factFieldSchema).optional(),
  require_one_of: z.array(z.array(z.string())).optional(),
  date_order: z.array(z.object({ start: z.string(), end: z.string() })).optional(),
});

export const factTypesReplySchema = z.object({
  fact_types: z.array(factTypeDescriptorSchema),
  source_names: z.record(z.string(), localizedSchema).optional(),
});

export const factRowSchema = z.looseObject({
  fact_type: z.string(),
  fact_id: z.string(),
  revision: z.union([z.number(), z.string()]),
  source: z.string().optional(),
  fields: jsonObjectSchema.optional(),
  residence: z.object({ kind: z.string().optional(), from_date: z.string().nullish(), to_date: z.string().nullish() }).nullish(),
});
export type FactRow = z.infer<typeof factRowSchema>;

const valueOf = z.looseObject({ value: z.unknown().optional() }).nullish();

export const relationshipSchema = z.looseObject({
  id: z.string(),
  other_person_id: z.string().nullish(),
  inverse: z.boolean().optional(),
  kind: z.looseObject({ value: z.unknown().optional(), revision: z.union([z.number(), z.string()]).optional() }).nullish(),
});

export const personBundleSchema = z.looseObject({
  person_id: z.string(),
  name_text: valueOf,
  given_name: valueOf,
  family_name: valueOf,
  date_of_birth: valueOf,
  fact_rows: z.array(factRowSchema).optional(),
  relationships: z.array(relationshipSchema).optional(),
});
export type PersonBundle = z.infer<typeof personBundleSchema>;

export const employerBundleSchema = z.looseObject({
  employer_id: z.string(),
  legal_name: valueOf,
  operating_name: valueOf,
  fact_rows: z.array(factRowSchema).optional(),
});
export type EmployerBundle = z.infer<typeof employerBundleSchema>;

export const personSummarySchema = z.looseObject({
  person_id: z.string(),
  name_text: z.string().nullish(),
  given_name: z.string().nullish(),
  family_name: z.string().nullish(),
  date_of_birth: z.string().nullish(),
  created_at: z.string().nullish(),
});
export type PersonSummary = z.infer<typeof personSummarySchema>;

export const employerSummarySchema = z.looseObject({
  employer_id: z.string(),
  legal_name: z.string().nullish(),
  operating_name: z.string().nullish(),
  created_at: z.string().nullish(),
});
export type EmployerSummary = z.infer<typeof employerSummarySchema>;

export const personListSchema = z.object({ persons: z.array(personSummarySchema), next_cursor: z.string().nullable() });
export const employerListSchema = z.object({ employers: z.array(employerSummarySchema), next_cursor: z.string().nullable() });
export const personBundlesSchema = z.object({ bundles: z.array(personBundleSchema) });
export const employerBundlesSchema = z.object({ bundles: z.array(employerBundleSchema) });

/** The answer of a fact's write: its id (when added) and its new revision. */
export const factWriteSchema = z.looseObject({ fact_id: z.string().optional(), revision: z.union([z.number(), z.string()]) });
