// Representatives and the portal logins kept for the holders of a case.
import { z } from 'zod';

/** Whether a portal login is kept for a holder and site; the login itself never comes back. */
export const portalCredentialStatusSchema = z.object({
  configured: z.boolean(),
  updated_at: z.string().nullish(),
});
export type PortalCredentialStatus = z.infer<typeof portalCredentialStatusSchema>;

/** A representative as the records service lists it. */
export const representativeSchema = z.looseObject({
  id: z.string(),
  representative_id: z.string().optional(),
  person_id: z.string(),
  label: z.string(),
  is_default: z.boolean(),
  active: z.boolean(),
  revision: z.number(),
  identifier: z.string().nullish(),
  is_compensated: z.boolean().nullish(),
  licence_fact_id: z.string().nullish(),
  organization_id: z.string().nullish(),
  office_fact_id: z.string().nullish(),
});
export type Representative = z.infer<typeof representativeSchema>;

export const representativeListSchema = z.object({ representatives: z.array(representativeSchema) });
