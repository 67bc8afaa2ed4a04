// The PDF form service's replies: a form's schema, a validation of the data, and fill jobs.
import { z } from 'zod';
import { localizedSchema } from './localized.js';

export const resolvedRevisionSchema = z.object({ revision_id: z.string().nullish(), schema_version: z.string().nullish() });

export const formSchemaFieldSchema = z.looseObject({
  path: z.string(),
  type: z.string().optional(),
  label: localizedSchema.optional(),
  options: z.array(z.string()).optional(),
  max_length: z.number().optional(),
  required: z.boolean().optional(),
});

export const formSchemaReplySchema = z.looseObject({
  form_id: z.string(),
  /** The form's own name. */
  display_name: localizedSchema.nullish(),
  resolved_revision: resolvedRevisionSchema,
  fields: z.array(formSchemaFieldSchema).optional(),
  required: z.array(z.string()).optional(),
});
export type FormSchemaReply = z.infer<typeof formSchemaReplySchema>;

export const validationIssueRefSchema = z.looseObject({ code: z.string(), path: z.string() });

export const validationSchema = z.looseObject({
  validation_id: z.string().nullish(),
  valid_for_complete_fill: z.boolean().nullish(),
  resolved_revision: resolvedRevisionSchema.nullish(),
  errors: z.array(validationIssueRefSchema),
  warnings: z.array(validationIssueRefSchema.extend({ provenance_source: z.string().nullish(), message: z.string().nullish() })),
  missing_fields: z.array(z.string()),
  warnings_hash: z.string().nullish(),
  data_hash: z.string().nullish(),
  assessment: z
    .object({
      issues: z.array(z.object({ code: z.string(), disposition: z.string().optional(), paths: z.array(z.string()).optional() })).optional(),
    })
    .nullish(),
});
export type Validation = z.infer<typeof validationSchema>;

export const fillRecoverySchema = z.object({
  action: z.string().nullish(),
  code: z.string().nullish(),
  owner: z.string().nullish(),
  support_ref: z.string().nullish(),
});
export type FillRecovery = z.infer<typeof fillRecoverySchema>;

export const fillJobSchema = z.looseObject({
  job_id: z.string(),
  status: z.enum(['queued', 'processing', 'succeeded', 'failed']),
  error_code: z.string().nullish(),
  recovery: fillRecoverySchema.nullish(),
});
export type FillJob = z.infer<typeof fillJobSchema>;
