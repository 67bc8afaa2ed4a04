// The portal commands in the real program (local edition): what the interface gets back from the
// shell before any fill has started, the per-user binding reference in the data folder, and the
// refusals of fills the program cannot run.
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, afterEach, beforeAll, expect, test } from 'vitest';
import { createWorld, startDisplay, type Display, type ProgramRun, type World } from './support/desktop';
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
