// The one client of the Tovane records and case service: client-version header, a small ETag
// cache for the replies that rarely change, and idempotency keys that survive a retried write.
import { appVersion } from '../../app-config';
import { accountdClient } from '../account/accountd-client';
import { filenameFromContentDisposition, uploadFilenameHeader, withQuery, type QueryValue } from './request-text';
import { isEtagCacheable, randomUuid, readErrorResponse, readJsonResponse, serviceRequester } from './service-requester';

export type Query = Record<string, QueryValue | QueryValue[]>;

export interface TovaneClient {
  get<T = unknown>(path: string, query?: Query, options?: { signal?: AbortSignal }): Promise<T>;
  getBytes(path: string, query?: Query, accept?: string): Promise<{ bytes: Uint8Array; filename: string | null; contentType: string }>;
  send<T = unknown>(method: string, path: string, body?: unknown, options?: { idempotent?: boolean; key?: string }): Promise<T>;
  uploadBytes<T = unknown>(path: string, bytes: Uint8Array, filename: string, contentType?: string, query?: Query): Promise<T>;
  clearCache(): void;
}

const CACHE_LIMIT = 32;
const NO_KEY_MEMORY_PREFIX = '/v0/portal-credentials/';

export function createTovaneClient(options: {
  request: (path: string, init: RequestInit) => Promise<Response>;
  makeKey?: () => string;
}): TovaneClient {
  const makeKey = options.makeKey ?? randomUuid;
  const cache = new Map<string, { etag: string; data: unknown }>();
  const keys = new Map<string, string>();
  const baseHeaders = () => ({ 'X-DV-Client-Version': appVersion });

  const remember = (url: string, etag: string, data: unknown) => {
    cache.delete(url);
    if (cache.size >= CACHE_LIMIT) cache.delete(cache.keys().next().value!);
    cache.set(url, { etag, data });
  };

  return {
    async get<T>(path: string, query?: Query, requestOptions?: { signal?: AbortSignal }) {
      const url = withQuery(path, query);
      const cacheable = isEtagCacheable(path);
      const cached = cacheable ? cache.get(url) : undefined;
      const headers: Record<string, string> = baseHeaders();
      if (cached) headers['If-None-Match'] = cached.etag;
      const response = await options.request(url, { method: 'GET', headers, signal: requestOptions?.signal });
      if (response.status === 304 && cached) {
        cache.delete(url);
        cache.set(url, cached);
        return cached.data as T;
      }
      if (response.status < 200 || response.status > 299) return readErrorResponse(response, 'GET', url);
      const data = await readJsonResponse<T>(response, 'GET', url);
      const etag = response.headers.get('ETag');
      if (cacheable && etag) remember(url, etag, data);
      return data as T;
    },

    async getBytes(path, query, accept) {
      const url = withQuery(path, query);
      const response = await options.request(url, { method: 'GET', headers: { ...baseHeaders(), Accept: accept ?? '*/*' } });
      if (response.status < 200 || response.status > 299) return readErrorResponse(response, 'GET', url);
      return {
        bytes: new Uint8Array(await response.arrayBuffer()),
        filename: filenameFromContentDisposition(response.headers.get('Content-Disposition')),
        contentType: response.headers.get('Content-Type') ?? 'application/octet-stream',
      };
    },

    async send<T>(method: string, path: string, body?: unknown, sendOptions: { idempotent?: boolean; key?: string } = {}) {
      const bodyText = body === undefined ? undefined : JSON.stringify(body);
      const signature = `${method} ${path} ${bodyText ?? ''}`;
      const memorable = !path.startsWith(NO_KEY_MEMORY_PREFIX);
      const key = sendOptions.idempotent === false ? null : (sendOptions.key ?? (memorable ? keys.get(signature) : undefined) ?? makeKey());
      const headers: Record<string, string> = baseHeaders();
      if (key) {
        headers['Idempotency-Key'] = key;
        if (memorable) keys.set(signature, key);
      }
      if (bodyText !== undefined) headers['Content-Type'] = 'application/json';
      const response = await options.request(path, { method, headers, body: bodyText });
      if (response.status < 500) keys.delete(signature);
      if (method.toUpperCase() === 'DELETE' && response.status >= 200 && response.status < 300) keys.clear();
      return (await readJsonResponse<T>(response, method, path)) as T;
    },

    async uploadBytes<T>(path: string, bytes: Uint8Array, filename: string, contentType?: string, query?: Query) {
      const url = withQuery(path, query);
      const response = await options.request(url, {
        method: 'POST',
        headers: {
          ...baseHeaders(),
          'Content-Type': contentType || 'application/octet-stream',
          'X-Filename': uploadFilenameHeader(filename),
        },
        body: bytes as BodyInit,
      });
      return (await readJsonResponse<T>(response, 'POST', url)) as T;
    },

    clearCache() {
      cache.clear();
    },
  };
}

export const tovaneClient: TovaneClient = createTovaneClient({
  request: (path, init) => serviceRequester.request('tovane', path, init),
});

// The cache belongs to one signed-in user: a change of user empties it.
let cachedUserId: string | null = accountdClient.getSession()?.user.id ?? null;
accountdClient.subscribe(() => {
  const id = accountdClient.getSession()?.user.id ?? null;
  if (id !== cachedUserId) {
    cachedUserId = id;
    tovaneClient.clearCache();
  }
});
