// Starts the stand-in services in this process, for test suites, which pass port 0 for ephemeral
// ports. The command line (main.ts) starts each service in a process of its own (processes.ts).
import { rmSync } from "node:fs";
import type { Server } from "node:http";
import { accountService } from "./accountd.ts";
import { DEFAULTS, openApp, prepareAccounts, prepareDataDir, urlOf } from "./app.ts";
import type { AppContext } from "./context.ts";
import { ControlState, createControlServer } from "./control.ts";
import { close, createServiceServer, listen } from "./server.ts";
import { morvexService } from "./morvex/service.ts";
import { tovaneService } from "./tovane/service.ts";

export { DEFAULTS } from "./app.ts";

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
  const { dataDir, temporary } = prepareDataDir(options.dataDir);

  const control = new ControlState(
    { minClientVersion: options.minClientVersion ?? DEFAULTS.minClientVersion },
    options.controlPort !== undefined,
  );
  let app: AppContext;
  try {
    app = openApp(dataDir, control, options);
  } catch (err) {
    if (temporary) rmSync(dataDir, { recursive: true, force: true });
    throw err;
  }
  const { db, clock } = app;
  const servers: Server[] = [];
  try {
    const demo = prepareAccounts(app, options);

    const cors = options.corsOrigins ?? [];
    const accountServer = createServiceServer(accountService(app), control, clock, cors);
    const tovaneServer = createServiceServer(tovaneService(app), control, clock, cors);
    const morvexServer = createServiceServer(morvexService(app, control.morvex), control, clock, cors);
    servers.push(accountServer, tovaneServer, morvexServer);
    const accountdPort = await listen(accountServer, host, options.accountdPort ?? DEFAULTS.accountdPort);
    const tovanePort = await listen(tovaneServer, host, options.tovanePort ?? DEFAULTS.tovanePort);
    const morvexPort = await listen(morvexServer, host, options.morvexPort ?? DEFAULTS.morvexPort);
    app.issuer = urlOf(host, accountdPort);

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
        accountd: urlOf(host, accountdPort),
        tovane: urlOf(host, tovanePort),
        morvex: urlOf(host, morvexPort),
        control: controlPort === null ? null : `http://127.0.0.1:${controlPort}`,
      },
      dataDir,
      demo,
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
