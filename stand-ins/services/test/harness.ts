// Starts the services on ephemeral ports with a clock the test moves, and speaks to them over HTTP.
import { replyMismatches, type ServiceName } from "@quillet/contract";
import { afterEach } from "vitest";
import { startServices, type RunningServices, type StartOptions } from "../src/index.ts";
import { STAND_IN_PATH } from "../src/server.ts";

// Replies that do not fit the contract's shape of their route fail the test that got them.
const contractMismatches: string[] = [];
afterEach(() => {
  const found = contractMismatches.splice(0);
  if (found.length) throw new Error(`Replies that do not fit the contract:\n${found.join("\n")}`);
});

function checkShape(service: ServiceName, method: string, path: string, answer: Answer): void {
  // The stand-ins' own probe is no route of the services.
  if (path.startsWith(STAND_IN_PATH)) return;
  if (answer.status < 200 || answer.status > 299 || !/json/.test(answer.headers.get("content-type") ?? "") || answer.body === undefined)
    return;
  for (const line of replyMismatches(service, method, path, answer.body)) contractMismatches.push(`${service} ${method} ${path}: ${line}`);
}

export const MACHINE_A = "a".repeat(64);
export const MACHINE_B = "b".repeat(64);
export const MACHINE_C = "c".repeat(64);
export const DEMO = { email: "demo@quillet.local", password: "quillet-demo" };

export interface Harness {
  services: RunningServices;
  clock: { now: number; advanceDays(days: number): void; advanceSeconds(s: number): void };
  account(path: string, init?: RequestOptions): Promise<Answer>;
  tovane(path: string, token: string, init?: RequestOptions): Promise<Answer>;
  control(path: string, init?: RequestOptions): Promise<Answer>;
  /** Signs in and answers the token reply. */
  login(options?: { machine?: string; email?: string; password?: string; days?: number }): Promise<Record<string, any>>;
  /** A platform token exchanged for an application token of the audience. */
  appToken(platform: string, aud: string, scopes?: string[]): Promise<string>;
  /** Signs in the demo account and answers a Tovane token with read and write. */
  tovaneToken(): Promise<string>;
  stop(): Promise<void>;
}

export interface RequestOptions {
  method?: string;
  headers?: Record<string, string>;
  body?: unknown;
  /** Send this text as the body as it is. */
  raw?: string;
}

export interface Answer {
  status: number;
  headers: Headers;
  text: string;
  body: any;
}

export async function startHarness(options: StartOptions = {}): Promise<Harness> {
  const clock = {
    now: Date.UTC(2026, 11, 21, 17, 0, 0),
    advanceDays(days: number) {
      this.now += days * 86_400_000;
    },
    advanceSeconds(s: number) {
      this.now += s * 1000;
    },
  };
  const services = await startServices({
    accountdPort: 0,
    morvexPort: 0,
    tovanePort: 0,
    controlPort: 0,
    now: () => clock.now,
    ...options,
  });

  const send = async (base: string, path: string, init: RequestOptions = {}, service?: ServiceName): Promise<Answer> => {
    const headers: Record<string, string> = { Accept: "application/json", ...init.headers };
    let body: string | undefined = init.raw;
    if (init.body !== undefined) {
      body = JSON.stringify(init.body);
      headers["Content-Type"] ??= "application/json";
    }
    const method = init.method ?? (body === undefined ? "GET" : "POST");
    const res = await fetch(base + path, { method, headers, body });
    const text = await res.text();
    let parsed: unknown = undefined;
    try {
      parsed = text ? JSON.parse(text) : undefined;
    } catch {
      parsed = undefined;
    }
    const answer = { status: res.status, headers: res.headers, text, body: parsed };
    if (service) checkShape(service, method, path, answer);
    return answer;
  };

  const device = (machine: string) => ({ "X-DV-Machine-Id": machine, "X-DV-Client-Kind": "desktop", "X-DV-Device-Label": "Test PC" });

  const h: Harness = {
    services,
    clock,
    account: (path, init) => send(services.urls.accountd, path, init, "accountd"),
    tovane: (path, token, init = {}) =>
      send(
        services.urls.tovane,
        path,
        { ...init, headers: { Authorization: `Bearer ${token}`, "X-DV-Client-Version": "0.1.8", ...init.headers } },
        "tovane",
      ),
    control: (path, init) => send(services.urls.control!, path, init),
    async login({ machine = MACHINE_A, email = DEMO.email, password = DEMO.password, days } = {}) {
      const r = await h.account("/v1/login", {
        headers: device(machine),
        body: { email, password, transport: "body", ...(days === undefined ? {} : { session_duration_days: days }) },
      });
      if (r.status !== 200) throw new Error(`login answered ${r.status}: ${r.text}`);
      return r.body;
    },
    async appToken(platform, aud, scopes) {
      const r = await h.account("/v1/token/exchange", {
        headers: { Authorization: `Bearer ${platform}`, ...device(MACHINE_A) },
        body: { aud, ...(scopes ? { scopes } : {}) },
      });
      if (r.status !== 200) throw new Error(`exchange answered ${r.status}: ${r.text}`);
      return r.body.access_token;
    },
    async tovaneToken() {
      const session = await h.login();
      return h.appToken(session.access_token, "tovane");
    },
    stop: () => services.stop(),
  };
  return h;
}

/**
 * The records service's calls of a test file, with the harness and token its set-up makes (read at
 * each call): `get`, `send`, and `ok`, which answers the body of a reply below 300 and otherwise
 * fails with the call and its reply.
 */
export function tovaneCalls(harness: () => Harness, token: () => string) {
  const get = (path: string, headers: Record<string, string> = {}) => harness().tovane(path, token(), { headers });
  const send = (method: string, path: string, body?: unknown, headers: Record<string, string> = {}) =>
    harness().tovane(path, token(), { method, body, headers });
  const ok = async (method: string, path: string, body?: unknown, headers?: Record<string, string>): Promise<Record<string, any>> => {
    const r = await send(method, path, body, headers);
    if (r.status >= 300)
      throw new Error(`${method} ${path} ${body === undefined ? "" : `${JSON.stringify(body)} `}answered ${r.status}: ${r.text}`);
    return r.body;
  };
  return { get, send, ok };
}

export function deviceHeaders(machine: string): Record<string, string> {
  return { "X-DV-Machine-Id": machine, "X-DV-Client-Kind": "desktop" };
}

export function claimsOf(token: string): Record<string, unknown> {
  return JSON.parse(Buffer.from(token.split(".")[1]!, "base64url").toString("utf8"));
}
