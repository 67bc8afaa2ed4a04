// The authenticated request of the Tovane and Morvex clients, with one renewal after a 401; the
// service error and the readers of a reply.
import { serviceBaseUrls } from '../../app-config';
import { accountdClient, type AccountdClient } from '../account/accountd-client';
import { lazyNativeFetch } from '../native/native-loader';
import { setClientUpgradeNotice } from './client-upgrade';

export type ServiceName = 'tovane' | 'morvex';

export class TovaneError extends Error {
  override name = 'TovaneError';
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    readonly details: unknown = null,
    readonly request: string | null = null,
    readonly requestId: string | null = null,
  ) {
    super(message);
  }
}

export interface ServiceRequester {
  request(service: ServiceName, path: string, init?: RequestInit): Promise<Response>;
  requestWithToken(service: ServiceName, path: string, token: string, init?: RequestInit): Promise<Response>;
}

export function createServiceRequester(options: {
  accountd: Pick<AccountdClient, 'getAppToken' | 'invalidate'>;
  bases: Record<ServiceName, string>;
  fetchImpl: typeof fetch;
}): ServiceRequester {
  const requestWithToken = (service: ServiceName, path: string, token: string, init: RequestInit = {}) => {
    const headers = new Headers(init.headers);
    headers.set('Authorization', `Bearer ${token}`);
    if (!headers.has('Accept')) headers.set('Accept', 'application/json');
    return options.fetchImpl(options.bases[service] + path, {
      ...init,
      headers,
      cache: 'no-store',
      referrerPolicy: 'no-referrer',
    });
  };
  return {
    requestWithToken,
    async request(service, path, init) {
      const first = await requestWithToken(service, path, await options.accountd.getAppToken(service), init);
      if (first.status !== 401) return first;
      options.accountd.invalidate(service);
      return requestWithToken(service, path, await options.accountd.getAppToken(service), init);
    },
  };
}

export const serviceRequester = createServiceRequester({
  accountd: accountdClient,
  bases: { tovane: serviceBaseUrls.tovane, morvex: serviceBaseUrls.morvex },
  fetchImpl: lazyNativeFetch,
});

const ID_PREFIX = /^(app|pers|emp|rep|rc|job|t)[-_][a-z0-9-]+$/i;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const COLLECTIONS = new Set([
  'applications',
  'persons',
  'employers',
  'representatives',
  'tasks',
  'receipts',
  'forms',
  'fill-jobs',
  'templates',
]);
const NOT_IDS = new Set(['bundles', 'import', 'check']);

function looksLikeId(segment: string): boolean {
  return UUID.test(segment) || /^\d+$/.test(segment) || /^[0-9a-f]{16,}$/i.test(segment) || ID_PREFIX.test(segment);
}

/** The request's name for reports: ids and credential parameters replaced, query dropped. */
export function normalizeRequestPath(method: string, path: string): string {
  const q = path.indexOf('?');
  const segments = (q < 0 ? path : path.slice(0, q)).split('/');
  const out = segments.map((segment, i) => {
    if (!segment) return segment;
    const previous = segments[i - 1] ?? '';
    if (looksLikeId(segment) || (COLLECTIONS.has(previous) && !NOT_IDS.has(segment))) return ':id';
    if (i >= 2 && (previous === 'portal-credentials' || segments[i - 2] === 'portal-credentials')) return ':param';
    return segment;
  });
  return `${method.toUpperCase()} ${out.join('/')}`;
}

export function randomUuid(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  const bytes = new Uint8Array(16);
  if (c && typeof c.getRandomValues === 'function') c.getRandomValues(bytes);
  else for (let i = 0; i < 16; i++) bytes[i] = Math.floor(Math.random() * 256);
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

function asRecord(value: unknown): Record<string, unknown> | null {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

/** Turns a failed reply into a TovaneError; never returns. */
export async function readErrorResponse(response: Response, method: string, path: string): Promise<never> {
  let body: unknown = null;
  try {
    body = JSON.parse(await response.text());
  } catch {
    body = null;
  }
  const error = asRecord(asRecord(body)?.error) ?? {};
  if (response.status === 426 || error.code === 'client_upgrade_required') {
    setClientUpgradeNotice(error.details ?? body);
  }
  const details = error.details ?? null;
  const detailsId = asRecord(details)?.request_id;
  const requestId = response.headers.get('X-Request-Id') ?? (typeof detailsId === 'string' ? detailsId : null);
  throw new TovaneError(
    response.status,
    typeof error.code === 'string' ? error.code : `http_${response.status}`,
    typeof error.message === 'string' ? error.message : response.statusText || `HTTP ${response.status}`,
    details,
    normalizeRequestPath(method, path),
    requestId,
  );
}

export async function readJsonResponse<T = unknown>(response: Response, method: string, path: string): Promise<T | null> {
  if (response.status < 200 || response.status > 299) return readErrorResponse(response, method, path);
  const text = await response.text();
  if (!text) return null;
  try {
    return JSON.parse(text) as T;
  } catch {
    return null;
  }
}

export function isEtagCacheable(path: string): boolean {
  const p = path.split('?')[0]!;
  return p === '/v0/templates' || p === '/v0/fact-types' || /^\/v0\/applications\/[^/]+\/requirements$/.test(p);
}
