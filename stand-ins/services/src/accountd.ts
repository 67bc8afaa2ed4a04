// The account service: sign-in, refresh-token rotation, application tokens per audience,
// sign-out, the profile's session length, feedback reports and crash signals.
import { bearerToken, checkClientVersion, CommittedRefusal, inTransaction, type AppContext } from "./context.ts";
import { hashPassword, randomId, randomToken, sha256Hex, signToken, verifyPassword, verifyToken, type Claims } from "./crypto.ts";
import { ApiError, bodyObject, json, noContent, Router, type RequestContext } from "./http.ts";
import type { ServiceDefinition } from "./server.ts";
import { addZirvanRoutes } from "./portal.ts";
import { familyRevoked, requireToken } from "./tokens.ts";

const DAY_MS = 86_400_000;
export const DEVICE_SWITCH_COOLDOWN_DAYS = 30;
const SESSION_DAYS = new Set([0, 7, 30, 90]);

/** Audiences of application tokens and the scopes each may carry. */
const AUDIENCES: Record<string, { allowed: string[]; defaults: string[] }> = {
  quillet: { allowed: ["read"], defaults: ["read"] },
  tovane: { allowed: ["read", "write"], defaults: ["read", "write"] },
  morvex: { allowed: ["read", "write"], defaults: ["read", "write"] },
  zirvan: { allowed: ["write"], defaults: ["write"] },
};

const BINDING_REF = /^zirvan_account_binding:[0-9a-f]{64}$/;
const MACHINE_ID = /^[0-9a-f]{64}$/;

export interface UserRow {
  id: string;
  account_id: string;
  email: string;
  password_hash: string;
  preferred_session_days: number;
  device_id: string | null;
  device_label: string | null;
  device_switched_at: number | null;
  created_at: number;
}

interface RefreshRow {
  token_hash: string;
  family_id: string;
  user_id: string;
  machine_id: string;
  session_only: number;
  session_expires_at: number;
  used_at: number | null;
}

/** Creates the user, or sets the password of an existing one, so that the settings always hold. */
export function ensureUser(app: AppContext, email: string, password: string): UserRow {
  const db = app.db;
  const existing = db.prepare("SELECT * FROM users WHERE email = ?").get(email) as UserRow | undefined;
  if (existing) {
    if (!verifyPassword(password, existing.password_hash)) {
      db.prepare("UPDATE users SET password_hash = ? WHERE id = ?").run(hashPassword(password), existing.id);
    }
    return db.prepare("SELECT * FROM users WHERE id = ?").get(existing.id) as UserRow;
  }
  const user: UserRow = {
    id: randomId("usr"),
    account_id: randomId("acct"),
    email,
    password_hash: hashPassword(password),
    preferred_session_days: 30,
    device_id: null,
    device_label: null,
    device_switched_at: null,
    created_at: app.clock(),
  };
  db.prepare(
    `INSERT INTO users (id, account_id, email, password_hash, preferred_session_days, created_at)
     VALUES (@id, @account_id, @email, @password_hash, @preferred_session_days, @created_at)`,
  ).run(user);
  return user;
}

function accountError(err: ApiError): unknown {
  const error: Record<string, unknown> = { code: err.code, message: err.message };
  if (err.details !== undefined) error.details = err.details;
  return { error };
}

interface Device {
  machineId: string;
  kind: string;
  label: string | null;
}

function deviceHeaders(ctx: RequestContext): Device {
  const machineId = ctx.header("x-dv-machine-id")?.trim() ?? "";
  const kind = ctx.header("x-dv-client-kind")?.trim() ?? "";
  const label = ctx.header("x-dv-device-label")?.trim() ?? "";
  if (!MACHINE_ID.test(machineId) || !kind) {
    throw new ApiError(400, "device_required", "Signing in needs the computer's identity (X-DV-Machine-Id and X-DV-Client-Kind).");
  }
  if (label.length > 64) throw new ApiError(400, "invalid_request", "X-DV-Device-Label is longer than 64 characters.");
  return { machineId, kind, label: label || null };
}

/** The one-computer rule: an account may move to another computer once every 30 days. */
function admitDevice(app: AppContext, user: UserRow, device: Device, now: number): void {
  const db = app.db;
  if (!user.device_id || user.device_id === device.machineId) {
    db.prepare("UPDATE users SET device_id = ?, device_label = ? WHERE id = ?").run(device.machineId, device.label, user.id);
    return;
  }
  if (user.device_switched_at !== null && now - user.device_switched_at < DEVICE_SWITCH_COOLDOWN_DAYS * DAY_MS) {
    const availableAt = new Date(user.device_switched_at + DEVICE_SWITCH_COOLDOWN_DAYS * DAY_MS);
    throw new ApiError(
      403,
      "device_swap_cooldown",
      `This account moved to another computer less than ${DEVICE_SWITCH_COOLDOWN_DAYS} days ago. ` +
        `It can switch computers again on ${availableAt.toISOString().slice(0, 10)}.`,
      { available_at: availableAt.toISOString(), cooldown_days: DEVICE_SWITCH_COOLDOWN_DAYS },
    );
  }
  db.prepare("UPDATE users SET device_id = ?, device_label = ?, device_switched_at = ? WHERE id = ?").run(
    device.machineId,
    device.label,
    now,
    user.id,
  );
}

function issueTokenResponse(
  app: AppContext,
  user: UserRow,
  familyId: string,
  machineId: string,
  sessionOnly: boolean,
  sessionExpiresAt: number,
  now: number,
) {
  const refresh = randomToken();
  app.db
    .prepare(
      `INSERT INTO refresh_tokens (token_hash, family_id, user_id, machine_id, session_only, session_expires_at, created_at)
       VALUES (?, ?, ?, ?, ?, ?, ?)`,
    )
    .run(sha256Hex(refresh), familyId, user.id, machineId, sessionOnly ? 1 : 0, sessionExpiresAt, now);
  const iat = Math.floor(now / 1000);
  const access = signToken(app.keys.tokenSecret, {
    iss: app.issuer,
    sub: user.id,
    email: user.email,
    aud: "platform",
    acct: user.account_id,
    sid: familyId,
    iat,
    exp: iat + app.accessTokenTtl,
    jti: randomToken(9),
  });
  return {
    access_token: access,
    token_type: "Bearer",
    expires_in: app.accessTokenTtl,
    refresh_token: refresh,
    session_expires_at: new Date(sessionExpiresAt).toISOString(),
    session_only: sessionOnly,
    user: { id: user.id, email: user.email },
  };
}

function revokeFamily(app: AppContext, familyId: string, reason: string, now: number): void {
  app.db
    .prepare("UPDATE token_families SET revoked_at = ?, revoked_reason = ? WHERE id = ? AND revoked_at IS NULL")
    .run(now, reason, familyId);
}

function userById(app: AppContext, id: string): UserRow {
  const user = app.db.prepare("SELECT * FROM users WHERE id = ?").get(id) as UserRow | undefined;
  if (!user) throw new ApiError(401, "invalid_token", "The account no longer exists.");
  return user;
}

function login(app: AppContext, ctx: RequestContext) {
  const body = bodyObject(ctx);
  const { email, password, transport } = body;
  const days = body.session_duration_days;
  if (typeof email !== "string" || typeof password !== "string" || !email.trim() || !password) {
    throw new ApiError(400, "invalid_request", "Both email and password are required.");
  }
  if (transport !== undefined && transport !== "body") {
    throw new ApiError(400, "invalid_request", 'Only the "body" token transport is offered.');
  }
  if (days !== undefined && !(typeof days === "number" && SESSION_DAYS.has(days))) {
    throw new ApiError(400, "input_invalid", "session_duration_days must be 0, 7, 30 or 90.", { field: "session_duration_days" });
  }
  const device = deviceHeaders(ctx);
  const user = app.db.prepare("SELECT * FROM users WHERE email = ?").get(email.trim()) as UserRow | undefined;
  if (!user || !verifyPassword(password, user.password_hash)) {
    throw new ApiError(401, "invalid_credentials", "Email or password is incorrect.");
  }
  admitDevice(app, user, device, ctx.now);
  const length = typeof days === "number" ? days : user.preferred_session_days;
  const familyId = randomId("sess");
  app.db.prepare("INSERT INTO token_families (id, user_id) VALUES (?, ?)").run(familyId, user.id);
  const expiresAt = ctx.now + (length === 0 ? 1 : length) * DAY_MS;
  return json(200, issueTokenResponse(app, user, familyId, device.machineId, length === 0, expiresAt, ctx.now));
}

function refresh(app: AppContext, ctx: RequestContext) {
  const body = bodyObject(ctx);
  if (typeof body.refresh_token !== "string" || !body.refresh_token) {
    throw new ApiError(400, "invalid_request", "refresh_token is required.");
  }
  const device = deviceHeaders(ctx);
  const row = app.db.prepare("SELECT * FROM refresh_tokens WHERE token_hash = ?").get(sha256Hex(body.refresh_token)) as
    RefreshRow | undefined;
  if (!row) throw new ApiError(401, "invalid_refresh_token", "The refresh token is not known.");
  if (familyRevoked(app, row.family_id)) throw new ApiError(401, "refresh_token_revoked", "This session has ended.");
  if (row.used_at !== null) {
    // A used token coming back means two holders: end the whole session.
    revokeFamily(app, row.family_id, "reuse", ctx.now);
    throw new CommittedRefusal(401, "refresh_token_reused", "This refresh token was already used; the session has ended.");
  }
  if (row.session_expires_at <= ctx.now) throw new ApiError(401, "session_expired", "The session has expired.");
  const user = userById(app, row.user_id);
  admitDevice(app, user, device, ctx.now);
  app.db.prepare("UPDATE refresh_tokens SET used_at = ? WHERE token_hash = ?").run(ctx.now, row.token_hash);
  return json(200, issueTokenResponse(app, user, row.family_id, device.machineId, row.session_only === 1, row.session_expires_at, ctx.now));
}

function exchange(app: AppContext, ctx: RequestContext) {
  const platform = requireToken(app, ctx, "platform");
  const body = bodyObject(ctx);
  const aud = body.aud;
  if (typeof aud !== "string" || !(aud in AUDIENCES)) {
    throw new ApiError(400, "invalid_request", `Unknown audience; use one of ${Object.keys(AUDIENCES).join(", ")}.`);
  }
  const audience = AUDIENCES[aud]!;
  let scopes = audience.defaults;
  if (body.scopes !== undefined) {
    if (!Array.isArray(body.scopes) || !body.scopes.every((s) => typeof s === "string")) {
      throw new ApiError(400, "invalid_request", "scopes must be a list of texts.");
    }
    scopes = [...new Set(body.scopes as string[])];
  }
  const refused = scopes.filter((s) => !audience.allowed.includes(s));
  if (refused.length) {
    throw new ApiError(403, "scope_forbidden", `Scopes not offered for ${aud}: ${refused.join(", ")}.`, { scopes: refused });
  }
  const user = userById(app, platform.sub);
  const iat = Math.floor(ctx.now / 1000);
  const claims: Claims = {
    iss: app.issuer,
    sub: user.id,
    aud,
    scopes,
    acct: user.account_id,
    sid: platform.sid,
    iat,
    exp: iat + app.appTokenTtl,
    jti: randomToken(9),
  };
  if (aud === "zirvan") {
    const ref = body.zirvan_account_binding_ref;
    if (typeof ref !== "string" || !BINDING_REF.test(ref)) {
      throw new ApiError(400, "input_invalid", "zirvan_account_binding_ref must be zirvan_account_binding: and 64 hex digits.", {
        field: "zirvan_account_binding_ref",
      });
    }
    claims.platform_user_ref = `platform_user:${user.id}`;
    claims.platform_account_ref = `platform_account:${user.account_id}`;
    claims.zirvan_account_binding_ref = ref;
  }
  return json(200, { access_token: signToken(app.keys.tokenSecret, claims), token_type: "Bearer", expires_in: app.appTokenTtl });
}

function logout(app: AppContext, ctx: RequestContext) {
  const token = bearerToken(ctx);
  if (token) {
    const check = verifyToken(app.keys.tokenSecret, token, Math.floor(ctx.now / 1000));
    if (check.ok && check.claims.aud === "platform" && typeof check.claims.sid === "string") {
      revokeFamily(app, check.claims.sid, "logout", ctx.now);
    }
  }
  let body: unknown;
  try {
    body = ctx.json();
  } catch {
    body = undefined; // sign-out never fails on a bad body
  }
  const refreshToken = (body as { refresh_token?: unknown } | undefined)?.refresh_token;
  if (typeof refreshToken === "string") {
    const row = app.db.prepare("SELECT family_id FROM refresh_tokens WHERE token_hash = ?").get(sha256Hex(refreshToken)) as
      { family_id: string } | undefined;
    if (row) revokeFamily(app, row.family_id, "logout", ctx.now);
  }
  return noContent();
}

function updateProfile(app: AppContext, ctx: RequestContext) {
  const claims = requireToken(app, ctx, "platform");
  const body = bodyObject(ctx);
  for (const key of Object.keys(body)) {
    if (key !== "preferred_session_days") throw new ApiError(400, "invalid_request", `Unknown field ${key}.`, { field: key });
  }
  const days = body.preferred_session_days;
  if (days !== undefined) {
    if (!(typeof days === "number" && SESSION_DAYS.has(days))) {
      throw new ApiError(400, "input_invalid", "preferred_session_days must be 0, 7, 30 or 90.", { field: "preferred_session_days" });
    }
    app.db.prepare("UPDATE users SET preferred_session_days = ? WHERE id = ?").run(days, claims.sub);
  }
  const user = userById(app, claims.sub);
  return json(200, { user: { id: user.id, email: user.email }, preferred_session_days: user.preferred_session_days });
}

function feedback(app: AppContext, ctx: RequestContext) {
  const claims = requireToken(app, ctx, "quillet");
  const body = bodyObject(ctx);
  const text = (key: string, max: number, required: boolean) => {
    const v = body[key];
    if (v === undefined && !required) return;
    if (typeof v !== "string" || (required && !v.trim()) || v.length > max) {
      throw new ApiError(400, "input_invalid", `${key} must be a text of at most ${max} characters.`, { field: key });
    }
  };
  if (body.type !== "bug-report") throw new ApiError(400, "input_invalid", 'type must be "bug-report".', { field: "type" });
  text("title", 200, true);
  text("description", 20_000, true);
  text("url", 2_000, false);
  text("client_version", 32, false);
  text("idempotency_key", 100, false);
  if (body.context !== undefined && (typeof body.context !== "object" || body.context === null || Array.isArray(body.context))) {
    throw new ApiError(400, "input_invalid", "context must be an object.", { field: "context" });
  }
  const key = (body.idempotency_key as string | undefined) ?? null;
  if (key) {
    const seen = app.db.prepare("SELECT id FROM feedback WHERE user_id = ? AND idempotency_key = ?").get(claims.sub, key) as
      { id: string } | undefined;
    if (seen) return json(200, { id: seen.id, status: "received" });
  }
  const id = randomId("rpt", 6);
  app.db
    .prepare("INSERT INTO feedback (id, user_id, idempotency_key, body, created_at) VALUES (?, ?, ?, ?, ?)")
    .run(id, claims.sub, key, JSON.stringify(body), ctx.now);
  return json(201, { id, status: "received" });
}

const SIGNAL_LIMIT_BYTES = 64 * 1024;

function crashSignal(app: AppContext, ctx: RequestContext) {
  if (ctx.rawBody.length > SIGNAL_LIMIT_BYTES) throw new ApiError(413, "payload_too_large", "The signal is too large.");
  const body = bodyObject(ctx);
  app.db.prepare("INSERT INTO crash_signals (body, created_at) VALUES (?, ?)").run(JSON.stringify(body), ctx.now);
  app.db.prepare("DELETE FROM crash_signals WHERE seq <= (SELECT MAX(seq) - 500 FROM crash_signals)").run();
  return json(202, { status: "accepted" });
}

export function accountService(app: AppContext): ServiceDefinition {
  const router = new Router()
    .add("POST", "/v1/login", (ctx) => login(app, ctx))
    .add("POST", "/v1/token", (ctx) => refresh(app, ctx))
    .add("POST", "/v1/token/exchange", (ctx) => exchange(app, ctx))
    .add("POST", "/v1/logout", (ctx) => logout(app, ctx))
    .add("PATCH", "/v1/user/profile", (ctx) => updateProfile(app, ctx))
    .add("POST", "/v1/products/quillet/feedback", (ctx) => feedback(app, ctx))
    .add("POST", "/v1/signals/public-web-error", (ctx) => crashSignal(app, ctx));
  addZirvanRoutes(router, app);
  return {
    name: "accountd",
    errorBody: accountError,
    handle(ctx) {
      const { handler, params } = router.resolve(ctx.method, ctx.rawPath);
      ctx.params = params;
      checkClientVersion(app, ctx, false);
      return inTransaction(app, () => handler(ctx));
    },
  };
}
