import { request } from "node:http";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startServices } from "../src/index.ts";
import { startHarness, type Harness } from "./harness.ts";

let h: Harness;
let token: string;
beforeAll(async () => {
  h = await startHarness();
  token = await h.tovaneToken();
});
afterAll(() => h.stop());

/** A raw GET that reports the head, the bytes received and how the connection ended. */
function rawGet(
  url: string,
  headers: Record<string, string>,
): Promise<{ status?: number; headers?: Record<string, unknown>; bytes: number; error?: string }> {
  return new Promise((resolve) => {
    let bytes = 0;
    const req = request(url, { headers }, (res) => {
      res.on("data", (c: Buffer) => (bytes += c.length));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, bytes }));
      res.on("error", (e) => resolve({ status: res.statusCode, headers: res.headers, bytes, error: e.message }));
    });
    req.on("error", (e) => resolve({ bytes, error: e.message }));
    req.end();
  });
}

describe("request log", () => {
  it("records method, path with query, headers in order and body", async () => {
    await h.control("/requests", { method: "DELETE" });
    await h.tovane("/v0/persons?q=zh&limit=5", token);
    await h.tovane("/v0/persons", token, { body: { family_name: "Logged" }, headers: { "Idempotency-Key": "k-1" } });
    const log = (await h.control("/requests?service=tovane")).body.requests;
    expect(log.map((r: { method: string; path: string }) => `${r.method} ${r.path}`)).toEqual([
      "GET /v0/persons?q=zh&limit=5",
      "POST /v0/persons",
    ]);
    const post = log[1];
    expect(post.body).toBe('{"family_name":"Logged"}');
    const names = post.headers.map(([n]: [string]) => n.toLowerCase());
    expect(names.indexOf("authorization")).toBeLessThan(names.indexOf("idempotency-key"));
    expect(post.headers).toContainEqual(["Idempotency-Key", "k-1"]);
    const since = (await h.control(`/requests?since=${post.seq}`)).body.requests;
    expect(since).toEqual([]);
  });
});

describe("faults", () => {
  it("answers a scripted reply for the next N requests to a route, then the real one", async () => {
    const fault = await h.control("/faults", {
      body: {
        service: "tovane",
        method: "GET",
        path: "/v0/employers/bundles",
        times: 2,
        status: 404,
        body: { error: { code: "not_found" } },
      },
    });
    expect(fault.status).toBe(201);
    const path = "/v0/employers/bundles?id=emp_x";
    expect((await h.tovane(path, token)).status).toBe(404);
    expect((await h.tovane(path, token)).status).toBe(404);
    expect((await h.tovane(path, token)).status).toBe(200);
  });

  it("scripts headers, a redirect, a status for every path under a prefix, and a delay", async () => {
    await h.control("/faults", {
      body: {
        service: "accountd",
        path: "/v1/*",
        status: 302,
        headers: [
          ["Location", "https://elsewhere.invalid/"],
          ["Set-Cookie", "a=1"],
          ["Set-Cookie", "b=2"],
          ["X-Odd", "caf\u00e9"],
        ],
      },
    });
    const r = await rawGet(`${h.services.urls.accountd}/v1/anything`, {});
    expect(r.status).toBe(302);
    expect(r.headers).toMatchObject({ location: "https://elsewhere.invalid/", "set-cookie": ["a=1", "b=2"] });
    expect(Buffer.from(r.headers!["x-odd"] as string, "latin1")).toEqual(Buffer.from([0x63, 0x61, 0x66, 0xe9]));

    await h.control("/faults", { body: { service: "tovane", path: "/v0/templates", delay_ms: 150 } });
    const started = Date.now();
    expect((await h.tovane("/v0/templates", token)).status).toBe(200);
    expect(Date.now() - started).toBeGreaterThanOrEqual(140);
  });

  it("drops connections before the head and in the middle of the body", async () => {
    const auth = { Authorization: `Bearer ${token}`, "X-DV-Client-Version": "0.1.8" };
    await h.control("/faults", { body: { service: "tovane", path: "/v0/templates", drop: "before_head" } });
    const before = await rawGet(`${h.services.urls.tovane}/v0/templates`, auth);
    expect(before.status).toBeUndefined();
    expect(before.error).toBeDefined();

    await h.control("/faults", {
      body: { service: "tovane", path: "/v0/templates", body_size: 4096, content_length: 4096, drop: "mid_body" },
    });
    const mid = await rawGet(`${h.services.urls.tovane}/v0/templates`, auth);
    expect(mid.status).toBe(200);
    expect(mid.bytes).toBeLessThan(4096);
  });

  it("sends a large body in chunks and can promise more than it sends", async () => {
    await h.control("/faults", { body: { service: "tovane", path: "/v0/templates", body_size: 3 * 1024 * 1024 + 1 } });
    const auth = { Authorization: `Bearer ${token}`, "X-DV-Client-Version": "0.1.8" };
    const big = await rawGet(`${h.services.urls.tovane}/v0/templates`, auth);
    expect(big.headers?.["transfer-encoding"]).toBe("chunked");
    expect(big.bytes).toBe(3 * 1024 * 1024 + 1);

    await h.control("/faults", { body: { service: "tovane", path: "/v0/templates", content_length: 50_000_000, body: "" } });
    const short = await rawGet(`${h.services.urls.tovane}/v0/templates`, auth);
    expect(short.headers?.["content-length"]).toBe("50000000");
    expect(short.bytes).toBe(0);
  });

  it.each([
    [{ service: "printer", path: "/x" }],
    [{ service: "tovane", path: "x" }],
    [{ service: "tovane", path: "/x", status: 42 }],
    [{ service: "tovane", path: "/x", drop: "later" }],
    [{ service: "tovane", path: "/x", headers: { a: "b" } }],
  ])("refuses the fault %j", async (fault) => {
    expect((await h.control("/faults", { body: fault })).status).toBe(400);
  });
});

describe("without a control port", () => {
  it("neither listens for control nor logs requests", async () => {
    const services = await startServices({ accountdPort: 0, tovanePort: 0, morvexPort: 0, seed: false });
    try {
      expect(services.ports.control).toBeNull();
      await fetch(`${services.urls.tovane}/v0/templates`);
      expect(services.control.requests()).toEqual([]);
    } finally {
      await services.stop();
    }
  });
});

describe("calls from a browser page", () => {
  it("answers preflights and marks replies only for the allowed origins", async () => {
    const services = await startServices({
      accountdPort: 0,
      tovanePort: 0,
      morvexPort: 0,
      seed: false,
      corsOrigins: ["http://127.0.0.1:5173"],
    });
    try {
      const preflight = await fetch(`${services.urls.tovane}/v0/persons`, {
        method: "OPTIONS",
        headers: {
          Origin: "http://127.0.0.1:5173",
          "Access-Control-Request-Method": "POST",
          "Access-Control-Request-Headers": "authorization,idempotency-key,x-dv-client-version",
        },
      });
      expect(preflight.status).toBe(204);
      expect(preflight.headers.get("access-control-allow-origin")).toBe("http://127.0.0.1:5173");
      expect(preflight.headers.get("access-control-allow-headers")).toBe("authorization,idempotency-key,x-dv-client-version");

      const allowed = await fetch(`${services.urls.tovane}/v0/templates`, { headers: { Origin: "http://127.0.0.1:5173" } });
      expect(allowed.status).toBe(426);
      expect(allowed.headers.get("access-control-allow-origin")).toBe("http://127.0.0.1:5173");
      expect(allowed.headers.get("access-control-expose-headers")).toContain("X-Request-Id");

      const other = await fetch(`${services.urls.accountd}/v1/logout`, { method: "POST", headers: { Origin: "http://evil.invalid" } });
      expect(other.headers.get("access-control-allow-origin")).toBeNull();
    } finally {
      await services.stop();
    }
  });
});

describe("who listens", () => {
  it("each service says it is a stand-in and which one, without a log entry", async () => {
    await h.control("/requests", { method: "DELETE" });
    const accountd = await h.account("/__stand-in");
    const tovane = await h.tovane("/__stand-in", "");
    expect([accountd.status, accountd.body]).toEqual([200, { stand_in: "quillet", service: "accountd" }]);
    expect([tovane.status, tovane.body]).toEqual([200, { stand_in: "quillet", service: "tovane" }]);
    expect((await h.control("/requests")).body.requests).toEqual([]);
  });
});
