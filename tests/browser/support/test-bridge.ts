// Stands in for the desktop shell in a browser test: installs the page API `window.__QUILLET__`
// before any script of the page runs, forwards "api_request" to the stand-in services the way the
// shell's bridge does (the four x-quillet headers in, a framed reply out), and answers every other
// command from the test's fixtures. Events reach the page through `emit`.
import { readFileSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { replyMismatches } from '@quillet/contract';
import type { BrowserContext, Page } from 'playwright-core';
import { afterEach } from 'vitest';

export type ServiceUrls = Partial<Record<'accountd' | 'tovane' | 'morvex', string>>;

/** What a command call carried besides its JSON arguments: a raw body and the call's headers. */
export interface CommandCallExtras {
  bytes: Buffer | null;
  headers: Record<string, string>;
}

/** A command's answer: a value answered as it is, or a function of the call's JSON arguments. */
export type CommandFixture = unknown | ((payload: unknown, extras: CommandCallExtras) => unknown);

export interface CommandCall {
  command: string;
  payload: unknown;
}

export interface TestBridge {
  /** Every command the page called, in order ("api_request" included, without its body). */
  readonly calls: CommandCall[];
  /** The refresh token the page keeps in the sealed store (null when none). */
  storedRefreshToken: string | null;
  /** Replaces or adds the answer of one command. */
  setCommand(command: string, fixture: CommandFixture): void;
  /** Delivers a shell event to the page once the page listens to it. */
  emit(page: Page, event: string, payload?: unknown): Promise<void>;
  /** The calls of one command. */
  callsOf(command: string): CommandCall[];
}

export interface TestBridgeOptions {
  services: ServiceUrls;
  commands?: Record<string, CommandFixture>;
  /** Rewrites a service's JSON reply before the page gets it (measurements that need big data). */
  rewriteJson?: (request: { method: string; path: string }, body: unknown) => unknown;
}

/** A 64-digit hex machine id, as the shell's machine identity gives. */
export const TEST_MACHINE_ID = '5e'.repeat(32);

interface BridgeAnswer {
  ok: boolean;
  /** Base64 bytes for a binary answer. */
  bytes?: string;
  value?: unknown;
  error?: string;
}

class CommandRefused extends Error {}

// Stand-in replies that do not fit the contract's shape of their route. Any found during a test
// fail that test once it has finished, whatever the page made of the reply.
const contractMismatches: string[] = [];
afterEach(() => {
  const found = contractMismatches.splice(0);
  if (found.length) throw new Error(`Stand-in replies that do not fit the contract:\n${found.join('\n')}`);
});

/** Checks a 2xx JSON reply against the contract; what does not fit is kept for the test's end. */
function checkReplyShape(service: string, method: string, path: string, status: number, contentType: unknown, body: Uint8Array): void {
  if (status < 200 || status > 299 || !/json/.test(String(contentType)) || body.length === 0) return;
  let value: unknown;
  try {
    value = JSON.parse(Buffer.from(body).toString('utf8'));
  } catch {
    contractMismatches.push(`${service} ${method} ${path}: the reply is not JSON`);
    return;
  }
  for (const line of replyMismatches(service, method, path, value)) contractMismatches.push(`${service} ${method} ${path}: ${line}`);
}

/** The answer the shell frames: 4-byte big-endian head length, JSON head, body. */
export function frameReply(status: number, headers: [string, string][], body: Uint8Array): Buffer {
  const head = Buffer.from(JSON.stringify({ status, headers }), 'utf8');
  const length = Buffer.alloc(4);
  length.writeUInt32BE(head.length, 0);
  return Buffer.concat([length, head, body]);
}

const HOP_BY_HOP = new Set(['connection', 'keep-alive', 'transfer-encoding', 'set-cookie', 'set-cookie2']);

/** The request headers the shell's bridge forwards (config/app.json, compiled into the shell); it drops every other one. */
const FORWARDED_HEADERS: ReadonlySet<string> = new Set(
  (JSON.parse(readFileSync(new URL('../../../config/app.json', import.meta.url), 'utf8')) as { bridge: { forwardedHeaders: string[] } })
    .bridge.forwardedHeaders,
);

function headerValue(headers: Record<string, string>, name: string): string {
  const value = headers[name];
  if (value === undefined) throw new CommandRefused(`missing ${name}`);
  return value;
}

/** Sends one bridged request to the stand-in named by x-quillet-service and frames its reply. */
async function forward(
  services: ServiceUrls,
  callHeaders: Record<string, string>,
  body: Buffer,
  rewriteJson?: TestBridgeOptions['rewriteJson'],
): Promise<Buffer> {
  const service = headerValue(callHeaders, 'x-quillet-service') as keyof ServiceUrls;
  const base = services[service];
  if (!base) throw new CommandRefused('unknown service');
  const method = headerValue(callHeaders, 'x-quillet-method').toUpperCase();
  const path = decodeURIComponent(headerValue(callHeaders, 'x-quillet-path'));
  if (!path.startsWith('/') || path.startsWith('//')) throw new CommandRefused('path must start with a single slash');
  const listed = callHeaders['x-quillet-headers'];
  const pairs = listed ? (JSON.parse(decodeURIComponent(listed)) as [string, string][]) : [];
  const target = new URL(base.replace(/\/+$/, '') + path);
  const outgoingHeaders: Record<string, string[]> = {};
  for (const [name, value] of pairs) {
    const lower = name.toLowerCase();
    if (FORWARDED_HEADERS.has(lower)) (outgoingHeaders[lower] ??= []).push(value);
  }
  if (body.length) outgoingHeaders['content-length'] = [String(body.length)];

  return new Promise<Buffer>((resolve, reject) => {
    const outgoing = httpRequest(target, { method, headers: outgoingHeaders }, (reply) => {
      const chunks: Buffer[] = [];
      reply.on('data', (chunk: Buffer) => chunks.push(chunk));
      reply.on('error', () => reject(new CommandRefused('failed reading response body')));
      reply.on('end', () => {
        const headers: [string, string][] = [];
        for (let i = 0; i + 1 < reply.rawHeaders.length; i += 2) {
          const name = reply.rawHeaders[i]!.toLowerCase();
          if (!HOP_BY_HOP.has(name)) headers.push([name, reply.rawHeaders[i + 1]!]);
        }
        const status = reply.statusCode ?? 502;
        const noBody = method === 'HEAD' || status < 200 || status === 204 || status === 304;
        let replyBody: Uint8Array = noBody ? new Uint8Array() : Buffer.concat(chunks);
        checkReplyShape(service, method, path, status, reply.headers['content-type'], replyBody);
        if (rewriteJson && !noBody && /json/.test(String(reply.headers['content-type']))) {
          replyBody = Buffer.from(JSON.stringify(rewriteJson({ method, path }, JSON.parse(Buffer.from(replyBody).toString('utf8')))));
          for (const pair of headers) if (pair[0] === 'content-length') pair[1] = String(replyBody.length);
          for (let i = headers.length - 1; i >= 0; i--) if (headers[i]![0] === 'etag') headers.splice(i, 1);
        }
        resolve(frameReply(status, headers, replyBody));
      });
    });
    outgoing.on('error', () => reject(new CommandRefused('network request failed')));
    outgoing.end(body.length ? body : undefined);
  });
}

// Runs in the page before its own scripts. Bindings carry JSON only, so bytes travel as base64.
function pageSide(): void {
  type Handler = (payload: unknown) => void;
  const w = window as unknown as {
    __QUILLET__?: unknown;
    __quilletBridge(command: string, payload: unknown, bytes: string | null, headers: Record<string, string>): Promise<BridgeAnswer>;
    __quilletEmit?: (event: string, payload: unknown) => number;
    __quilletListening?: (event: string) => boolean;
  };
  if (w.__QUILLET__) return;
  const listeners = new Map<string, Set<Handler>>();
  const CLOSE_EVENT = 'quillet://close-requested';

  const toBase64 = (bytes: Uint8Array) => {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  const fromBase64 = (text: string) => {
    const raw = atob(text);
    const out = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i += 1) out[i] = raw.charCodeAt(i);
    return out.buffer;
  };

  const invoke = async (command: string, payload?: unknown, options?: { headers?: Record<string, string> }) => {
    const raw = payload instanceof ArrayBuffer || ArrayBuffer.isView(payload);
    const bytes = raw
      ? toBase64(
          payload instanceof ArrayBuffer ? new Uint8Array(payload) : new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength),
        )
      : null;
    const headers: Record<string, string> = {};
    for (const [name, value] of Object.entries(options?.headers ?? {})) headers[name.toLowerCase()] = String(value);
    const answer = await w.__quilletBridge(command, raw ? null : (payload ?? {}), bytes, headers);
    // The shell rejects with its failure text, a plain string.
    if (!answer.ok) throw answer.error ?? 'IPC request failed';
    return answer.bytes !== undefined ? fromBase64(answer.bytes) : (answer.value ?? null);
  };

  const listen = async (event: string, handler: Handler) => {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry: Handler = (payload) => handler(payload);
    set.add(entry);
    return () => void listeners.get(event)?.delete(entry);
  };

  w.__quilletEmit = (event, payload) => {
    const set = [...(listeners.get(event) ?? [])];
    for (const handler of set) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
    return set.length;
  };
  w.__quilletListening = (event) => (listeners.get(event)?.size ?? 0) > 0;

  w.__QUILLET__ = {
    invoke,
    listen,
    onCloseRequested: (handler: (event: { preventDefault(): void }) => void | Promise<void>) =>
      listen(CLOSE_EVENT, async () => {
        // As the shell does: the window closes unless the handler kept it open, even if it failed.
        let prevented = false;
        try {
          await handler({ preventDefault: () => (prevented = true) });
        } catch (error) {
          console.error(error);
        }
        if (!prevented) await invoke('plugin:window|destroy', { label: 'main' });
      }),
    destroyWindow: async () => {
      await invoke('plugin:window|destroy', { label: 'main' });
    },
  };
}

/** Installs the bridge in every page of the context; call before the first page opens. */
export async function installTestBridge(context: BrowserContext, options: TestBridgeOptions): Promise<TestBridge> {
  const fixtures = new Map<string, CommandFixture>();
  const bridge: TestBridge = {
    calls: [],
    storedRefreshToken: null,
    setCommand: (command, fixture) => void fixtures.set(command, fixture),
    callsOf: (command) => bridge.calls.filter((c) => c.command === command),
    async emit(page, event, payload = null) {
      await page.waitForFunction(
        (name) => (window as unknown as { __quilletListening(e: string): boolean }).__quilletListening(name),
        event,
      );
      await page.evaluate(
        ([name, value]) => (window as unknown as { __quilletEmit(e: string, p: unknown): number }).__quilletEmit(name, value),
        [event, payload] as const,
      );
    },
  };

  const defaults: Record<string, CommandFixture> = {
    machine_identity: { machineId: TEST_MACHINE_ID, label: 'Test computer', clientKind: 'desktop' },
    refresh_token_load: () => bridge.storedRefreshToken,
    refresh_token_save: (payload: unknown) => {
      const token = (payload as { token?: unknown }).token;
      if (typeof token !== 'string' || token === '') throw new CommandRefused('token must be a text');
      bridge.storedRefreshToken = token;
      return null;
    },
    refresh_token_clear: () => {
      bridge.storedRefreshToken = null;
      return null;
    },
    updates_enabled: false,
    pending_update: null,
    check_for_update: { status: 'up_to_date' },
    install_update: null,
    portal_has_active_fills: false,
    recommended_concurrency: 4,
    'plugin:window|destroy': null,
  };
  for (const [command, fixture] of Object.entries({ ...defaults, ...options.commands })) fixtures.set(command, fixture);

  await context.exposeBinding(
    '__quilletBridge',
    async (_source, command: string, payload: unknown, bytes: string | null, headers: Record<string, string>): Promise<BridgeAnswer> => {
      bridge.calls.push({ command, payload: bytes === null ? payload : null });
      try {
        if (command === 'api_request') {
          if (bytes === null) throw new CommandRefused('expected a raw body');
          const framed = await forward(options.services, headers, Buffer.from(bytes, 'base64'), options.rewriteJson);
          return { ok: true, bytes: framed.toString('base64') };
        }
        if (!fixtures.has(command)) throw new CommandRefused(`Command ${command} not found`);
        const fixture = fixtures.get(command);
        const extras: CommandCallExtras = { bytes: bytes === null ? null : Buffer.from(bytes, 'base64'), headers };
        const value =
          typeof fixture === 'function' ? await (fixture as (p: unknown, e: CommandCallExtras) => unknown)(payload, extras) : fixture;
        return { ok: true, value: value ?? null };
      } catch (error) {
        return { ok: false, error: error instanceof Error ? error.message : String(error) };
      }
    },
  );
  await context.addInitScript(pageSide);
  return bridge;
}
