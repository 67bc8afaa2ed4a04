// The portal commands in the real program (local edition): what the interface gets back from the
// shell before any fill has started, the per-user binding reference in the data folder, the
// refusals of fills the program cannot run, and a fill run by the stand-in runtime beside it.
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, afterEach, beforeAll, expect, test } from 'vitest';
import { createWorld, DEMO_PASSWORD, lastSeq, startDisplay, type Display, type ProgramRun, type World } from './support/desktop';
import { Window, expectSignInPage } from './support/ui';

let display: Display;
let world: World | undefined;
const runs: ProgramRun[] = [];

beforeAll(async () => {
  display = await startDisplay();
});

afterAll(async () => {
  await display?.stop();
});

afterEach(async () => {
  for (const run of runs.splice(0)) await run.quit();
  await world?.dispose();
  world = undefined;
});

// Not named "error": the driver's client would take that for a failure of its own.
type Outcome = { ok: true; value: unknown } | { ok: false; refusal: string };

// One command through the page's own bridge, as the interface sends it.
async function invoke(run: ProgramRun, name: string, args?: Record<string, unknown>): Promise<Outcome> {
  return run.session.executeAsync<Outcome>(
    `const done = arguments[arguments.length - 1];
     window.__QUILLET__.invoke(arguments[0], arguments[1] ?? undefined).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, refusal: String(error) }));`,
    name,
    args ?? null,
  );
}

test('the portal commands answer in the real program', async () => {
  world = await createWorld(display);
  const run = await world.launch();
  runs.push(run);
  await expectSignInPage(new Window(run.session));

  expect(await invoke(run, 'portal_has_active_fills')).toEqual({ ok: true, value: false });
  expect(await invoke(run, 'portal_active_for', { applicationId: 'app-1' })).toEqual({ ok: true, value: [] });
  // The stand-in runtime is built beside the program.
  expect(await invoke(run, 'portal_available')).toEqual({ ok: true, value: true });
  expect(await invoke(run, 'portal_status', { handle: '0123456789abcdef', tokens: null })).toEqual({
    ok: false,
    refusal: 'unknown portal fill',
  });
  expect(await invoke(run, 'portal_answer', { handle: '0123456789abcdef', answer: { kind: 'cancel' } })).toEqual({
    ok: false,
    refusal: 'unknown portal fill',
  });
  expect(await invoke(run, 'portal_active_for', {})).toEqual({
    ok: false,
    refusal: 'invalid args `applicationId` for command `portal_active_for`: command portal_active_for missing required key applicationId',
  });
  const start = {
    applicationId: 'app-1',
    taskId: 'task-1',
    tokens: { tovane: 't', zirvan: 'z' },
    options: { show_browser: false, page_pdf: 'page.txt', create: 'ask' },
  };
  expect(await invoke(run, 'portal_start', start)).toEqual({ ok: false, refusal: 'invalid file name' });
  // Nothing was registered by the refusal.
  expect(await invoke(run, 'portal_has_active_fills')).toEqual({ ok: true, value: false });

  const first = await invoke(run, 'zirvan_binding_ref', { userId: 'user-1' });
  expect(first.ok).toBe(true);
  const value = (first as { value: string }).value;
  expect(value).toMatch(/^zirvan_account_binding:[0-9a-f]{64}$/);
  expect(await invoke(run, 'zirvan_binding_ref', { userId: 'user-1' })).toEqual(first);
  const other = await invoke(run, 'zirvan_binding_ref', { userId: 'user-2' });
  expect(other.ok && other.value).not.toBe(value);

  const folder = join(dirname(world.home), 'data', 'app.dorvelmont.quillet.local', 'zirvan-binding');
  expect(existsSync(folder)).toBe(true);
  const files = readdirSync(folder);
  expect(files).toHaveLength(2);
  expect(files.map((f) => readFileSync(join(folder, f), 'utf8'))).toContain(value);
});

// The services as the interface reaches them, for what a page would have done before a fill.
async function service(base: string, path: string, init: { token?: string; body?: unknown; method?: string } = {}) {
  const headers: Record<string, string> = {
    Accept: 'application/json',
    'X-DV-Client-Version': '0.1.8',
    'X-DV-Machine-Id': 'a'.repeat(64),
    'X-DV-Client-Kind': 'desktop',
  };
  if (init.token) headers.Authorization = `Bearer ${init.token}`;
  if (init.body !== undefined) headers['Content-Type'] = 'application/json';
  const res = await fetch(base + path, {
    method: init.method ?? 'POST',
    headers,
    body: init.body === undefined ? undefined : JSON.stringify(init.body),
  });
  const text = await res.text();
  if (res.status >= 300) throw new Error(`${path} answered ${res.status}: ${text}`);
  return text ? (JSON.parse(text) as Record<string, any>) : {};
}

test('a portal fill runs in the real program, from portal_start to done, and leaves nothing behind', async () => {
  world = await createWorld(display);
  const run = await world.launch();
  runs.push(run);
  await expectSignInPage(new Window(run.session));

  const accountd = 'http://127.0.0.1:48701';
  const tovane = 'http://127.0.0.1:48702';
  const session = await service(accountd, '/v1/login', {
    body: { email: world.services.demo.email, password: DEMO_PASSWORD, transport: 'body' },
  });
  const binding = await invoke(run, 'zirvan_binding_ref', { userId: world.services.demo.userId });
  expect(binding.ok).toBe(true);
  const exchange = async (body: Record<string, unknown>) =>
    (await service(accountd, '/v1/token/exchange', { token: session.access_token, body })).access_token as string;
  const tokens = {
    tovane: await exchange({ aud: 'tovane', scopes: ['read', 'write'] }),
    zirvan: await exchange({ aud: 'zirvan', scopes: ['write'], zirvan_account_binding_ref: (binding as { value: string }).value }),
  };
  // A labour-market case whose portal case exists, with the representative's portal login.
  const records = (path: string, body?: unknown, method?: string) => service(tovane, path, { token: tokens.tovane, body, method });
  const employer = await records('/v0/employers', { legal_name: 'Desktop Pickles Ltd.', operating_name: null });
  await records(
    `/v0/employers/${employer.employer_id}/facts/employer_profile/${employer.profile_id}`,
    { cra_business_number: '123456789', expected_revision: employer.profile_revision },
    'PUT',
  );
  const created = await records('/v0/applications', {
    template_id: 'lmia_high_wage',
    participants: [{ role: 'employer', ordinal: 1, employer_id: employer.employer_id }],
  });
  const task = created.tasks.find((t: { task_key: string }) => t.task_key === 'lmia_portal');
  await records(
    `/v0/portal-credentials/representative/${created.representation.representative_id}/employer_portal`,
    { username: 'pickles', password: 'brine-42' },
    'PUT',
  );
  const first = await records(`/v0/applications/${created.id}/tasks/${task.id}/web-payload`, { confirm_create: true });
  await records(`/v0/applications/${created.id}/receipts/${first.receipt_id}/web-result`, {
    path: 'app',
    status: 'completed',
    zirvan: {},
    readback: null,
    portal_case_number: '40001',
  });

  const since = lastSeq(world.services);
  const started = await invoke(run, 'portal_start', {
    applicationId: created.id,
    taskId: task.id,
    tokens,
    options: { show_browser: false, page_pdf: null, create: 'ask' },
  });
  expect(started.ok).toBe(true);
  const handle = (started as { value: string }).value;
  expect(await invoke(run, 'portal_has_active_fills')).toEqual({ ok: true, value: true });

  let status: Record<string, unknown> = {};
  const deadline = Date.now() + 30_000;
  while (Date.now() < deadline) {
    const polled = await invoke(run, 'portal_status', { handle, tokens: null });
    expect(polled.ok).toBe(true);
    status = (polled as { value: Record<string, unknown> }).value;
    if (status.state !== 'starting' && status.state !== 'filling') break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  expect(status).toMatchObject({ state: 'done', readback: null, page_pdf: null });
  expect(status.payload_receipt_id).toMatch(/^rcpt_/);
  expect(await invoke(run, 'portal_has_active_fills')).toEqual({ ok: true, value: false });

  const calls = world.services.control.requests({ since }).map(
    (r) =>
      `${r.service} ${r.path
        .replace(created.id, '{app}')
        .replace(task.id, '{task}')
        .replace(/rcpt_[0-9a-f]+/, '{receipt}')}`,
  );
  expect(calls).toEqual([
    'tovane /v0/applications/{app}/tasks/{task}/web-payload',
    'accountd /zirvan/v1/tasks',
    'tovane /v0/applications/{app}/portal-credentials/release',
    'tovane /v0/applications/{app}/receipts/{receipt}/web-result',
  ]);
  // The runtime was shut down and its run folder removed before the run reported done.
  const runsDir = join(dirname(world.home), 'data', 'app.dorvelmont.quillet.local', 'portal-runs');
  expect(existsSync(runsDir) ? readdirSync(runsDir) : []).toEqual([]);
});
