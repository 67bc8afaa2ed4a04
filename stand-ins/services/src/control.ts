// The control port of the stand-ins, for tests: the request log and scripted faults. It exists
// only when enabled and listens on loopback. The log lives in memory only and is never written.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import { isVersion } from "./http.ts";
import { MorvexScenarios, parseScenario, type Scenario } from "./morvex/scenarios.ts";

export interface LoggedRequest {
  seq: number;
  service: string;
  method: string;
  /** Path with its query, as it arrived. */
  path: string;
  /** Header names and values in the order they arrived. */
  headers: [string, string][];
  /** The body as UTF-8 text. */
  body: string;
  body_size: number;
  at: string;
}

export interface Fault {
  id: number;
  service: string;
  method?: string;
  /** The path without query; a final "*" matches every path with that prefix. */
  path: string;
  /** How many more requests it applies to. */
  remaining: number;
  delay_ms?: number;
  status?: number;
  headers?: [string, string][];
  /** Text, or a JSON value written as JSON. */
  body?: unknown;
  /** A body of this many bytes, sent in chunks without Content-Length. */
  body_size?: number;
  /** A Content-Length header of this value, whatever the body is. */
  content_length?: number;
  /** "before_head": close the connection before any reply; "mid_body": after half of the body. */
  drop?: "before_head" | "mid_body";
}

/** A fault as the control API describes it, before it has an id. */
export type FaultInput = Omit<Fault, "id" | "remaining"> & { times?: number };

export interface Settings {
  minClientVersion: string;
  /** The Nestuno batch (1-based, counted within an import run) that fails once with 503; 0 for none. */
  nestunoFailAtBatch?: number;
}

const LOG_LIMIT = 2000;

export class ControlState {
  private log: LoggedRequest[] = [];
  private faults: Fault[] = [];
  private seq = 0;
  private faultSeq = 0;
  /** Scripted behaviours of the PDF form service. */
  readonly morvex = new MorvexScenarios();
  /** Added to the real clock: lets tests move time forward. */
  clockOffsetMs = 0;

  /**
   * `enabled`: whether requests are logged (faults can only be added through the control port).
   * `forward`: where a logged request goes instead of this log (a service in a process of its own
   * hands its requests to the one log of the control port), which then numbers it.
   */
  constructor(
    readonly settings: Settings,
    readonly enabled: boolean,
    private readonly forward?: (entry: Omit<LoggedRequest, "seq">) => void,
  ) {}

  record(service: string, req: IncomingMessage, body: Buffer, now: number): void {
    if (!this.enabled) return;
    const headers: [string, string][] = [];
    for (let i = 0; i + 1 < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i]!, req.rawHeaders[i + 1]!]);
    const entry = {
      service,
      method: req.method ?? "GET",
      path: req.url ?? "/",
      headers,
      body: body.toString("utf8"),
      body_size: body.length,
      at: new Date(now).toISOString(),
    };
    if (this.forward) this.forward(entry);
    else this.append(entry);
  }

  /** Numbers a logged request and keeps it (the newest LOG_LIMIT). */
  append(entry: Omit<LoggedRequest, "seq">): void {
    this.log.push({ seq: ++this.seq, ...entry });
    if (this.log.length > LOG_LIMIT) this.log.splice(0, this.log.length - LOG_LIMIT);
  }

  requests(filter: { service?: string; since?: number } = {}): LoggedRequest[] {
    return this.log.filter(
      (r) => (!filter.service || r.service === filter.service) && (filter.since === undefined || r.seq > filter.since),
    );
  }

  clearRequests(): void {
    this.log = [];
  }

  addFault(input: FaultInput): Fault {
    const { times, ...rest } = input;
    return this.keepFault({ ...rest, id: ++this.faultSeq, remaining: times ?? 1 });
  }

  /** Keeps a fault numbered elsewhere (by the control port of services in processes of their own). */
  keepFault(fault: Fault): Fault {
    this.faults.push(fault);
    return fault;
  }

  listFaults(): Fault[] {
    return this.faults.filter((f) => f.remaining > 0);
  }

  clearFaults(): void {
    this.faults = [];
  }

  /** The first fault that matches the request, counted as used. */
  takeFault(service: string, method: string, path: string): Fault | undefined {
    const fault = this.faults.find(
      (f) =>
        f.remaining > 0 &&
        f.service === service &&
        (!f.method || f.method.toUpperCase() === method) &&
        (f.path.endsWith("*") ? path.startsWith(f.path.slice(0, -1)) : f.path === path),
    );
    if (fault) fault.remaining -= 1;
    this.faults = this.faults.filter((f) => f.remaining > 0);
    return fault;
  }
}

const SERVICES = new Set(["accountd", "tovane", "morvex"]);

/** Validates a fault description from the control API; answers an error text or the fault input. */
export function parseFault(input: unknown): string | FaultInput {
  if (!input || typeof input !== "object" || Array.isArray(input)) return "the fault must be a JSON object";
  const f = input as Record<string, unknown>;
  if (typeof f.service !== "string" || !SERVICES.has(f.service)) return "service must be accountd or tovane";
  if (typeof f.path !== "string" || !f.path.startsWith("/")) return "path must start with /";
  const int = (v: unknown) => v === undefined || (Number.isInteger(v) && (v as number) >= 0);
  if (f.method !== undefined && typeof f.method !== "string") return "method must be a text";
  if (!int(f.times) || f.times === 0) return "times must be a positive integer";
  if (!int(f.delay_ms) || !int(f.body_size) || !int(f.content_length)) return "sizes and delays must be integers >= 0";
  if (f.status !== undefined && !(Number.isInteger(f.status) && (f.status as number) >= 100 && (f.status as number) <= 599)) {
    return "status must be 100-599";
  }
  if (f.drop !== undefined && f.drop !== "before_head" && f.drop !== "mid_body") return "drop must be before_head or mid_body";
  if (
    f.headers !== undefined &&
    !(Array.isArray(f.headers) && f.headers.every((h) => Array.isArray(h) && h.length === 2 && h.every((x) => typeof x === "string")))
  ) {
    return "headers must be a list of [name, value] pairs";
  }
  return {
    service: f.service,
    path: f.path,
    method: f.method as string | undefined,
    times: f.times as number | undefined,
    delay_ms: f.delay_ms as number | undefined,
    status: f.status as number | undefined,
    headers: f.headers as [string, string][] | undefined,
    body: f.body,
    body_size: f.body_size as number | undefined,
    content_length: f.content_length as number | undefined,
    drop: f.drop as Fault["drop"],
  };
}

type Awaitable<T> = T | Promise<T>;

/** A change of the settings from `PATCH /settings`, checked. */
export interface SettingsChange {
  minClientVersion?: string;
  advanceClockMs?: number;
  nestunoFailAtBatch?: number;
}

/** What the control port acts on: the services' state in this process, or in processes of their own. */
export interface ControlTarget {
  requests(filter: { service?: string; since?: number }): Awaitable<LoggedRequest[]>;
  clearRequests(): Awaitable<void>;
  addFault(input: FaultInput): Awaitable<Fault>;
  listFaults(): Awaitable<Fault[]>;
  clearFaults(): Awaitable<void>;
  scenarios(): Awaitable<Scenario[]>;
  addScenario(input: Omit<Scenario, "id" | "remaining"> & { times?: number }): Awaitable<Scenario>;
  clearScenarios(): Awaitable<void>;
  /** The settings and the clock's offset after the change (none: as they are). */
  changeSettings(change: SettingsChange): Awaitable<{ settings: Settings; clockOffsetMs: number }>;
}

/** Applies a change of the settings to one process's state. */
export function applySettings(state: ControlState, change: SettingsChange): void {
  if (change.minClientVersion !== undefined) state.settings.minClientVersion = change.minClientVersion;
  if (change.advanceClockMs !== undefined) state.clockOffsetMs += change.advanceClockMs;
  if (change.nestunoFailAtBatch !== undefined) state.settings.nestunoFailAtBatch = change.nestunoFailAtBatch;
}

/** The control port's view of the services in this process. */
export function localTarget(state: ControlState): ControlTarget {
  return {
    requests: (filter) => state.requests(filter),
    clearRequests: () => state.clearRequests(),
    addFault: (input) => state.addFault(input),
    listFaults: () => state.listFaults(),
    clearFaults: () => state.clearFaults(),
    scenarios: () => state.morvex.all(),
    addScenario: (input) => state.morvex.add(input),
    clearScenarios: () => state.morvex.clear(),
    changeSettings(change) {
      applySettings(state, change);
      return { settings: state.settings, clockOffsetMs: state.clockOffsetMs };
    },
  };
}

/** The control API: see README.md. */
export function createControlServer(target: ControlState | ControlTarget): Server {
  const t = target instanceof ControlState ? localTarget(target) : target;
  return createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      handleControl(t, req, Buffer.concat(chunks), res).catch((err: unknown) => send(res, 500, { error: String(err) }));
    });
  });
}

function send(res: ServerResponse, status: number, body?: unknown): void {
  if (body === undefined) {
    res.writeHead(status).end();
    return;
  }
  res.writeHead(status, { "Content-Type": "application/json" }).end(JSON.stringify(body));
}

async function handleControl(target: ControlTarget, req: IncomingMessage, raw: Buffer, res: ServerResponse): Promise<void> {
  const url = new URL(req.url ?? "/", "http://control.invalid");
  const method = req.method ?? "GET";
  let body: unknown;
  if (raw.length) {
    try {
      body = JSON.parse(raw.toString("utf8"));
    } catch {
      return send(res, 400, { error: "body is not JSON" });
    }
  }
  const route = `${method} ${url.pathname}`;
  switch (route) {
    case "GET /health":
      return send(res, 200, { ok: true });
    case "GET /requests": {
      const since = url.searchParams.get("since");
      return send(res, 200, {
        requests: await target.requests({
          service: url.searchParams.get("service") ?? undefined,
          since: since === null ? undefined : Number(since),
        }),
      });
    }
    case "DELETE /requests":
      await target.clearRequests();
      return send(res, 204);
    case "GET /faults":
      return send(res, 200, { faults: await target.listFaults() });
    case "POST /faults": {
      const parsed = parseFault(body);
      if (typeof parsed === "string") return send(res, 400, { error: parsed });
      return send(res, 201, await target.addFault(parsed));
    }
    case "DELETE /faults":
      await target.clearFaults();
      return send(res, 204);
    case "GET /morvex/scenarios":
      return send(res, 200, { scenarios: await target.scenarios() });
    case "POST /morvex/scenarios": {
      const parsed = parseScenario(body);
      if (typeof parsed === "string") return send(res, 400, { error: parsed });
      return send(res, 201, await target.addScenario(parsed));
    }
    case "DELETE /morvex/scenarios":
      await target.clearScenarios();
      return send(res, 204);
    case "GET /settings": {
      const now = await target.changeSettings({});
      return send(res, 200, { min_client_version: now.settings.minClientVersion, clock_offset_ms: now.clockOffsetMs });
    }
    case "PATCH /settings": {
      const b = (body ?? {}) as Record<string, unknown>;
      const change: SettingsChange = {};
      if (b.min_client_version !== undefined) {
        if (typeof b.min_client_version !== "string" || !isVersion(b.min_client_version)) {
          return send(res, 400, { error: "min_client_version must be x.y.z" });
        }
        change.minClientVersion = b.min_client_version;
      }
      if (b.advance_clock_ms !== undefined) {
        if (!Number.isInteger(b.advance_clock_ms)) return send(res, 400, { error: "advance_clock_ms must be an integer" });
        change.advanceClockMs = b.advance_clock_ms as number;
      }
      if (b.nestuno_fail_at_batch !== undefined) {
        if (!Number.isInteger(b.nestuno_fail_at_batch) || (b.nestuno_fail_at_batch as number) < 0) {
          return send(res, 400, { error: "nestuno_fail_at_batch must be a whole number" });
        }
        change.nestunoFailAtBatch = b.nestuno_fail_at_batch as number;
      }
      const now = await target.changeSettings(change);
      return send(res, 200, {
        min_client_version: now.settings.minClientVersion,
        clock_offset_ms: now.clockOffsetMs,
        nestuno_fail_at_batch: now.settings.nestunoFailAtBatch ?? 0,
      });
    }
    default:
      return send(res, 404, { error: `no control route ${route}` });
  }
}
