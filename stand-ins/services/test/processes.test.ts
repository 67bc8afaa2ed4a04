// The start command runs each service in a process of its own: one database and one set of keys
// for the three, one control port over them, and no process left behind however it ends.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, describe, expect, it } from "vitest";

const ROOT = join(import.meta.dirname, "..");
const dirs: string[] = [];
const started: ChildProcess[] = [];
afterEach(() => {
  for (const c of started.splice(0)) if (c.exitCode === null && c.signalCode === null) c.kill("SIGKILL");
});
afterAll(() => {
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
});

interface Started {
  child: ChildProcess;
  ports: Record<"accountd" | "tovane" | "morvex" | "control", number>;
  out: () => string;
  err: () => string;
}

async function start(extra: string[] = []): Promise<Started> {
  const dataDir = mkdtempSync(join(tmpdir(), "quillet-stand-ins-processes-"));
  dirs.push(dataDir);
  const child = spawn(
    process.execPath,
    ["bin/stand-ins.mjs", "--accountd-port", "0", "--tovane-port", "0", "--morvex-port", "0", "--data-dir", dataDir, ...extra],
    { cwd: ROOT, env: { ...process.env, QUILLET_DEMO_PASSWORD: "" }, stdio: ["ignore", "pipe", "pipe"] },
  );
  started.push(child);
  let out = "";
  let err = "";
  child.stderr!.on("data", (c: Buffer) => (err += c.toString()));
  const ports = await new Promise<Started["ports"]>((resolve, reject) => {
    child.stdout!.on("data", (c: Buffer) => {
      out += c.toString();
      const m = /^READY (.+)$/m.exec(out);
      if (m) resolve(JSON.parse(m[1]!));
    });
    child.once("exit", (code) => reject(new Error(`exited with ${code}: ${out}${err}`)));
  });
  return { child, ports, out: () => out, err: () => err };
}

/** The state letter of a process ("Z" for one that ended and was not reaped), or null when there is none. */
function stateOf(pid: number): string | null {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).split(" ")[0]!;
  } catch {
    return null;
  }
}
const running = (pid: number) => {
  const state = stateOf(pid);
  return state !== null && state !== "Z";
};

/** The services' processes started by `pid`. */
function servicesOf(pid: number): number[] {
  const found: number[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === pid && readFileSync(`/proc/${entry}/cmdline`, "utf8").includes("service-process")) found.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

async function until(check: () => boolean, ms = 10_000): Promise<boolean> {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (check()) return true;
    await new Promise((r) => setTimeout(r, 50));
  }
  return check();
}

const exited = (child: ChildProcess) =>
  new Promise<{ code: number | null; signal: string | null }>((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve({ code: child.exitCode, signal: child.signalCode });
    else child.once("exit", (code, signal) => resolve({ code, signal }));
  });

const DEVICE = { "Content-Type": "application/json", "X-DV-Machine-Id": "e".repeat(64), "X-DV-Client-Kind": "desktop" };

async function tokens(s: Started) {
  const login = await fetch(`http://127.0.0.1:${s.ports.accountd}/v1/login`, {
    method: "POST",
    headers: DEVICE,
    body: JSON.stringify({ email: "demo@quillet.local", password: "quillet-demo", transport: "body" }),
  });
  expect(login.status).toBe(200);
  const platform = ((await login.json()) as { access_token: string }).access_token;
  const exchange = async (aud: string) => {
    const r = await fetch(`http://127.0.0.1:${s.ports.accountd}/v1/token/exchange`, {
      method: "POST",
      headers: { ...DEVICE, Authorization: `Bearer ${platform}` },
      body: JSON.stringify({ aud }),
    });
    return ((await r.json()) as { access_token: string }).access_token;
  };
  return { tovane: await exchange("tovane"), morvex: await exchange("morvex") };
}

describe("the services in processes of their own", () => {
  it("share the accounts, keys and records, and one control port logs, scripts and sets all three", async () => {
    const s = await start(["--control-port", "0"]);
    expect(servicesOf(s.child.pid!)).toHaveLength(3);
    const control = (path: string, init: RequestInit = {}) =>
      fetch(`http://127.0.0.1:${s.ports.control}${path}`, {
        ...init,
        headers: init.body ? { "Content-Type": "application/json" } : {},
      });
    const token = await tokens(s);
    const tovane = (path: string) =>
      fetch(`http://127.0.0.1:${s.ports.tovane}${path}`, {
        headers: { Authorization: `Bearer ${token.tovane}`, "X-DV-Client-Version": "0.1.8" },
      });
    const morvex = (path: string) =>
      fetch(`http://127.0.0.1:${s.ports.morvex}${path}`, { headers: { Authorization: `Bearer ${token.morvex}` } });

    // The records written before the services started, read with a token another process signed.
    const cases = (await (await tovane("/v0/applications")).json()) as { applications: { name: string }[] };
    expect(cases.applications.map((a) => a.name)).toContain("Harbourline processing supervisor");
    expect((await morvex("/api/v1/forms/lmia-high-wage-application/schema")).status).toBe(200);

    // One log, in the order the requests came, whichever process served them.
    const log = (await (await control("/requests")).json()) as { requests: { seq: number; service: string; path: string }[] };
    expect(log.requests.map((r) => `${r.service} ${r.path}`)).toEqual([
      "accountd /v1/login",
      "accountd /v1/token/exchange",
      "accountd /v1/token/exchange",
      "tovane /v0/applications",
      "morvex /api/v1/forms/lmia-high-wage-application/schema",
    ]);
    expect(log.requests.map((r) => r.seq)).toEqual([1, 2, 3, 4, 5]);
    const since = (await (await control("/requests?since=3&service=tovane")).json()) as { requests: { path: string }[] };
    expect(since.requests.map((r) => r.path)).toEqual(["/v0/applications"]);

    // Faults reach the service they are for; the list gathers them in the order they were added.
    const added = [
      await control("/faults", { method: "POST", body: JSON.stringify({ service: "morvex", path: "/api/v1/forms/*", status: 503 }) }),
      await control("/faults", {
        method: "POST",
        body: JSON.stringify({ service: "tovane", path: "/v0/applications", status: 418, times: 2 }),
      }),
    ];
    const ids = await Promise.all(added.map(async (r) => ((await r.json()) as { id: number }).id));
    expect(ids).toEqual([1, 2]);
    const listed = (await (await control("/faults")).json()) as { faults: { id: number; service: string }[] };
    expect(listed.faults.map((f) => `${f.id} ${f.service}`)).toEqual(["1 morvex", "2 tovane"]);
    expect((await tovane("/v0/applications")).status).toBe(418);
    expect((await morvex("/api/v1/forms/lmia-high-wage-application/schema")).status).toBe(503);
    expect((await morvex("/api/v1/forms/lmia-high-wage-application/schema")).status).toBe(200);
    const left = (await (await control("/faults")).json()) as { faults: { id: number; remaining: number }[] };
    expect(left.faults).toMatchObject([{ id: 2, remaining: 1 }]);
    expect((await control("/faults", { method: "DELETE" })).status).toBe(204);
    expect((await tovane("/v0/applications")).status).toBe(200);

    // Scenarios are the PDF form service's.
    expect((await control("/morvex/scenarios", { method: "POST", body: JSON.stringify({ kind: "other_revision" }) })).status).toBe(201);
    const scenarios = (await (await control("/morvex/scenarios")).json()) as { scenarios: { kind: string }[] };
    expect(scenarios.scenarios.map((x) => x.kind)).toEqual(["other_revision"]);
    const schema = (await (await morvex("/api/v1/forms/lmia-high-wage-application/schema")).json()) as {
      resolved_revision: { revision_id: string };
    };
    expect(schema.resolved_revision.revision_id).toBe("lmia-high-wage-application@2099.1");

    // Settings go to every service: a newer minimum version, then a clock past the tokens' lifetime.
    const patched = await control("/settings", { method: "PATCH", body: JSON.stringify({ min_client_version: "0.2.0" }) });
    expect(await patched.json()).toEqual({ min_client_version: "0.2.0", clock_offset_ms: 0, nestuno_fail_at_batch: 0 });
    expect((await tovane("/v0/applications")).status).toBe(426);
    await control("/settings", { method: "PATCH", body: JSON.stringify({ min_client_version: "0.1.0", advance_clock_ms: 3_600_000 }) });
    expect(await (await control("/settings")).json()).toEqual({ min_client_version: "0.1.0", clock_offset_ms: 3_600_000 });
    expect((await tovane("/v0/applications")).status).toBe(401);
    expect((await morvex("/api/v1/forms/lmia-high-wage-application/schema")).status).toBe(401);

    expect((await control("/requests", { method: "DELETE" })).status).toBe(204);
    expect(((await (await control("/requests")).json()) as { requests: unknown[] }).requests).toEqual([]);
  });

  it("write to the one database at once from two processes, none refused", async () => {
    const s = await start();
    const token = await tokens(s);
    const people = Array.from({ length: 40 }, (_, i) =>
      fetch(`http://127.0.0.1:${s.ports.tovane}/v0/persons`, {
        method: "POST",
        headers: {
          Authorization: `Bearer ${token.tovane}`,
          "X-DV-Client-Version": "0.1.8",
          "Content-Type": "application/json",
          "Idempotency-Key": `person-${i}`,
        },
        body: JSON.stringify({ family_name: `Parallel${i}` }),
      }),
    );
    const logins = Array.from({ length: 40 }, () =>
      fetch(`http://127.0.0.1:${s.ports.accountd}/v1/login`, {
        method: "POST",
        headers: DEVICE,
        body: JSON.stringify({ email: "demo@quillet.local", password: "quillet-demo", transport: "body" }),
      }),
    );
    const statuses = (await Promise.all([...people, ...logins])).map((r) => r.status);
    expect(statuses.slice(0, 40).every((x) => x === 201)).toBe(true);
    expect(statuses.slice(40).every((x) => x === 200)).toBe(true);
  });

  it("leaves no process behind: on SIGTERM, when it is killed, and when one service ends", async () => {
    const first = await start();
    const services = servicesOf(first.child.pid!);
    expect(services).toHaveLength(3);
    first.child.kill("SIGTERM");
    expect(await exited(first.child)).toEqual({ code: 0, signal: null });
    expect(services.filter(running)).toEqual([]);

    const killed = await start();
    const orphans = servicesOf(killed.child.pid!);
    killed.child.kill("SIGKILL");
    await exited(killed.child);
    expect(await until(() => orphans.every((pid) => !running(pid)))).toBe(true);

    const broken = await start();
    const [one, ...others] = servicesOf(broken.child.pid!);
    process.kill(one!, "SIGKILL");
    expect((await exited(broken.child)).code).toBe(1);
    expect(broken.err()).toMatch(/the (accountd|tovane|morvex) service ended \(SIGKILL\)/);
    expect(others.filter(running)).toEqual([]);
  });

  it("refuses a port that is taken, and stops the services that had started", async () => {
    const holder = createServer();
    await new Promise<void>((resolve) => holder.listen(0, "127.0.0.1", resolve));
    const port = (holder.address() as { port: number }).port;
    try {
      const dataDir = mkdtempSync(join(tmpdir(), "quillet-stand-ins-processes-"));
      dirs.push(dataDir);
      const child = spawn(
        process.execPath,
        ["bin/stand-ins.mjs", "--accountd-port", "0", "--tovane-port", String(port), "--morvex-port", "0", "--data-dir", dataDir],
        { cwd: ROOT, stdio: ["ignore", "pipe", "pipe"] },
      );
      started.push(child);
      let err = "";
      child.stderr!.on("data", (c: Buffer) => (err += c.toString()));
      const seen = new Set<number>();
      const watch = setInterval(() => servicesOf(child.pid!).forEach((pid) => seen.add(pid)), 20);
      const end = await exited(child);
      clearInterval(watch);
      expect(end.code).toBe(1);
      expect(err).toContain("EADDRINUSE");
      expect([...seen].filter(running)).toEqual([]);
    } finally {
      holder.close();
    }
  });
});
