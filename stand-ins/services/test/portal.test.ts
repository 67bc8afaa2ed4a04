// The portal fill's calls: web payload, task issue, login release, web result and task result,
// and scripted replies from the control port.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { claimsOf, deviceHeaders, MACHINE_A, startHarness, tovaneCalls, type Harness } from "./harness.ts";

type Json = Record<string, any>;

let h: Harness;
let tovane: string;
const { send, ok } = tovaneCalls(
  () => h,
  () => tovane,
);
let zirvan: string;
let c: { id: string; path: string; detail: Json };
let task: Json;

const account = (path: string, token: string, body?: unknown) =>
  h.account(path, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "X-DV-Client-Version": "0.1.8" },
    ...(body === undefined ? {} : { body }),
  });

beforeAll(async () => {
  h = await startHarness();
  const session = await h.login();
  tovane = await h.appToken(session.access_token, "tovane");
  const z = await h.account("/v1/token/exchange", {
    headers: { Authorization: `Bearer ${session.access_token}`, ...deviceHeaders(MACHINE_A) },
    body: { aud: "zirvan", scopes: ["write"], zirvan_account_binding_ref: "zirvan_account_binding:" + "e".repeat(64) },
  });
  zirvan = z.body.access_token;
  const e = await ok("POST", "/v0/employers", { legal_name: "Portal Pickles Ltd.", operating_name: null });
  await ok("PUT", `/v0/employers/${e.employer_id}/facts/employer_profile/${e.profile_id}`, {
    cra_business_number: "123456789",
    expected_revision: e.profile_revision,
  });
  const created = await ok("POST", "/v0/applications", {
    template_id: "lmia_high_wage",
    participants: [{ role: "employer", ordinal: 1, employer_id: e.employer_id }],
  });
  c = { id: created.id, path: `/v0/applications/${created.id}`, detail: created };
  task = created.tasks.find((t: Json) => t.task_key === "lmia_portal");
  await ok("PUT", loginPath(), { username: "pickles", password: "brine-42" });
});

// The case is represented, so the representative's stored login opens the employer portal.
const loginPath = () => `/v0/portal-credentials/representative/${c.detail.representation.representative_id}/employer_portal`;
afterAll(() => h.stop());

describe("a portal task from its first payload to a filled case", () => {
  let payload: Json;

  it("hands out a creation payload with inputs under fact references and the login's references", async () => {
    const r = await send("POST", `${c.path}/tasks/${task.id}/web-payload`);
    expect(r.status, r.text).toBe(200);
    payload = r.body;
    expect(payload).toMatchObject({
      step: "create",
      binding: { as_of: expect.stringMatching(/^\d{4}-\d{2}-\d{2}$/) },
      request: { task_id: task.id, step: "create" },
    });
    for (const key of Object.keys(payload.local_inputs)) expect(key).toMatch(/^input:[0-9a-f]{64}$/);
    expect(payload.login_refs).toEqual({ username: expect.stringMatching(/^input:/), password: expect.stringMatching(/^input:/) });
    const receipt = (await send("GET", `${c.path}/receipts/${payload.receipt_id}`)).body;
    expect(receipt).toMatchObject({ kind: "web_payload_issued", task_id: task.id });
  });

  it("issues the task with a capsule naming the token's user and account, and refuses a request it cannot open", async () => {
    const r = await account("/zirvan/v1/tasks", zirvan, payload.request);
    expect(r.status, r.text).toBe(200);
    const claims = claimsOf(zirvan);
    expect(r.body).toMatchObject({
      task_id: expect.stringMatching(/^ztask_/),
      run_id: expect.stringMatching(/^zrun_/),
      capsule: { iss: claims.iss, user_ref: claims.platform_user_ref, account_ref: claims.platform_account_ref, task: r.body.task_id },
    });
    expect((await account("/zirvan/v1/tasks", zirvan, { anything: 1 })).status).toBe(422);
    expect((await account("/zirvan/v1/tasks", tovane, payload.request)).status).toBe(401);
  });

  it("asks again for a creation that was handed out and never reported", async () => {
    expect((await send("POST", `${c.path}/tasks/${task.id}/web-payload`, { confirm_create: true })).body.step).toBe("create");
    const unconfirmed = await send("POST", `${c.path}/tasks/${task.id}/web-payload`, { confirm_create: true });
    expect([unconfirmed.status, unconfirmed.body.error.code]).toEqual([409, "portal_create_unconfirmed"]);
    expect(unconfirmed.body.error.details.issued_at).toMatch(/^\d{4}-/);
    const again = await send("POST", `${c.path}/tasks/${task.id}/web-payload`, { confirm_create: true, confirm_create_again: true });
    expect(again.status).toBe(200);
    payload = again.body;
  });

  it("releases the stored login, and says so when none is stored", async () => {
    await ok("DELETE", loginPath());
    const missing = await send("POST", `${c.path}/portal-credentials/release`, { task_id: task.id });
    expect([missing.status, missing.body.error.code]).toEqual([409, "portal_credential_missing"]);
    await ok("PUT", loginPath(), { username: "pickles", password: "brine-42" });
    const released = await send("POST", `${c.path}/portal-credentials/release`, { task_id: task.id });
    expect([released.status, released.body]).toEqual([200, { username: "pickles", password: "brine-42" }]);
  });

  it("refuses unknown failure fields, records a created case and asks for the fill next", async () => {
    const base = { path: "app", status: "failed", zirvan: { task_ref: "t", run_ref: "r" }, readback: null, portal_case_number: null };
    const refused = await send("POST", `${c.path}/receipts/${payload.receipt_id}/web-result`, {
      ...base,
      failure_code: "bogus",
      failure_form: "Work_Permit",
    });
    expect([refused.status, refused.body.error.code]).toEqual([400, "invalid_failure_fields"]);
    const done = await send("POST", `${c.path}/receipts/${payload.receipt_id}/web-result`, {
      ...base,
      status: "completed",
      portal_case_number: "12345",
    });
    expect(done.status, done.text).toBe(200);
    expect(done.body).toEqual({ as_of: expect.any(String), next: "fill" });
    const fill = await send("POST", `${c.path}/tasks/${task.id}/web-payload`);
    expect(fill.body.step).toBe("fill");
    const filled = await send("POST", `${c.path}/receipts/${fill.body.receipt_id}/web-result`, {
      ...base,
      status: "completed",
      portal_case_number: "12345",
    });
    expect(filled.body).toEqual({ as_of: expect.any(String) });
  });

  it("keeps the runtime's server identity as the task result", async () => {
    const r = await account("/zirvan/v1/task-results", zirvan, { final_state_ref: "fs1", updated_at: "2026-12-21T17:00:00Z" });
    expect([r.status, r.body]).toEqual([200, { recorded: true }]);
    expect((await account("/zirvan/v1/task-results", zirvan)).status).toBe(400);
  });
});

describe("scripted replies per route and the request log", () => {
  it("answers a queued reply first, then the real one, and logs the shell's headers in order", async () => {
    const path = `${c.path}/tasks/${task.id}/web-payload`;
    await h.control("/faults", { body: { service: "tovane", method: "POST", path, status: 409, body: { error: { code: "not_ready" } } } });
    await h.control("/faults", {
      body: { service: "accountd", path: "/zirvan/v1/tasks", status: 422, body: { error: { code: "task_not_open" } }, times: 2 },
    });
    const since = (await h.control("/requests")).body.requests.at(-1)?.seq ?? 0;
    expect((await send("POST", path)).body).toEqual({ error: { code: "not_ready" } });
    expect((await send("POST", path)).status).toBe(200);
    expect((await account("/zirvan/v1/tasks", zirvan, {})).status).toBe(422);
    expect((await account("/zirvan/v1/tasks", zirvan, {})).status).toBe(422);
    const log = (await h.control(`/requests?since=${since}`)).body.requests;
    expect(log.map((r: Json) => [r.service, r.method, r.path])).toEqual([
      ["tovane", "POST", path],
      ["tovane", "POST", path],
      ["accountd", "POST", "/zirvan/v1/tasks"],
      ["accountd", "POST", "/zirvan/v1/tasks"],
    ]);
    expect(log[0].headers.map(([n]: [string]) => n.toLowerCase())).toEqual(
      expect.arrayContaining(["authorization", "x-dv-client-version"]),
    );
  });
});
