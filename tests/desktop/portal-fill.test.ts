// A portal fill in the real program (local edition) against the stand-in services and the stand-in
// runtime beside it: the demo labour-market case, whose portal application exists already, is
// filled from its case page through an emailed code and a review, and the filled page is saved as
// a PDF in the save folder.
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, expect, test } from 'vitest';
import { createWorld, DEMO_PASSWORD, SERVICE_PORTS, startDisplay, type Display, type ProgramRun, type World } from './support/desktop';
import { Window, expectCaseList, signIn } from './support/ui';
import { until, type ElementRef } from './support/webdriver';

const CASE = 'Harbourline processing supervisor';
const CARD = '[data-field-name="portal-step"]';
const READBACK = { status: 'ok', fields_written: 2, fields_compared: 2, mismatches: [], portal_kept: [] };

const BLOCK = '[data-testid="portal-task"]';

/** Types into the field labelled `label` inside the task's block (the card's account box above it
 * has fields of the same names). */
async function fillInBlock(win: Window, label: string, text: string): Promise<void> {
  const field = await until(`field "${label}" in the task block`, () =>
    win.session.execute<ElementRef | null>(
      `const [label, within] = arguments;
       const scope = document.querySelector(within);
       for (const l of scope ? scope.querySelectorAll('label[for]') : []) {
         if ((l.textContent || '').trim() === label) return document.getElementById(l.htmlFor);
       }
       return null;`,
      label,
      BLOCK,
    ),
  );
  await win.session.clear(field);
  await win.session.type(field, text);
}

const ACCOUNTD = `http://127.0.0.1:${SERVICE_PORTS.accountd}`;
const TOVANE = `http://127.0.0.1:${SERVICE_PORTS.tovane}`;

/** The program's own machine identity, asked through the page's bridge. */
async function programMachineId(run: ProgramRun): Promise<string> {
  return run.session.executeAsync<string>(
    `const done = arguments[arguments.length - 1];
     window.__QUILLET__.invoke('machine_identity').then((m) => done(m.machineId), (e) => done('failed: ' + String(e)));`,
  );
}

/**
 * Behind the program's back, as a second client on the same computer: the representative's login
 * for the employer portal is stored and the case's portal application is reported created (a web
 * result with a case number), so that the fill starts at once.
 */
async function prepareCase(email: string, machineId: string): Promise<void> {
  const device = { 'X-DV-Machine-Id': machineId, 'X-DV-Client-Kind': 'desktop', 'Content-Type': 'application/json' };
  const login = await fetch(`${ACCOUNTD}/v1/login`, {
    method: 'POST',
    headers: device,
    body: JSON.stringify({ email, password: DEMO_PASSWORD }),
  });
  expect(login.status).toBe(200);
  const { access_token: platform } = (await login.json()) as { access_token: string };
  const exchange = await fetch(`${ACCOUNTD}/v1/token/exchange`, {
    method: 'POST',
    headers: { ...device, Authorization: `Bearer ${platform}` },
    body: JSON.stringify({ aud: 'tovane' }),
  });
  const { access_token: token } = (await exchange.json()) as { access_token: string };
  const call = async (method: string, path: string, body?: unknown) => {
    const reply = await fetch(`${TOVANE}${path}`, {
      method,
      headers: {
        Authorization: `Bearer ${token}`,
        'X-DV-Client-Version': '99.0.0',
        'Content-Type': 'application/json',
        'Idempotency-Key': crypto.randomUUID(),
      },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    expect(reply.status, `${method} ${path}`).toBeLessThan(300);
    return reply.json() as Promise<any>;
  };
  const list = await call('GET', '/v0/applications');
  const caseId = (list.applications as { id: string; name: string }[]).find((a) => a.name === CASE)!.id;
  const detail = await call('GET', `/v0/applications/${caseId}`);
  const taskId = (detail.tasks as { id: string; task_key: string }[]).find((x) => x.task_key === 'lmia_portal')!.id;
  await call('PUT', `/v0/portal-credentials/representative/${detail.representation.representative_id}/employer_portal`, {
    username: 'harbourline-rep',
    password: 'kelp-and-cod-7',
  });
  const payload = await call('POST', `/v0/applications/${caseId}/tasks/${taskId}/web-payload`, { confirm_create: true });
  await call('POST', `/v0/applications/${caseId}/receipts/${payload.receipt_id}/web-result`, {
    path: 'app',
    status: 'completed',
    portal_case_number: 'E123456789',
    zirvan: {},
  });
}

let display: Display;
let world: World | undefined;
let run: ProgramRun | undefined;
let scratch: string | undefined;

beforeAll(async () => {
  display = await startDisplay();
});

afterAll(async () => {
  await display?.stop();
});

afterEach(async () => {
  await run?.quit();
  run = undefined;
  await world?.dispose();
  world = undefined;
  if (scratch) rmSync(scratch, { recursive: true, force: true });
  scratch = undefined;
});

test('a demo case is filled through a passcode and a review, and the page PDF lands in the save folder', async () => {
  scratch = mkdtempSync(join(tmpdir(), 'quillet-portal-fill-'));
  const scenario = join(scratch, 'scenario.json');
  const events = join(scratch, 'events.jsonl');
  writeFileSync(
    scenario,
    JSON.stringify({
      event_log: events,
      instances: [
        {
          task: {
            server_identity: { final_state_ref: 'fs1' },
            script: [
              {
                status: 'human_required',
                needs: [{ phase: 'passcode', fact_ref: 'input:otp', label: 'Code' }],
                accept: { 'input:otp': '482913' },
              },
              { status: 'human_required', review: true, readback: READBACK },
              { status: 'completed', page_pdf: true, readback: READBACK },
            ],
          },
        },
      ],
    }),
  );
  world = await createWorld(display, { env: { ZIRVAN_STANDIN_SCENARIO: scenario } });
  const downloads = join(world.userHome, 'Downloads');
  mkdirSync(downloads);
  run = await world.launch();
  const win = new Window(run.session);
  await signIn(win, world.services.demo.email, DEMO_PASSWORD);
  await expectCaseList(win);
  await prepareCase(world.services.demo.email, await programMachineId(run));

  await win.click('link', CASE);
  await win.get('heading', CASE, { level: 1 });
  await win.click('button', 'Review & Generate', { within: `[aria-label="${CASE}"]` });
  await win.click('button', 'Fill portal', { within: CARD, timeoutMs: 15_000 });
  try {
    await win.waitForText('The portal emailed a code. Enter it here.', 30_000);
  } catch (error) {
    const block = await win.session.execute<string>('return document.querySelector(arguments[0])?.innerText ?? ""', BLOCK);
    throw new Error(`the fill did not ask for the code; the card shows:\n${block}\n--- program ---\n${run.output().slice(-2000)}`, {
      cause: error,
    });
  }

  await win.get('button', 'Stop', { within: CARD });
  await fillInBlock(win, 'Code', '482913');
  await win.click('button', 'Continue', { within: BLOCK });

  await win.waitForText('Look over the review page in the browser, then press Done.', 30_000);
  await win.click('button', 'Done', { within: CARD });
  await win.waitForText('Filled up to submission. 2 items checked; all right.', 30_000);

  const saved = await until('the page PDF in the save folder', async () => {
    const pdfs = readdirSync(downloads).filter((name) => name.endsWith('.pdf'));
    return pdfs.length ? pdfs : null;
  });
  expect(saved).toHaveLength(1);
  expect(saved[0]).toMatch(/^Harbourline processing supervisor - Employer portal - \d{4}-\d\d-\d\d \d{4}\.pdf$/);
  expect(readFileSync(join(downloads, saved[0]!)).subarray(0, 5).toString()).toBe('%PDF-');
  await win.waitForText(saved[0]!);

  // The code reached the runtime as the answer of its passcode need; secrets are never logged.
  const log = readFileSync(events, 'utf8');
  expect(log).toContain('"task_resume"');
  expect(log).not.toContain('482913');
  expect(log).not.toContain('kelp-and-cod-7');
});
