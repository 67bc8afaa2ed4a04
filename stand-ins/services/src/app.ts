// What every way of starting the services shares: the defaults, the data folder, one process's
// view of the database and keys, and the accounts and demo records written before the first request.
import { chmodSync, mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { ensureUser } from "./accountd.ts";
import type { AppContext } from "./context.ts";
import type { ControlState } from "./control.ts";
import { loadKeys } from "./crypto.ts";
import { seedDemoRecords } from "./seed.ts";
import { openStore } from "./store.ts";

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

/** Makes the data folder (mode 0700), or a temporary one when none is given. */
export function prepareDataDir(dataDir: string | undefined): { dataDir: string; temporary: boolean } {
  const temporary = dataDir === undefined;
  const dir = dataDir ?? mkdtempSync(join(tmpdir(), "quillet-stand-ins-"));
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  chmodSync(dir, 0o700);
  return { dataDir: dir, temporary };
}

/** What one process of the services works on: the data folder's database and keys, the settings, the clock. */
export function openApp(
  dataDir: string,
  control: ControlState,
  options: { now?: () => number; accessTokenTtlSeconds?: number; appTokenTtlSeconds?: number } = {},
): AppContext {
  const baseClock = options.now ?? Date.now;
  const db = openStore(dataDir);
  try {
    return {
      db,
      keys: loadKeys(dataDir),
      settings: control.settings,
      clock: () => baseClock() + control.clockOffsetMs,
      accessTokenTtl: options.accessTokenTtlSeconds ?? DEFAULTS.accessTokenTtlSeconds,
      appTokenTtl: options.appTokenTtlSeconds ?? DEFAULTS.appTokenTtlSeconds,
      issuer: "",
    };
  } catch (err) {
    db.close();
    throw err;
  }
}

/** The demo account (its password as given), the further accounts, and the demo records at the first start. */
export function prepareAccounts(
  app: AppContext,
  options: { demoEmail?: string; demoPassword?: string; extraUsers?: { email: string; password: string }[]; seed?: boolean },
): { email: string; userId: string; accountId: string } {
  const demo = ensureUser(app, options.demoEmail ?? DEFAULTS.demoEmail, options.demoPassword ?? DEFAULTS.demoPassword);
  for (const u of options.extraUsers ?? []) ensureUser(app, u.email, u.password);
  if (options.seed ?? true) seedDemoRecords(app, demo.account_id);
  return { email: demo.email, userId: demo.id, accountId: demo.account_id };
}

/** The address of a port on the host, with an IPv6 host in brackets. */
export const urlOf = (host: string, port: number) => `http://${host.includes(":") ? `[${host}]` : host}:${port}`;
