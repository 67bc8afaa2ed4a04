// The JSON replies of the services, by route: what a 2xx reply of each route must look like for the
// interface to read it. The browser suite checks every stand-in reply against this table.
import { z } from 'zod';
import { candidateSchema, caseDetailSchema, caseListSchema, receiptSchema, taskPayloadSchema, templatesReplySchema } from './cases.js';
import { importPlanSchema } from './import-plan.js';
import { jsonObjectSchema } from './localized.js';
import { fillJobSchema, formSchemaReplySchema, validationSchema } from './morvex.js';
import { portalCredentialStatusSchema, representativeListSchema, representativeSchema } from './portal.js';
import {
  employerBundleSchema,
  employerBundlesSchema,
  employerListSchema,
  factRowSchema,
  factTypesReplySchema,
  personBundleSchema,
  personBundlesSchema,
  personListSchema,
} from './records.js';
import { checkResultSchema, requirementsSchema } from './requirements.js';

export type ServiceName = 'accountd' | 'tovane' | 'morvex';

export interface ReplyRoute {
  service: ServiceName;
  method: string;
  /** The path; ":name" matches one segment. */
  path: string;
  schema: z.ZodType;
}

/** Any JSON object: routes whose reply the interface does not read beyond its being an object. */
const anyObject = jsonObjectSchema;
const tokenSchema = z.looseObject({ access_token: z.string(), expires_in: z.number().optional() });
const candidatesSchema = z.object({ candidates: z.array(candidateSchema) });

export const REPLY_ROUTES: readonly ReplyRoute[] = [
  { service: 'accountd', method: 'POST', path: '/v1/login', schema: tokenSchema },
  { service: 'accountd', method: 'POST', path: '/v1/token', schema: tokenSchema },
  { service: 'accountd', method: 'POST', path: '/v1/token/exchange', schema: tokenSchema },
  { service: 'accountd', method: 'POST', path: '/v1/logout', schema: z.unknown() },
  { service: 'accountd', method: 'PATCH', path: '/v1/user/profile', schema: z.unknown() },
  { service: 'accountd', method: 'POST', path: '/v1/products/quillet/feedback', schema: z.looseObject({ id: z.string() }) },
  { service: 'accountd', method: 'POST', path: '/v1/signals/public-web-error', schema: z.unknown() },
  { service: 'accountd', method: 'POST', path: '/zirvan/v1/tasks', schema: anyObject },
  { service: 'accountd', method: 'POST', path: '/zirvan/v1/task-results', schema: z.unknown() },

  { service: 'tovane', method: 'GET', path: '/v0/fact-types', schema: factTypesReplySchema },
  { service: 'tovane', method: 'GET', path: '/v0/templates', schema: templatesReplySchema },
  { service: 'tovane', method: 'GET', path: '/v0/persons', schema: personListSchema },
  { service: 'tovane', method: 'POST', path: '/v0/persons', schema: personBundleSchema },
  { service: 'tovane', method: 'GET', path: '/v0/persons/bundles', schema: personBundlesSchema },
  { service: 'tovane', method: 'GET', path: '/v0/persons/:id', schema: personBundleSchema },
  { service: 'tovane', method: 'DELETE', path: '/v0/persons/:id', schema: z.unknown() },
  { service: 'tovane', method: 'GET', path: '/v0/employers', schema: employerListSchema },
  { service: 'tovane', method: 'POST', path: '/v0/employers', schema: z.looseObject({ employer_id: z.string() }) },
  { service: 'tovane', method: 'GET', path: '/v0/employers/bundles', schema: employerBundlesSchema },
  { service: 'tovane', method: 'GET', path: '/v0/employers/:id', schema: employerBundleSchema },
  { service: 'tovane', method: 'DELETE', path: '/v0/employers/:id', schema: z.unknown() },
  ...(['persons', 'employers'] as const).flatMap((holders): ReplyRoute[] => [
    { service: 'tovane', method: 'POST', path: `/v0/${holders}/:id/facts/:type`, schema: factRowSchema },
    { service: 'tovane', method: 'PUT', path: `/v0/${holders}/:id/facts/:type/:factId`, schema: factRowSchema },
    { service: 'tovane', method: 'DELETE', path: `/v0/${holders}/:id/facts/:type/:factId`, schema: z.unknown() },
  ]),
  ...(['persons', 'employers', 'representatives'] as const).flatMap((collection): ReplyRoute[] => [
    { service: 'tovane', method: 'POST', path: `/v0/${collection}/import`, schema: anyObject },
    { service: 'tovane', method: 'POST', path: `/v0/${collection}/:id/import`, schema: anyObject },
  ]),
  { service: 'tovane', method: 'GET', path: '/v0/nestuno-import', schema: anyObject },
  { service: 'tovane', method: 'GET', path: '/v0/nestuno-import/report', schema: anyObject },
  { service: 'tovane', method: 'POST', path: '/v0/nestuno-import/batch', schema: anyObject },
  { service: 'tovane', method: 'POST', path: '/v0/nestuno-import/answers', schema: anyObject },
  { service: 'tovane', method: 'GET', path: '/v0/representatives', schema: representativeListSchema },
  { service: 'tovane', method: 'POST', path: '/v0/representatives', schema: representativeSchema },
  { service: 'tovane', method: 'PATCH', path: '/v0/representatives/:id', schema: representativeSchema },
  { service: 'tovane', method: 'DELETE', path: '/v0/representatives/:id', schema: z.unknown() },
  ...['GET', 'PUT', 'DELETE'].map((method): ReplyRoute => ({
    service: 'tovane',
    method,
    path: '/v0/portal-credentials/:kind/:id/:site',
    schema: portalCredentialStatusSchema,
  })),
  { service: 'tovane', method: 'GET', path: '/v0/applications', schema: caseListSchema },
  { service: 'tovane', method: 'POST', path: '/v0/applications', schema: caseDetailSchema },
  { service: 'tovane', method: 'GET', path: '/v0/applications/:id', schema: caseDetailSchema },
  { service: 'tovane', method: 'PATCH', path: '/v0/applications/:id', schema: caseDetailSchema },
  { service: 'tovane', method: 'DELETE', path: '/v0/applications/:id', schema: z.unknown() },
  { service: 'tovane', method: 'GET', path: '/v0/applications/:id/requirements', schema: requirementsSchema },
  { service: 'tovane', method: 'POST', path: '/v0/applications/:id/check', schema: checkResultSchema },
  { service: 'tovane', method: 'GET', path: '/v0/applications/:id/participants/:role/candidates', schema: candidatesSchema },
  { service: 'tovane', method: 'PUT', path: '/v0/applications/:id/participants/:role/:ordinal', schema: caseDetailSchema },
  { service: 'tovane', method: 'DELETE', path: '/v0/applications/:id/participants/:role/:ordinal', schema: caseDetailSchema },
  { service: 'tovane', method: 'PUT', path: '/v0/applications/:id/selections/:participantId/:slot/:ordinal', schema: anyObject },
  { service: 'tovane', method: 'DELETE', path: '/v0/applications/:id/selections/:participantId/:slot/:ordinal', schema: anyObject },
  { service: 'tovane', method: 'PATCH', path: '/v0/applications/:id/inputs', schema: anyObject },
  { service: 'tovane', method: 'PUT', path: '/v0/applications/:id/representation', schema: anyObject },
  { service: 'tovane', method: 'POST', path: '/v0/applications/:id/import/plan', schema: importPlanSchema },
  { service: 'tovane', method: 'POST', path: '/v0/applications/:id/import/apply', schema: anyObject },
  { service: 'tovane', method: 'POST', path: '/v0/applications/:id/tasks/:taskId/payload', schema: taskPayloadSchema },
  { service: 'tovane', method: 'PATCH', path: '/v0/applications/:id/tasks/:taskId', schema: anyObject },
  { service: 'tovane', method: 'GET', path: '/v0/applications/:id/receipts/:receiptId', schema: receiptSchema },
  { service: 'tovane', method: 'POST', path: '/v0/applications/:id/receipts/:receiptId/morvex-validation', schema: anyObject },
  { service: 'tovane', method: 'POST', path: '/v0/applications/:id/receipts/:receiptId/fill-result', schema: receiptSchema },
  { service: 'tovane', method: 'POST', path: '/v0/applications/:id/tasks/:taskId/web-payload', schema: anyObject },
  { service: 'tovane', method: 'POST', path: '/v0/applications/:id/portal-credentials/release', schema: anyObject },
  { service: 'tovane', method: 'POST', path: '/v0/applications/:id/receipts/:receiptId/web-result', schema: anyObject },

  { service: 'morvex', method: 'GET', path: '/api/v1/forms/:form/schema', schema: formSchemaReplySchema },
  { service: 'morvex', method: 'POST', path: '/api/v1/forms/:form/validate', schema: validationSchema },
  { service: 'morvex', method: 'POST', path: '/api/v1/fill-jobs', schema: fillJobSchema },
  { service: 'morvex', method: 'GET', path: '/api/v1/fill-jobs/:id', schema: fillJobSchema },
];

function matches(pattern: string, path: string): boolean {
  const want = pattern.split('/').filter(Boolean);
  const got = path.split('/').filter(Boolean);
  return want.length === got.length && want.every((segment, i) => segment.startsWith(':') || segment === got[i]);
}

/** The route of a request, by its service, method and path (a query is ignored); null when none. */
export function replyRouteOf(service: string, method: string, path: string): ReplyRoute | null {
  const bare = path.split('?')[0] ?? '';
  const upper = method.toUpperCase();
  // Literal segments win over parameters ("/v0/persons/bundles" over "/v0/persons/:id").
  const found = REPLY_ROUTES.filter((r) => r.service === service && r.method === upper && matches(r.path, bare));
  const literal = (r: ReplyRoute) => r.path.split('/').filter((s) => s && !s.startsWith(':')).length;
  return found.sort((a, b) => literal(b) - literal(a))[0] ?? null;
}

/**
 * What is wrong with a 2xx JSON reply of a route, as lines of "where: what"; empty when it fits.
 * A route the table does not know is itself a mismatch: every JSON reply has its shape here.
 */
export function replyMismatches(service: string, method: string, path: string, body: unknown): string[] {
  const route = replyRouteOf(service, method, path);
  if (!route) return [`no reply shape for ${service} ${method.toUpperCase()} ${path.split('?')[0]}`];
  const parsed = route.schema.safeParse(body);
  if (parsed.success) return [];
  return parsed.error.issues.map((issue) => `${issue.path.join('.') || '(reply)'}: ${issue.message}`);
}
