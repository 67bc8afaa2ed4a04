// Small HTTP layer shared by the stand-in services: a route table, request context, typed
// errors and the code that writes replies. Handlers are synchronous (SQLite calls are), so a
// whole request runs inside one database transaction.
import type { IncomingMessage, IncomingHttpHeaders } from "node:http";
import FindMyWay, { type HTTPMethod } from "find-my-way";

export class ApiError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    readonly details?: unknown,
    readonly headers: Record<string, string> = {},
  ) {
    super(message);
    this.name = "ApiError";
  }
}

export interface Reply {
  status: number;
  /** A JSON value, raw bytes, or nothing (an empty body). */
  body?: unknown;
  headers?: Record<string, string>;
}

export interface RequestContext {
  service: string;
  method: string;
  /** The raw path without its query, as it arrived. */
  rawPath: string;
  /** The path with its query, as it arrived. */
  target: string;
  query: URLSearchParams;
  headers: IncomingHttpHeaders;
  rawBody: Buffer;
  params: Record<string, string>;
  requestId: string;
  /** Milliseconds since the epoch, from the services' clock. */
  now: number;
  /** The request's JSON body; undefined when it has none. Throws 400 on malformed JSON. */
  json(): unknown;
  header(name: string): string | undefined;
}

export type Handler<C extends RequestContext = RequestContext> = (ctx: C) => Reply;

/**
 * Work a route does before its handler, outside the request's transaction: reading an uploaded
 * file, say. What it finds goes on the context; it must not write to the database.
 */
export type Prepare<C extends RequestContext = RequestContext> = (ctx: C) => Promise<void>;

/** A reply body made after the transaction, from data the handler gathered (a workbook, say). */
export class LaterBody {
  constructor(readonly render: () => Promise<Buffer>) {}
}

interface Route<C extends RequestContext, R> {
  handler: (ctx: C) => R;
  prepare?: Prepare<C>;
}

/** A segment that stands for a value (":name") holds one whole, non-empty, percent-decoded segment. */
const soundParams = (params: Record<string, string | undefined>): params is Record<string, string> =>
  Object.values(params).every((v) => v !== undefined && v !== "" && !v.includes("/"));

/**
 * The routes of a service, found by their path in one table (find-my-way): ":name" segments capture
 * one percent-decoded segment; a literal segment wins over a ":name" one.
 */
export class Router<C extends RequestContext = RequestContext, R = Reply> {
  private readonly table = FindMyWay({ ignoreTrailingSlash: true, ignoreDuplicateSlashes: true });
  private readonly methods = new Set<string>();

  add(method: string, pattern: string, handler: (ctx: C) => R, prepare?: Prepare<C>): this {
    this.methods.add(method);
    const route: Route<C, R> = { handler, prepare };
    this.table.on(method as HTTPMethod, pattern, () => undefined, route);
    return this;
  }

  private find(method: string, rawPath: string): { route: Route<C, R>; params: Record<string, string> } | null {
    if (!this.methods.has(method)) return null;
    const found = this.table.find(method as HTTPMethod, rawPath);
    if (!found || !soundParams(found.params)) return null;
    return { route: found.store as Route<C, R>, params: { ...found.params } };
  }

  /** The handler and captured parameters; 404 for an unknown path, 405 for a known path with another method. */
  resolve(method: string, rawPath: string): { handler: (ctx: C) => R; params: Record<string, string>; prepare?: Prepare<C> } {
    const found = this.find(method, rawPath);
    if (found) return { handler: found.route.handler, params: found.params, prepare: found.route.prepare };
    if ([...this.methods].some((m) => m !== method && this.find(m, rawPath))) {
      throw new ApiError(405, "method_not_allowed", `${method} is not allowed here.`);
    }
    throw new ApiError(404, "not_found", "No such resource.");
  }
}

export function makeContext(service: string, req: IncomingMessage, rawBody: Buffer, requestId: string, now: number): RequestContext {
  const target = req.url ?? "/";
  const q = target.indexOf("?");
  const rawPath = q < 0 ? target : target.slice(0, q);
  const query = new URLSearchParams(q < 0 ? "" : target.slice(q + 1));
  let parsed: { value: unknown } | undefined;
  return {
    service,
    method: (req.method ?? "GET").toUpperCase(),
    rawPath,
    target,
    query,
    headers: req.headers,
    rawBody,
    params: {},
    requestId,
    now,
    header(name: string) {
      const v = req.headers[name.toLowerCase()];
      return Array.isArray(v) ? v[0] : v;
    },
    json() {
      if (!parsed) {
        if (rawBody.length === 0) {
          parsed = { value: undefined };
        } else {
          try {
            parsed = { value: JSON.parse(rawBody.toString("utf8")) };
          } catch {
            throw new ApiError(400, "invalid_request", "The request body is not valid JSON.");
          }
        }
      }
      return parsed.value;
    },
  };
}

/** The request body as a JSON object; 400 when it is missing or not an object. */
export function bodyObject(ctx: RequestContext, { optional = false } = {}): Record<string, unknown> {
  const value = ctx.json();
  if (value === undefined && optional) return {};
  if (value === null || typeof value !== "object" || Array.isArray(value)) {
    throw new ApiError(400, "invalid_request", "The request body must be a JSON object.");
  }
  return value as Record<string, unknown>;
}

export function json(status: number, body: unknown, headers: Record<string, string> = {}): Reply {
  return { status, body, headers };
}

export function noContent(): Reply {
  return { status: 204 };
}

/** Serialises a reply body: JSON values as compact JSON, bytes as they are. */
export function encodeBody(reply: Reply): { bytes: Buffer; contentType?: string } {
  if (reply.body === undefined || reply.status === 204 || reply.status === 304) return { bytes: Buffer.alloc(0) };
  if (Buffer.isBuffer(reply.body)) return { bytes: reply.body };
  return { bytes: Buffer.from(JSON.stringify(reply.body), "utf8"), contentType: "application/json" };
}

/** Compares dotted versions numerically ("0.1.10" > "0.1.9"); a part that is not a number counts as 0. */
export function compareVersions(a: string, b: string): number {
  const pa = a
    .split(/[.+-]/)
    .slice(0, 3)
    .map((p) => Number.parseInt(p, 10) || 0);
  const pb = b
    .split(/[.+-]/)
    .slice(0, 3)
    .map((p) => Number.parseInt(p, 10) || 0);
  for (let i = 0; i < 3; i++) {
    const d = (pa[i] ?? 0) - (pb[i] ?? 0);
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  return 0;
}

export function isVersion(text: string): boolean {
  return /^\d+\.\d+\.\d+([.+-][0-9A-Za-z.-]*)?$/.test(text);
}
