// What every service handler shares: the database, the keys, the settings and the clock.
import type { Keys } from "./crypto.ts";
import type { Settings } from "./control.ts";
import { ApiError, compareVersions, type Reply, type RequestContext } from "./http.ts";
import type { Db } from "./store.ts";

export interface AppContext {
  db: Db;
  keys: Keys;
  settings: Settings;
  clock: () => number;
  /** Lifetimes in seconds. */
  accessTokenTtl: number;
  appTokenTtl: number;
  /** The issuer written into tokens (the account service's address). */
  issuer: string;
}

/** A refusal whose writes are kept: the transaction commits and the error is answered. */
export class CommittedRefusal extends ApiError {}

/**
 * Runs `fn` in one transaction; every write of a request commits together or not at all. It takes
 * the write lock at its start: the account and records services run in processes of their own on
 * the one database, and a transaction that read before another process wrote could not write then.
 */
export function inTransaction(app: AppContext, fn: () => Reply): Reply {
  let refusal: CommittedRefusal | undefined;
  const reply = app.db
    .transaction(() => {
      try {
        return fn();
      } catch (err) {
        if (err instanceof CommittedRefusal) {
          refusal = err;
          return undefined;
        }
        throw err;
      }
    })
    .immediate();
  if (refusal) throw refusal;
  return reply!;
}

export const upgradeMessage = {
  en: "This version of Quillet is out of date. Update Quillet Desktop to continue.",
  zh: "当前 Quillet 版本过旧，请更新 Quillet 桌面版后继续。",
};

/** 426 when the client's version is below the configured minimum; `required` makes a missing version count as too old. */
export function checkClientVersion(app: AppContext, ctx: RequestContext, required: boolean): void {
  const version = ctx.header("x-dv-client-version")?.trim();
  const min = app.settings.minClientVersion;
  if (!version) {
    if (!required || compareVersions("0.0.0", min) >= 0) return;
  } else if (compareVersions(version, min) >= 0) {
    return;
  }
  throw new ApiError(426, "client_upgrade_required", upgradeMessage.en, { min_version: min, message: upgradeMessage });
}

export function bearerToken(ctx: RequestContext): string | undefined {
  const value = ctx.header("authorization");
  const m = value ? /^Bearer\s+(\S+)\s*$/i.exec(value) : null;
  return m?.[1];
}
