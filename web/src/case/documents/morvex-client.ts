// The client of the PDF form service: form schemas, validation, fill jobs and their results. Every
// operation resolves to a reply value; only a failure to send at all (no token, no connection)
// rejects, and the fill procedure turns that into an outcome of its own.
import { serviceRequester, type ServiceRequester } from '../../core/services/service-requester';

export type Json = Record<string, unknown>;

export type MorvexReply<T = Json | null> =
  | { ok: true; status: number; body: T; retryAfter: number | null }
  | { ok: false; status: number; body: Json; code: string; retryAfter: number | null };

export interface ValidationIssueRef {
  code: string;
  path: string;
  [key: string]: unknown;
}

export interface Validation {
  validation_id?: string | null;
  valid_for_complete_fill?: boolean | null;
  resolved_revision?: { revision_id?: string | null; schema_version?: string | null } | null;
  errors: ValidationIssueRef[];
  warnings: (ValidationIssueRef & { provenance_source?: string | null; message?: string | null })[];
  missing_fields: string[];
  warnings_hash?: string | null;
  data_hash?: string | null;
  assessment?: { issues?: { code: string; disposition?: string; paths?: string[] }[] } | null;
  [key: string]: unknown;
}

export interface FillRecovery {
  action?: string | null;
  code?: string | null;
  owner?: string | null;
  support_ref?: string | null;
}

export interface FillJob {
  job_id: string;
  status: 'queued' | 'processing' | 'succeeded' | 'failed' | string;
  error_code?: string | null;
  recovery?: FillRecovery | null;
  [key: string]: unknown;
}

export interface FillResult {
  bytes: Uint8Array;
  sha256: string;
  headerSha256: string | null;
  startsWithPdfMagic: boolean;
}

export interface MorvexClient {
  getSchema(formId: string, version?: string): Promise<MorvexReply>;
  validate(formId: string, body: Json): Promise<MorvexReply<Validation | null>>;
  submitFillJob(request: Json, options?: { waitMs?: number }): Promise<MorvexReply<FillJob | null>>;
  getFillJob(jobId: string): Promise<MorvexReply<FillJob | null>>;
  downloadResult(jobId: string): Promise<MorvexReply<FillResult>>;
  /** The schemas fetched by this client, by form id, kept for the life of the page. */
  readonly schemaCache: Map<string, Json>;
}

/** The "Retry-After" header as seconds when it is a finite number above 0, else null. */
export function readRetryAfter(headers: Headers): number | null {
  const raw = headers.get('Retry-After');
  if (raw === null || raw.trim() === '') return null;
  const seconds = Number(raw);
  return Number.isFinite(seconds) && seconds > 0 ? seconds : null;
}

export function replyCode(body: Json): string {
  if (typeof body.code === 'string') return body.code;
  const detail = body.detail;
  if (detail && typeof detail === 'object' && typeof (detail as Json).code === 'string') return (detail as Json).code as string;
  if (typeof detail === 'string') return detail;
  return 'unknown';
}

async function readJson(response: Response): Promise<Json | null> {
  const text = await response.text();
  if (!text) return null;
  try {
    const value: unknown = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : null;
  } catch {
    return null;
  }
}

async function toReply(response: Response): Promise<MorvexReply> {
  const retryAfter = readRetryAfter(response.headers);
  const body = await readJson(response);
  if (response.ok) return { ok: true, status: response.status, body, retryAfter };
  const failure = body ?? {};
  return { ok: false, status: response.status, body: failure, code: replyCode(failure), retryAfter };
}

/** Blocking assessment issues become errors; the lists default to empty. */
export function normalizeValidation(raw: Json | null): Validation | null {
  if (!raw) return null;
  const errors: ValidationIssueRef[] = Array.isArray(raw.errors) ? [...(raw.errors as ValidationIssueRef[])] : [];
  const assessment = raw.assessment as Validation['assessment'];
  for (const issue of assessment?.issues ?? []) {
    if (issue.disposition !== 'blocking') continue;
    for (const path of issue.paths ?? []) {
      if (!errors.some((e) => e.code === issue.code && e.path === path)) errors.push({ code: issue.code, path });
    }
  }
  return {
    ...raw,
    errors,
    warnings: Array.isArray(raw.warnings) ? (raw.warnings as Validation['warnings']) : [],
    missing_fields: Array.isArray(raw.missing_fields) ? (raw.missing_fields as string[]) : [],
  };
}

export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', bytes as BufferSource);
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

const PDF_MAGIC = [0x25, 0x50, 0x44, 0x46, 0x2d]; // "%PDF-"

export function createMorvexClient(request: (path: string, init?: RequestInit) => Promise<Response>): MorvexClient {
  const form = (formId: string) => `/api/v1/forms/${encodeURIComponent(formId)}`;
  const postJson = (path: string, body: Json, headers: Record<string, string> = {}) =>
    request(path, { method: 'POST', body: JSON.stringify(body), headers: { 'Content-Type': 'application/json', ...headers } });
  return {
    schemaCache: new Map(),
    async getSchema(formId, version) {
      const query = version ? `?version=${encodeURIComponent(version)}` : '';
      return toReply(await request(`${form(formId)}/schema${query}`, { method: 'GET' }));
    },
    async validate(formId, body) {
      const reply = await toReply(await postJson(`${form(formId)}/validate`, { ...body, resolve_choices: [] }));
      return reply.ok ? { ...reply, body: normalizeValidation(reply.body) } : reply;
    },
    async submitFillJob(job, options = {}) {
      const wait = Math.round(options.waitMs ?? 0);
      const key = typeof job.idempotency_key === 'string' ? job.idempotency_key : '';
      const path = `/api/v1/fill-jobs${wait > 0 ? `?wait_ms=${wait}` : ''}`;
      return (await toReply(await postJson(path, job, key ? { 'Idempotency-Key': key } : {}))) as MorvexReply<FillJob | null>;
    },
    async getFillJob(jobId) {
      return (await toReply(
        await request(`/api/v1/fill-jobs/${encodeURIComponent(jobId)}`, { method: 'GET' }),
      )) as MorvexReply<FillJob | null>;
    },
    async downloadResult(jobId) {
      const response = await request(`/api/v1/fill-jobs/${encodeURIComponent(jobId)}/result`, {
        method: 'GET',
        headers: { Accept: 'application/pdf' },
      });
      if (!response.ok) return (await toReply(response)) as MorvexReply<FillResult>;
      const bytes = new Uint8Array(await response.arrayBuffer());
      const header = response.headers.get('X-Content-SHA256');
      return {
        ok: true,
        status: response.status,
        retryAfter: null,
        body: {
          bytes,
          sha256: await sha256Hex(bytes),
          headerSha256: header && header.trim() ? header.trim() : null,
          startsWithPdfMagic: bytes.length >= 5 && PDF_MAGIC.every((b, i) => bytes[i] === b),
        },
      };
    },
  };
}

export function morvexClientFor(requester: ServiceRequester): MorvexClient {
  return createMorvexClient((path, init) => requester.request('morvex', path, init));
}

export const morvexClient: MorvexClient = morvexClientFor(serviceRequester);
