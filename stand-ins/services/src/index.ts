// Starts the stand-in services in this process. Used by the command line (main.ts) and by test
// suites, which pass port 0 for ephemeral ports.
import { chmodSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Server } from "node:http";
import { accountService, ensureUser } from "./accountd.ts";
import type { AppContext } from "./context.ts";
import { ControlState, createControlServer } from "./control.ts";
import { loadKeys } from "./crypto.ts";
import { seedDemoRecords } from "./seed.ts";
import { close, createServiceServer, listen } from "./server.ts";
import { openStore } from "./store.ts";
import { morvexService } from "./morvex/service.ts";
import { tovaneService } from "./tovane/service.ts";

export const DEFAULTS = {
  host: "127.0.0.1",
  accountdPort: 48701,
  tovanePort: 48702,
  morvexPort: 48703,
  demoEmail: "demo@quillet.local",
  demoPassword: "quillet-demo",
  minClientVersion: "0.1.0",
  accessTokenTtlSeconds: 900,
  appTokenTtlSeconds: 600,
} as const;

export interface StartOptions {
  /** Where the database and keys live. Without it, a fresh temporary folder removed by stop(). */
  dataDir?: string;
  host?: string;
  accountdPort?: number;
  tovanePort?: number;
  /** The PDF form service; tests that start the others on port 0 pass 0 here too. */
  morvexPort?: number;
  /** The control port (request log, faults, settings); off unless given. 0 picks a free port. */
  controlPort?: number;
  demoEmail?: string;
  demoPassword?: string;
  /** Further accounts (tests of per-account behaviour). */
  extraUsers?: { email: string; password: string }[];
  minClientVersion?: string;
  /** Write the demo records at the first start of the data folder (default true). */
  seed?: boolean;
  /** Page origins allowed to call the services from a browser (CORS); none by default. */
  corsOrigins?: string[];
  /** The clock, in epoch milliseconds (tests). The control port can move it forward. */
  now?: () => number;
  accessTokenTtlSeconds?: number;
  appTokenTtlSeconds?: number;
}

export interface RunningServices {
  host: string;
  ports: { accountd: number; tovane: number; morvex: number; control: number | null };
  urls: { accountd: string; tovane: string; morvex: string; control: string | null };
  dataDir: string;
  demo: { email: string; userId: string; accountId: string };
  /** The in-process handle on the request log, faults and settings. */
  control: ControlState;
  stop(): Promise<void>;
}

export async function startServices(options: StartOptions = {}): Promise<RunningServices> {
  const host = options.host ?? DEFAULTS.host;
  const temporary = options.dataDir === undefined;
  const dataDir = options.dataDir ?? mkdtempSync(join(tmpdir(), "quillet-stand-ins-"));
  mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  chmodSync(dataDir, 0o700);

  const control = new ControlState(
    { minClientVersion: options.minClientVersion ?? DEFAULTS.minClientVersion },
    options.controlPort !== undefined,
  );
  const baseClock = options.now ?? Date.now;
  const clock = () => baseClock() + control.clockOffsetMs;

  const db = openStore(dataDir);
  const servers: Server[] = [];
  try {
    const app: AppContext = {
      db,
      keys: loadKeys(dataDir),
      settings: control.settings,
      clock,
      accessTokenTtl: options.accessTokenTtlSeconds ?? DEFAULTS.accessTokenTtlSeconds,
      appTokenTtl: options.appTokenTtlSeconds ?? DEFAULTS.appTokenTtlSeconds,
      issuer: "",
    };
    const demoEmail = options.demoEmail ?? DEFAULTS.demoEmail;
    const demo = ensureUser(app, demoEmail, options.demoPassword ?? DEFAULTS.demoPassword);
    for (const u of options.extraUsers ?? []) ensureUser(app, u.email, u.password);
    if (options.seed ?? true) seedDemoRecords(app, demo.account_id);

    const cors = options.corsOrigins ?? [];
    const accountServer = createServiceServer(accountService(app), control, clock, cors);
    const tovaneServer = createServiceServer(tovaneService(app), control, clock, cors);
    const morvexServer = createServiceServer(morvexService(app, control.morvex), control, clock, cors);
    servers.push(accountServer, tovaneServer, morvexServer);
    const accountdPort = await listen(accountServer, host, options.accountdPort ?? DEFAULTS.accountdPort);
    const tovanePort = await listen(tovaneServer, host, options.tovanePort ?? DEFAULTS.tovanePort);
    const morvexPort = await listen(morvexServer, host, options.morvexPort ?? DEFAULTS.morvexPort);
    const urlOf = (port: number) => `http://${host.includes(":") ? `[${host}]` : host}:${port}`;
    app.issuer = urlOf(accountdPort);

    let controlPort: number | null = null;
    if (options.controlPort !== undefined) {
      const controlServer = createControlServer(control);
      servers.push(controlServer);
      controlPort = await listen(controlServer, "127.0.0.1", options.controlPort);
    }

    let stopped = false;
    return {
      host,
      ports: { accountd: accountdPort, tovane: tovanePort, morvex: morvexPort, control: controlPort },
      urls: {
        accountd: urlOf(accountdPort),
        tovane: urlOf(tovanePort),
        morvex: urlOf(morvexPort),
        control: controlPort === null ? null : `http://127.0.0.1:${controlPort}`,
      },
      dataDir,
      demo: { email: demo.email, userId: demo.id, accountId: demo.account_id },
      control,
      async stop() {
        if (stopped) return;
        stopped = true;
        await Promise.all(servers.map(close));
        db.close();
        if (temporary) rmSync(dataDir, { recursive: true, force: true });
      },
    };
  } catch (err) {
    await Promise.all(servers.filter((s) => s.listening).map(close));
    db.close();
    if (temporary) rmSync(dataDir, { recursive: true, force: true });
    throw err;
  }
}
