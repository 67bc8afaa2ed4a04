// The interface's side of the shell boundary: `nativeFetch` turns a fetch-style request into one
// "api_request" call and the framed answer back into a Response; the other functions wrap one
// shell command each. Loaded lazily through native-loader.ts.
import { serviceBaseUrls, type ServiceKey } from '../../app-config';
import { readFileBytes } from '../platform/file-bytes';
import { pageApi, type CloseRequestEvent, type Unlisten } from './page-api';

const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

export interface ServiceMatch {
  service: ServiceKey;
  pathAndQuery: string;
}

function describeRefusedUrl(url: string): string {
  try {
    const parsed = new URL(url);
    return parsed.origin + parsed.pathname;
  } catch {
    const q = url.indexOf('?');
    return q < 0 ? url : url.slice(0, q);
  }
}

/** Finds the service whose base address `url` starts with; throws for any other URL. */
export function matchServiceUrl(url: string): ServiceMatch {
  for (const [service, address] of Object.entries(serviceBaseUrls) as [ServiceKey, string][]) {
    const base = address.replace(/\/+$/, '');
    if (url === base) return { service, pathAndQuery: '/' };
    if (url.startsWith(base + '/')) return { service, pathAndQuery: url.slice(base.length) };
    if (url.startsWith(base + '?')) return { service, pathAndQuery: '/' + url.slice(base.length) };
  }
  throw new Error('Disallowed nativeFetch URL: ' + describeRefusedUrl(url));
}

/** The bytes of a request body; throws for kinds the bridge cannot send. */
export async function requestBodyBytes(body: unknown): Promise<Uint8Array | null> {
  if (body === null || body === undefined) return null;
  if (typeof body === 'string') return new TextEncoder().encode(body);
  if (body instanceof Uint8Array) return body;
  if (ArrayBuffer.isView(body)) return new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
  if (body instanceof ArrayBuffer) return new Uint8Array(body);
  if (typeof Blob !== 'undefined' && body instanceof Blob) return readFileBytes(body);
  if (body instanceof URLSearchParams) return new TextEncoder().encode(body.toString());
  throw new Error('Unsupported request body type for nativeFetch');
}

function abortError(): DOMException {
  return new DOMException('The operation was aborted.', 'AbortError');
}

/** Splits a framed answer: 4-byte big-endian head length, JSON head, body. */
export function decodeFramedAnswer(bytes: Uint8Array): Response {
  if (bytes.byteLength < 4) throw new Error('malformed bridge answer');
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const headLength = view.getUint32(0, false);
  if (4 + headLength > bytes.byteLength) throw new Error('malformed bridge answer');
  const head = JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + headLength))) as {
    status: number;
    headers: [string, string][];
  };
  const headers = new Headers();
  for (const [name, value] of head.headers) headers.append(name, value);
  const body = NULL_BODY_STATUSES.has(head.status) ? null : bytes.slice(4 + headLength);
  return new Response(body, { status: head.status, headers });
}

function toBytes(answer: unknown): Uint8Array {
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  throw new Error('malformed bridge answer');
}

/** A fetch-style request sent through the shell's service bridge. */
export async function nativeFetch(input: string | URL | Request, init?: RequestInit): Promise<Response> {
  const request = input instanceof Request ? input : null;
  const signal = init?.signal ?? request?.signal ?? null;
  if (signal?.aborted) throw abortError();

  const url = typeof input === 'string' ? input : input instanceof URL ? input.toString() : input.url;
  const method = (init?.method ?? request?.method ?? 'GET').toUpperCase();
  const { service, pathAndQuery } = matchServiceUrl(url);

  const headers = new Headers(request?.headers);
  new Headers(init?.headers).forEach((value, name) => headers.set(name, value));
  const pairs: [string, string][] = [];
  headers.forEach((value, name) => pairs.push([name, value]));

  let body: Uint8Array | null;
  if (init && 'body' in init && init.body !== undefined) body = await requestBodyBytes(init.body);
  else if (request && request.body !== null) body = new Uint8Array(await request.clone().arrayBuffer());
  else body = null;
  if (signal?.aborted) throw abortError();

  const call = pageApi().invoke('api_request', body ?? new Uint8Array(), {
    headers: {
      'x-quillet-service': service,
      'x-quillet-method': method,
      'x-quillet-path': encodeURIComponent(pathAndQuery),
      'x-quillet-headers': encodeURIComponent(JSON.stringify(pairs)),
    },
  });

  let answer: unknown;
  if (signal) {
    let onAbort: (() => void) | undefined;
    const aborted = new Promise<never>((_, reject) => {
      onAbort = () => reject(abortError());
      signal.addEventListener('abort', onAbort, { once: true });
    });
    try {
      answer = await Promise.race([call, aborted]);
    } finally {
      if (onAbort) signal.removeEventListener('abort', onAbort);
      call.catch(() => undefined);
    }
  } else {
    answer = await call;
  }
  return decodeFramedAnswer(toBytes(answer));
}

export interface MachineIdentity {
  machineId: string;
  label: string;
  clientKind: string;
}

let identityPromise: Promise<MachineIdentity> | null = null;

/** The shell's machine identity; kept after success, forgotten after a failure. */
export function machineIdentity(): Promise<MachineIdentity> {
  if (!identityPromise) {
    identityPromise = pageApi().invoke('machine_identity') as Promise<MachineIdentity>;
    identityPromise.catch(() => {
      identityPromise = null;
    });
  }
  return identityPromise;
}

export interface RefreshTokenStore {
  load(): Promise<string | null>;
  save(token: string): Promise<void>;
  clear(): Promise<void>;
}

/** The refresh token in the shell's sealed file. */
export const sealedRefreshTokenStore: RefreshTokenStore = {
  load: async () => ((await pageApi().invoke('refresh_token_load')) as string | null) ?? null,
  save: async (token) => {
    await pageApi().invoke('refresh_token_save', { token });
  },
  clear: async () => {
    await pageApi().invoke('refresh_token_clear');
  },
};
export const keychainRefreshTokenStore = sealedRefreshTokenStore;

export async function saveDownload(bytes: Uint8Array, fileName: string): Promise<string> {
  return (await pageApi().invoke('save_download', bytes, {
    headers: { 'x-filename': encodeURIComponent(fileName) },
  })) as string;
}

/** The save folder as the shell reports it: `missing` names the chosen folder when it is gone and
 * the default one stands in for it, else null. */
export interface SaveFolderView {
  path: string;
  display: string;
  missing: string | null;
}

export const saveFolder = () => pageApi().invoke('save_folder') as Promise<SaveFolderView>;
export const chooseSaveFolder = (title: string) => pageApi().invoke('choose_save_folder', { title }) as Promise<SaveFolderView | null>;
export const updatesEnabled = () => pageApi().invoke('updates_enabled') as Promise<boolean>;
export const checkForUpdate = () =>
  pageApi().invoke('check_for_update') as Promise<{ status: 'disabled' | 'up_to_date' | 'ready'; version?: string }>;
export const installUpdate = () => pageApi().invoke('install_update') as Promise<void>;
export const hasActivePortalFills = () => pageApi().invoke('portal_has_active_fills') as Promise<boolean>;
export const zirvanBindingRef = (userId: string) => pageApi().invoke('zirvan_binding_ref', { userId }) as Promise<string>;
export const recommendedConcurrency = () => pageApi().invoke('recommended_concurrency') as Promise<number>;
export const revealInFolder = (path: string) => pageApi().invoke('reveal_in_folder', { path }) as Promise<void>;
export const openSavedFile = (path: string) => pageApi().invoke('open_saved_file', { path }) as Promise<void>;

/** Calls `callback` with the version of an update that is ready now or later; answers the unsubscribe. */
export async function onUpdateReady(callback: (version: string) => void): Promise<Unlisten> {
  const unlisten = await pageApi().listen('update-ready', (payload) => {
    const version = typeof payload === 'string' ? payload : (payload as { version?: string } | null)?.version;
    if (version) callback(version);
  });
  const pending = (await pageApi().invoke('pending_update')) as string | { version?: string } | null;
  const version = typeof pending === 'string' ? pending : pending?.version;
  if (version) callback(version);
  return unlisten;
}

export interface PortalTokens {
  tovane: string;
  zirvan: string;
}

export const portal = {
  available: () => pageApi().invoke('portal_available') as Promise<unknown>,
  start: (applicationId: string, taskId: string, tokens: PortalTokens, options: Record<string, unknown>) =>
    pageApi().invoke('portal_start', { applicationId, taskId, tokens, options }) as Promise<unknown>,
  status: (handle: string, tokens: PortalTokens) => pageApi().invoke('portal_status', { handle, tokens }) as Promise<unknown>,
  answer: (handle: string, answer: unknown) => pageApi().invoke('portal_answer', { handle, answer }) as Promise<unknown>,
  activeFor: (applicationId: string) => pageApi().invoke('portal_active_for', { applicationId }) as Promise<unknown>,
};

export const onWindowCloseRequested = (handler: (event: CloseRequestEvent) => void | Promise<void>) => pageApi().onCloseRequested(handler);
export const destroyWindow = () => pageApi().destroyWindow();

/** Forgets the cached identity (tests). */
export function resetNativeCachesForTests(): void {
  identityPromise = null;
}
