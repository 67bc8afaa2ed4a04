// The real program (local edition) under Xvfb, driven by WebKitWebDriver, against the stand-in
// services: signing in and out, staying signed in across starts with the sealed token, the
// renewal of an application token after a 401, and closing the window.
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import {
  DEMO_PASSWORD,
  ROOT,
  createWorld,
  header,
  lastSeq,
  startDisplay,
  type Display,
  type LoggedRequest,
  type ProgramRun,
  type World,
} from './support/desktop';
import { Window, expectCaseList, expectSignInPage, signIn, signOut } from './support/ui';
import { until } from './support/webdriver';

let display: Display;
let world: World | undefined;
const runs: ProgramRun[] = [];

beforeAll(async () => {
  display = await startDisplay();
});

afterAll(async () => {
  await display?.stop();
});

afterEach(async ({ task }) => {
  if (task.result?.state === 'fail') {
    // What the window showed and what the program said, for the failure's report.
    const folder = join(ROOT, 'build/test-results/desktop');
    for (const [i, run] of runs.entries()) {
      const page = await run.session
        .execute<string>('return location.href + "\\n" + document.body.innerText;')
        .catch((error: Error) => `(no page: ${error.message})`);
      console.error(`--- the page ---\n${page}\n--- driver and program output ---\n${run.output()}`);
      const picture = await run.session.screenshot().catch(() => null);
      if (picture) {
        mkdirSync(folder, { recursive: true });
        writeFileSync(join(folder, `${task.name.replace(/[^\w-]+/g, '-').slice(0, 80)}-${i + 1}.png`), picture);
      }
    }
  }
  for (const run of runs.splice(0)) await run.quit();
  await world?.dispose();
  world = undefined;
});

async function newWorld(): Promise<World> {
  world = await createWorld(display);
  return world;
}

async function launch(w: World): Promise<{ run: ProgramRun; win: Window }> {
  const run = await w.launch();
  runs.push(run);
  return { run, win: new Window(run.session) };
}

const pathOf = (r: LoggedRequest) => r.path.split('?')[0];
const calls = (w: World, service: string, since: number, path: string, method?: string) =>
  w.services.control.requests({ service, since }).filter((r) => pathOf(r) === path && (!method || r.method === method));

describe('signing in', () => {
  test('the demo account signs in, finds a person with the quick jump and signs out', async () => {
    const w = await newWorld();
    const { win } = await launch(w);
    await signIn(win, w.services.demo.email, DEMO_PASSWORD);
    await expectCaseList(win);

    await win.pressControl('k');
    const since = lastSeq(w.services);
    await win.session.type(await win.get('combobox', 'Quick jump'), 'Okafor');
    // The search goes to the records service through the shell's bridge; once its rows are in,
    // the person is one click away.
    await until('the search for "Okafor"', async () =>
      calls(w, 'tovane', since, '/v0/persons', 'GET').some((r) => new URL(r.path, 'http://x').searchParams.get('q') === 'Okafor'),
    );
    await until(
      'the rows of the search',
      async () => !(await win.hasText('Kofi Mensah', '[role="dialog"]')) && (await win.hasText('Renee Okafor', '[role="dialog"]')),
    );
    await win.click('option', 'Renee Okafor', { prefix: true });
    await win.waitForRoute((r) => /^\/persons\/[^/]+$/.test(r), 'of a person');
    await until('the quick jump to close', () => win.session.execute<boolean>('return !document.querySelector(\'[role="dialog"]\');'));

    await signOut(win);
    await expectSignInPage(win);
    expect(existsSync(w.sealedTokenFile)).toBe(false);
  });
});

describe('staying signed in', () => {
  test('with "30 days" each new start lands signed in from the sealed token, which rotates; signing out removes it', async () => {
    const w = await newWorld();
    const first = await launch(w);
    await signIn(first.win, w.services.demo.email, DEMO_PASSWORD, '30 days');
    await expectCaseList(first.win);
    await until('the sealed token file', async () => existsSync(w.sealedTokenFile));
    expect(statSync(w.sealedTokenFile).mode & 0o777).toBe(0o600);
    expect(statSync(join(w.home, 'desktop')).mode & 0o777).toBe(0o700);
    let sealed = readFileSync(w.sealedTokenFile, 'utf8');
    expect(Object.keys(JSON.parse(sealed)).sort()).toEqual(['ct', 'nonce', 'v']);
    await first.run.quit();
    expect(await first.run.exitStatus()).toBe(0);

    const used: string[] = [];
    for (let start = 2; start <= 3; start++) {
      const since = lastSeq(w.services);
      const { run, win } = await launch(w);
      await expectCaseList(win);
      expect(calls(w, 'accountd', since, '/v1/login')).toHaveLength(0);
      const refreshes = calls(w, 'accountd', since, '/v1/token', 'POST');
      expect(refreshes).toHaveLength(1);
      const token = (JSON.parse(refreshes[0]!.body) as { refresh_token: string }).refresh_token;
      expect(token).toMatch(/\S{16,}/);
      // What the program restored is what it had sealed, and the file never holds it in the clear.
      expect(sealed).not.toContain(token);
      used.push(token);
      const before = sealed;
      sealed = await until('the rotated token to be sealed', async () => {
        const now = readFileSync(w.sealedTokenFile, 'utf8');
        return now !== before ? now : null;
      });
      if (start === 3) {
        await signOut(win);
        await expectSignInPage(win);
        await until('the sealed token file to go', async () => !existsSync(w.sealedTokenFile));
      }
      await run.quit();
      expect(await run.exitStatus()).toBe(0);
    }
    // Each start used the token the one before it received: an old one would have ended the session.
    expect(used[1]).not.toBe(used[0]);

    const since = lastSeq(w.services);
    const last = await launch(w);
    await expectSignInPage(last.win);
    expect(calls(w, 'accountd', since, '/v1/token', 'POST')).toHaveLength(0);
  });
});

describe('application tokens', () => {
  test('a 401 from the records service brings exactly one token exchange and one repeat', async () => {
    const w = await newWorld();
    const { win } = await launch(w);
    await signIn(win, w.services.demo.email, DEMO_PASSWORD);
    await expectCaseList(win);
    await win.pressControl('k');
    const search = await win.get('combobox', 'Quick jump');
    // The first rows come in with a token for the records service already held.
    await win.waitForText('Kofi Mensah');

    const since = lastSeq(w.services);
    w.services.control.addFault({
      service: 'tovane',
      method: 'GET',
      path: '/v0/persons',
      status: 401,
      body: { error: { code: 'unauthorized', message: 'The token has expired.' } },
    });
    await win.session.type(search, 'Okafor');
    await until(
      'the rows of the search',
      async () => !(await win.hasText('Kofi Mensah', '[role="dialog"]')) && (await win.hasText('Renee Okafor', '[role="dialog"]')),
    );

    const searches = calls(w, 'tovane', since, '/v0/persons', 'GET');
    const refused = searches[0]!;
    const again = searches.filter((r) => r.path === refused.path);
    expect(again).toHaveLength(2);
    const exchanges = calls(w, 'accountd', since, '/v1/token/exchange', 'POST');
    expect(exchanges).toHaveLength(1);
    expect(JSON.parse(exchanges[0]!.body)).toMatchObject({ aud: 'tovane' });
    expect(exchanges[0]!.seq).toBeGreaterThan(refused.seq);
    expect(exchanges[0]!.seq).toBeLessThan(again[1]!.seq);
    expect(header(again[1]!, 'authorization')).not.toBe(header(refused, 'authorization'));
  });
});

describe('closing the window', () => {
  test('with no pending saves the program ends with status 0', async () => {
    const w = await newWorld();
    const { run, win } = await launch(w);
    await signIn(win, w.services.demo.email, DEMO_PASSWORD);
    await expectCaseList(win);
    await run.closeWindow();
    expect(await run.exitStatus()).toBe(0);
  });
});
