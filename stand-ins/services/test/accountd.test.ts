import { readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import Database from "better-sqlite3";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { claimsOf, DEMO, deviceHeaders, MACHINE_A, MACHINE_B, MACHINE_C, startHarness, type Harness } from "./harness.ts";

let h: Harness;
beforeAll(async () => {
  h = await startHarness({ extraUsers: [{ email: "second@quillet.local", password: "second-pass" }] });
});
afterAll(() => h.stop());

describe("sign-in", () => {
  it("answers a token reply whose access token carries sub, email and exp", async () => {
    const r = await h.login();
    expect(r).toMatchObject({ token_type: "Bearer", session_only: false, user: { email: DEMO.email } });
    expect(r.refresh_token).toEqual(expect.any(String));
    const claims = claimsOf(r.access_token);
    expect(claims).toMatchObject({ sub: r.user.id, email: DEMO.email, exp: Math.floor(h.clock.now / 1000) + r.expires_in });
    expect(Date.parse(r.session_expires_at) - h.clock.now).toBe(30 * 86_400_000);
  });

  it("marks a session of length 0 as session only", async () => {
    const r = await h.login({ days: 0 });
    expect(r.session_only).toBe(true);
  });

  it.each([
    ["a wrong password", deviceHeaders(MACHINE_A), { email: DEMO.email, password: "nope" }, 401, "invalid_credentials"],
    ["an unknown e-mail", deviceHeaders(MACHINE_A), { email: "who@quillet.local", password: "x" }, 401, "invalid_credentials"],
    ["no device headers", {}, { email: DEMO.email, password: DEMO.password }, 400, "device_required"],
    ["a short machine id", deviceHeaders("abc"), { email: DEMO.email, password: DEMO.password }, 400, "device_required"],
    ["no password", deviceHeaders(MACHINE_A), { email: DEMO.email }, 400, "invalid_request"],
    ["a session length of 14", deviceHeaders(MACHINE_A), { ...DEMO, session_duration_days: 14 }, 400, "input_invalid"],
  ])("refuses %s", async (_case, headers, body, status, code) => {
    const r = await h.account("/v1/login", { headers, body });
    expect(r.status).toBe(status);
    expect(r.body.error.code).toBe(code);
    expect(r.body.error.message).toEqual(expect.any(String));
  });

  it("refuses a body that is not JSON", async () => {
    const r = await h.account("/v1/login", {
      headers: { ...deviceHeaders(MACHINE_A), "Content-Type": "application/json" },
      raw: '{"email": ',
    });
    expect(r.status).toBe(400);
    expect(r.body.error.code).toBe("invalid_request");
  });

  it("keeps passwords as scrypt hashes and its keys in private files of the data folder", () => {
    const db = new Database(join(h.services.dataDir, "stand-ins.sqlite3"), { readonly: true });
    const row = db.prepare("SELECT password_hash FROM users WHERE email = ?").get(DEMO.email) as { password_hash: string };
    db.close();
    expect(row.password_hash).toMatch(/^scrypt\$/);
    expect(row.password_hash).not.toContain(DEMO.password);
    const key = join(h.services.dataDir, "keys", "token-signing.key");
    expect(statSync(key).mode & 0o777).toBe(0o600);
    expect(readFileSync(key, "utf8").trim()).toMatch(/^[0-9a-f]{64}$/);
  });
});

describe("refresh-token rotation", () => {
  const refresh = (token: string, machine = MACHINE_A) =>
    h.account("/v1/token", { headers: deviceHeaders(machine), body: { refresh_token: token } });

  it("rotates the refresh token and keeps the session's end", async () => {
    const first = await h.login();
    h.clock.advanceSeconds(60);
    const second = await refresh(first.refresh_token);
    expect(second.status).toBe(200);
    expect(second.body.refresh_token).not.toBe(first.refresh_token);
    expect(second.body.session_expires_at).toBe(first.session_expires_at);
    expect(claimsOf(second.body.access_token).sid).toBe(claimsOf(first.access_token).sid);
  });

  it("ends the whole session when a used refresh token comes back", async () => {
    const first = await h.login();
    const second = (await refresh(first.refresh_token)).body;

    const reuse = await refresh(first.refresh_token);
    expect(reuse.status).toBe(401);
    expect(reuse.body.error.code).toBe("refresh_token_reused");

    const newest = await refresh(second.refresh_token);
    expect(newest.status).toBe(401);
    expect(newest.body.error.code).toBe("refresh_token_revoked");

    const exchange = await h.account("/v1/token/exchange", {
      headers: { Authorization: `Bearer ${second.access_token}` },
      body: { aud: "tovane" },
    });
    expect(exchange.status).toBe(401);
  });

  it("refuses unknown tokens and ends sessions on sign-out", async () => {
    expect((await refresh("not-a-token")).status).toBe(401);
    const session = await h.login();
    const out = await h.account("/v1/logout", {
      headers: { Authorization: `Bearer ${session.access_token}` },
      body: { refresh_token: session.refresh_token },
    });
    expect(out.status).toBe(204);
    expect((await refresh(session.refresh_token)).status).toBe(401);
    // Sign-out with nothing to end still answers.
    expect((await h.account("/v1/logout", { method: "POST" })).status).toBe(204);
  });

  it("refuses a refresh after the session's end", async () => {
    const session = await h.login({ days: 7 });
    h.clock.advanceDays(8);
    const r = await refresh(session.refresh_token);
    expect(r.status).toBe(401);
    expect(r.body.error.code).toBe("session_expired");
  });
});

describe("application tokens", () => {
  it("signs a token per audience with its scopes", async () => {
    const session = await h.login();
    const tovane = claimsOf(await h.appToken(session.access_token, "tovane"));
    expect(tovane).toMatchObject({ aud: "tovane", scopes: ["read", "write"], sub: session.user.id });
    expect(claimsOf(await h.appToken(session.access_token, "quillet"))).toMatchObject({ aud: "quillet", scopes: ["read"] });
    expect(claimsOf(await h.appToken(session.access_token, "morvex"))).toMatchObject({ aud: "morvex" });
  });

  it("gives the zirvan token the platform references of the bound user", async () => {
    const session = await h.login();
    const ref = "zirvan_account_binding:" + "0f".repeat(32);
    const r = await h.account("/v1/token/exchange", {
      headers: { Authorization: `Bearer ${session.access_token}`, ...deviceHeaders(MACHINE_A) },
      body: { aud: "zirvan", scopes: ["write"], zirvan_account_binding_ref: ref },
    });
    expect(r.status).toBe(200);
    const claims = claimsOf(r.body.access_token);
    expect(claims.platform_user_ref).toEqual(expect.any(String));
    expect(claims.platform_account_ref).toEqual(expect.any(String));
    expect(claims.platform_user_ref).toContain(session.user.id);
    expect(claims.zirvan_account_binding_ref).toBe(ref);
    expect(typeof claims.exp).toBe("number");
  });

  it.each([
    ["zirvan without a binding reference", { aud: "zirvan", scopes: ["write"] }, 400, "input_invalid"],
    [
      "zirvan with a malformed reference",
      { aud: "zirvan", zirvan_account_binding_ref: "zirvan_account_binding:xyz" },
      400,
      "input_invalid",
    ],
    ["an unknown audience", { aud: "payroll" }, 400, "invalid_request"],
    ["write scope for the product audience", { aud: "quillet", scopes: ["write"] }, 403, "scope_forbidden"],
  ])("refuses %s", async (_case, body, status, code) => {
    const session = await h.login();
    const r = await h.account("/v1/token/exchange", { headers: { Authorization: `Bearer ${session.access_token}` }, body });
    expect([r.status, r.body.error.code]).toEqual([status, code]);
  });

  it("refuses application tokens and expired platform tokens as the bearer", async () => {
    const session = await h.login();
    const tovane = await h.appToken(session.access_token, "tovane");
    const withApp = await h.account("/v1/token/exchange", { headers: { Authorization: `Bearer ${tovane}` }, body: { aud: "tovane" } });
    expect(withApp.status).toBe(401);
    h.clock.advanceSeconds(session.expires_in);
    const expired = await h.account("/v1/token/exchange", {
      headers: { Authorization: `Bearer ${session.access_token}` },
      body: { aud: "tovane" },
    });
    expect([expired.status, expired.body.error.code]).toEqual([401, "invalid_token"]);
  });
});

describe("the computer-switch limit", () => {
  it("allows one switch of computer per 30 days", async () => {
    const login = (machine: string) =>
      h.account("/v1/login", { headers: deviceHeaders(machine), body: { email: "second@quillet.local", password: "second-pass" } });
    const onA = await login(MACHINE_A);
    expect(onA.status).toBe(200);
    expect((await login(MACHINE_A)).status).toBe(200);
    expect((await login(MACHINE_B)).status).toBe(200); // the first move

    h.clock.advanceDays(29);
    const toC = await login(MACHINE_C);
    expect(toC.status).toBe(403);
    expect(toC.body.error.code).toBe("device_swap_cooldown");
    expect(toC.body.error.message).toMatch(/30 days/);

    // The old computer's refresh is held back too, without ending its session.
    const back = await h.account("/v1/token", { headers: deviceHeaders(MACHINE_A), body: { refresh_token: onA.body.refresh_token } });
    expect([back.status, back.body.error.code]).toEqual([403, "device_swap_cooldown"]);

    h.clock.advanceDays(2);
    expect((await login(MACHINE_C)).status).toBe(200);
  });
});

describe("the minimum client version", () => {
  it("answers 426 with the version and a bilingual message to older clients", async () => {
    const set = await h.control("/settings", { method: "PATCH", body: { min_client_version: "0.2.0" } });
    expect(set.status).toBe(200);
    try {
      const r = await h.account("/v1/login", {
        headers: { ...deviceHeaders(MACHINE_A), "X-DV-Client-Version": "0.1.8" },
        body: DEMO,
      });
      expect(r.status).toBe(426);
      expect(r.body.error).toMatchObject({
        code: "client_upgrade_required",
        details: { min_version: "0.2.0", message: { en: expect.any(String), zh: expect.any(String) } },
      });
      const newer = await h.account("/v1/login", {
        headers: { ...deviceHeaders(MACHINE_A), "X-DV-Client-Version": "0.10.0" },
        body: DEMO,
      });
      expect(newer.status).toBe(200);
    } finally {
      await h.control("/settings", { method: "PATCH", body: { min_client_version: "0.1.0" } });
    }
  });
});

describe("profile, feedback and crash signals", () => {
  it("uses the preferred session length for later sign-ins", async () => {
    const session = await h.login();
    const patch = await h.account("/v1/user/profile", {
      method: "PATCH",
      headers: { Authorization: `Bearer ${session.access_token}` },
      body: { preferred_session_days: 7 },
    });
    expect(patch.status).toBe(200);
    const next = await h.login();
    expect(Date.parse(next.session_expires_at) - h.clock.now).toBe(7 * 86_400_000);
    const bad = await h.account("/v1/user/profile", {
      method: "PATCH",
      headers: { Authorization: `Bearer ${session.access_token}` },
      body: { preferred_session_days: 14 },
    });
    expect(bad.status).toBe(400);
    await h.account("/v1/user/profile", {
      method: "PATCH",
      headers: { Authorization: `Bearer ${session.access_token}` },
      body: { preferred_session_days: 30 },
    });
  });

  it("files a bug report once per idempotency key, only with a product token", async () => {
    const session = await h.login();
    const quillet = await h.appToken(session.access_token, "quillet");
    const report = {
      type: "bug-report",
      title: "Couldn't save: stale_revision (HTTP 409)",
      description: "What failed: Couldn't save",
      context: { surface: "desktop" },
      client_version: "0.1.8",
      idempotency_key: "3b241101-e2bb-4255-8caf-4136c566a962",
    };
    const send = (token: string, body: unknown = report) =>
      h.account("/v1/products/quillet/feedback", { headers: { Authorization: `Bearer ${token}` }, body });
    const first = await send(quillet);
    expect(first.status).toBe(201);
    expect(first.body).toEqual({ id: expect.any(String), status: "received" });
    expect((await send(quillet)).body.id).toBe(first.body.id);
    expect((await send(await h.appToken(session.access_token, "tovane"))).status).toBe(401);
    expect((await send(quillet, { ...report, title: "" })).status).toBe(400);
  });

  it("takes crash signals without sign-in", async () => {
    const r = await h.account("/v1/signals/public-web-error", {
      body: { plugin_id: "quillet", surface: "desktop", app_version: "0.1.0", component: "window", error_code: "TypeError" },
    });
    expect(r.status).toBe(202);
  });
});
