// One HTTP server per service: reads the body, logs the request, applies a scripted fault when
// one matches, runs the service's handler and writes its reply.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import { randomBytes } from "node:crypto";
import type { ControlState, Fault } from "./control.ts";
import { ApiError, encodeBody, makeContext, type Reply, type RequestContext } from "./http.ts";

/** Larger bodies are refused with 413. */
export const MAX_BODY_BYTES = 40 * 1024 * 1024;

export interface ServiceDefinition {
  name: string;
  /** The reply; a service whose work reads files first may answer it later. */
  handle(ctx: RequestContext): Reply | Promise<Reply>;
  /** The service's error body for a refusal. */
  errorBody(err: ApiError, ctx: RequestContext): unknown;
}

/** The path at which every stand-in service says who it is: {"stand_in": "quillet", "service"}. */
export const STAND_IN_PATH = "/__stand-in";

const EXPOSED_HEADERS = "X-Request-Id, ETag, Idempotent-Replayed, Content-Disposition, Retry-After";

/** CORS headers for a request from one of the allowed origins (a page served from a test server); none otherwise. */
function corsHeaders(req: IncomingMessage, origins: readonly string[]): Record<string, string> {
  const origin = req.headers.origin;
  if (!origin || !origins.includes(origin)) return {};
  return { "Access-Control-Allow-Origin": origin, "Access-Control-Expose-Headers": EXPOSED_HEADERS, Vary: "Origin" };
}

export function createServiceServer(
  def: ServiceDefinition,
  control: ControlState,
  clock: () => number,
  corsOrigins: readonly string[] = [],
): Server {
  const server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    let size = 0;
    let tooLarge = false;
    req.on("data", (chunk: Buffer) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) tooLarge = true;
      else chunks.push(chunk);
    });
    req.on("error", () => res.destroy());
    req.on("end", () => {
      // Who listens here: `make run` tells its own stand-ins from a foreign program by this. It is
      // not a call of the service and stays out of the request log.
      if (req.method === "GET" && (req.url ?? "/").split("?")[0] === STAND_IN_PATH) {
        writeReply(res, { status: 200, body: { stand_in: "quillet", service: def.name } }, "req_" + randomBytes(8).toString("hex"));
        return;
      }
      const body = Buffer.concat(chunks);
      const now = clock();
      control.record(def.name, req, body, now);
      const requestId = "req_" + randomBytes(8).toString("hex");
      const cors = corsHeaders(req, corsOrigins);
      if (req.method === "OPTIONS" && cors["Access-Control-Allow-Origin"] && req.headers["access-control-request-method"]) {
        res.writeHead(204, {
          ...cors,
          "Access-Control-Allow-Methods": "GET, POST, PUT, PATCH, DELETE",
          "Access-Control-Allow-Headers": req.headers["access-control-request-headers"] ?? "",
          "Access-Control-Max-Age": "600",
        });
        res.end();
        return;
      }
      const path = (req.url ?? "/").split("?")[0]!;
      const fault = control.takeFault(def.name, (req.method ?? "GET").toUpperCase(), path);
      const run = async () => {
        if (fault && applyFault(fault, res, requestId, cors)) return;
        const ctx = makeContext(def.name, req, body, requestId, clock());
        let reply: Reply;
        try {
          if (tooLarge) throw new ApiError(413, "payload_too_large", "The request body is too large.");
          reply = await def.handle(ctx);
        } catch (err) {
          const apiError = err instanceof ApiError ? err : new ApiError(500, "internal_error", "The service failed unexpectedly.");
          if (!(err instanceof ApiError)) {
            process.stderr.write(`${def.name}: ${ctx.method} ${path} failed: ${(err as Error)?.stack ?? err}\n`);
          }
          reply = { status: apiError.status, body: def.errorBody(apiError, ctx), headers: apiError.headers };
        }
        if (!res.destroyed) writeReply(res, { ...reply, headers: { ...cors, ...reply.headers } }, requestId);
      };
      if (fault?.delay_ms) setTimeout(run, fault.delay_ms);
      else run();
    });
  });
  server.keepAliveTimeout = 5_000;
  return server;
}

function writeReply(res: ServerResponse, reply: Reply, requestId: string): void {
  const { bytes, contentType } = encodeBody(reply);
  const headers: Record<string, string | number> = { "X-Request-Id": requestId, ...reply.headers };
  if (contentType && !Object.keys(headers).some((h) => h.toLowerCase() === "content-type")) {
    headers["Content-Type"] = contentType;
  }
  if (reply.status !== 204 && reply.status !== 304) headers["Content-Length"] = bytes.length;
  res.writeHead(reply.status, headers);
  res.end(bytes);
}

/** Writes the fault's reply; false when the fault only delays and the request goes on normally. */
function applyFault(fault: Fault, res: ServerResponse, requestId: string, cors: Record<string, string>): boolean {
  if (fault.drop === "before_head") {
    res.socket?.destroy();
    return true;
  }
  if (fault.status === undefined && fault.body === undefined && fault.body_size === undefined && !fault.drop) {
    return false;
  }
  let body: Buffer;
  let contentType: string | undefined;
  if (fault.body_size !== undefined) {
    body = Buffer.alloc(fault.body_size, "a");
  } else if (typeof fault.body === "string") {
    body = Buffer.from(fault.body, "utf8");
  } else if (fault.body !== undefined) {
    body = Buffer.from(JSON.stringify(fault.body), "utf8");
    contentType = "application/json";
  } else {
    body = Buffer.alloc(0);
  }
  // Raw header pairs keep their order and allow repeats (several Set-Cookie lines).
  const raw: string[] = ["X-Request-Id", requestId, ...Object.entries(cors).flat()];
  if (contentType) raw.push("Content-Type", contentType);
  for (const [name, value] of fault.headers ?? []) raw.push(name, value);
  if (fault.content_length !== undefined) raw.push("Content-Length", String(fault.content_length));
  else if (fault.body_size === undefined) raw.push("Content-Length", String(body.length));
  res.writeHead(fault.status ?? 200, raw);
  if (fault.drop === "mid_body") {
    res.write(body.subarray(0, Math.floor(body.length / 2)), () => res.socket?.destroy());
    return true;
  }
  if (fault.content_length !== undefined && fault.content_length > body.length) {
    // Promise more than is sent, then hang up: the reader sees a truncated body.
    res.write(body, () => res.socket?.destroy());
    return true;
  }
  if (fault.body_size !== undefined) {
    const chunk = 1024 * 1024;
    let offset = 0;
    const pump = () => {
      while (offset < body.length) {
        const part = body.subarray(offset, offset + chunk);
        offset += part.length;
        if (!res.write(part)) {
          res.once("drain", pump);
          return;
        }
      }
      res.end();
    };
    pump();
    return true;
  }
  res.end(body);
  return true;
}

export function listen(server: Server, host: string, port: number): Promise<number> {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, () => {
      server.off("error", reject);
      const address = server.address();
      resolve(typeof address === "object" && address ? address.port : port);
    });
  });
}

export function close(server: Server): Promise<void> {
  return new Promise((resolve) => {
    server.close(() => resolve());
    server.closeAllConnections();
  });
}
