// The first additional page of a page session: "Generate" on the demo's labour-market case whose
// form cannot take the worker's 300 study records, from the click to the continuation page saved,
// in a fresh page (the PDF writer not yet used there), clicked as soon as the Review & Generate step
// shows the form. The anchor, in the same page right after: the same form generated again, the
// writer already in use. Each file's moment of saving is read in the page, where the click is.
import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { DEMO_PASSWORD, expectCaseList, openApp, signIn, startAppUnderTest, visit, type AppUnderTest } from '../support/app-under-test';
import { recordsApi, type RecordsApi } from '../support/records-api';
import { testSaveFolder } from '../support/save-folder';

const RUNS = Number(process.env.MEASURE_RUNS ?? 7);
const ROWS = 300;
const TARGET_MS = 300;
const CASE = 'Harbourline processing supervisor';
const FORM = 'LMIA application';

let app: AppUnderTest;
let api: RecordsApi;
let caseId = '';
let notice: Record<string, unknown>;

beforeAll(async () => {
  app = await startAppUnderTest();
  api = await recordsApi(app, app.services.demo.email, DEMO_PASSWORD);
  const list = (await api.get('/v0/applications')) as { applications: { id: string; name: string | null }[] };
  caseId = list.applications.find((a) => a.name === CASE)!.id;
  const detail = (await api.get(`/v0/applications/${caseId}`)) as {
    tasks: { id: string; task_key: string }[];
    participants: { participant_id: string; role: string; person_id: string | null }[];
  };
  const task = detail.tasks.find((t) => t.task_key === 'lmia_application')!;
  const worker = detail.participants.find((p) => p.role === 'worker')!;
  const factIds: string[] = [];
  for (let i = 0; i < ROWS; i++) {
    const year = 1990 + (i % 30);
    const added = await api.send<{ fact_id: string }>('POST', `/v0/persons/${worker.person_id}/facts/education`, {
      institution: `School of the long street name number ${i}`,
      valid_from: `${year}-01-01`,
      valid_to: `${year}-06-30`,
    });
    expect(added.status).toBe(201);
    factIds.push(added.body.fact_id);
  }
  // The notice the case engine sends for records a form cannot take, here for all 300.
  notice = {
    kind: 'continuation_rows',
    code: 'continuation_rows',
    task_id: task.id,
    form_id: 'lmia-high-wage-application',
    participant_id: worker.participant_id,
    slot: 'history',
    ordinals: factIds.map((_id, i) => i + 1),
    fact_ids: factIds,
    columns: [{ key: 'note', column: { en: 'Note' }, values: factIds.map((_id, i) => `Extra record ${i + 1}`) }],
  };
}, 300_000);

afterAll(async () => {
  await app?.stop();
});

let round = 0;

/** A new job title, so that each run's payload (and its fill key) is new and the fill is made. */
async function changeTheCase() {
  const detail = (await api.get(`/v0/applications/${caseId}`)) as { inputs: { participant_id: string; revision: number }[] };
  const revision = detail.inputs.find((i) => i.participant_id === 'application')?.revision ?? 0;
  const patched = await api.send('PATCH', `/v0/applications/${caseId}/inputs`, {
    participant_id: 'application',
    expected_revision: revision,
    set: { job_title: `Seafood processing supervisor ${++round}` },
    unset: [],
  });
  expect(patched.status).toBe(200);
}

/** The page's own moment of each saved file, by name. */
function watchSaves(page: Page) {
  return page.addInitScript(() => {
    const w = window as unknown as {
      __QUILLET__?: { invoke(c: string, p?: unknown, o?: { headers?: Record<string, string> }): Promise<unknown> };
      __saved: { name: string; at: number }[];
    };
    w.__saved = [];
    const bridge = w.__QUILLET__!;
    const invoke = bridge.invoke;
    bridge.invoke = async (command, payload, options) => {
      const answer = await invoke(command, payload, options);
      if (command === 'save_download')
        w.__saved.push({ name: decodeURIComponent(options?.headers?.['x-filename'] ?? ''), at: performance.now() });
      return answer;
    };
  });
}

/** Clicks the form's button and answers the times to the form and to its continuation page saved. */
function generate(page: Page, button: RegExp): Promise<{ form: number; continuation: number }> {
  return page.evaluate(
    async ([form, pattern]) => {
      const w = window as unknown as { __saved: { name: string; at: number }[] };
      const row = [...document.querySelectorAll('li')].find((li) => li.getAttribute('aria-label') === form)!;
      const click = [...row.querySelectorAll('button')].find((b) => new RegExp(pattern!).test(b.textContent ?? ''))!;
      const from = w.__saved.length;
      const start = performance.now();
      click.click();
      const saved = await new Promise<{ name: string; at: number }[]>((resolve) => {
        const check = () => (w.__saved.length >= from + 2 ? resolve(w.__saved.slice(from)) : setTimeout(check, 5));
        check();
      });
      const at = (continuation: boolean) => saved.find((s) => s.name.endsWith('-continuation.pdf') === continuation)!.at - start;
      return { form: at(false), continuation: at(true) };
    },
    [FORM, button.source] as const,
  );
}

async function oneRun(): Promise<{ first: { form: number; continuation: number }; again: { form: number; continuation: number } }> {
  await changeTheCase();
  const folder = testSaveFolder();
  const withNotice = ({ path }: { path: string }, body: unknown) => {
    if (!path.startsWith(`/v0/applications/${caseId}/`) || !/\/(requirements|check)$/.test(path)) return body;
    const reply = body as { notices?: unknown[] };
    return { ...reply, notices: [...(reply.notices ?? []), notice] };
  };
  const { context, page } = await openApp(app, folder.commands, { rewriteJson: withNotice });
  try {
    await watchSaves(page);
    await visit(app, page, '/applications');
    await signIn(page, app.services.demo.email, DEMO_PASSWORD);
    await expectCaseList(page);
    await page.getByRole('link', { name: CASE }).click();
    await page.getByRole('heading', { level: 1, name: CASE }).waitFor();
    await page.getByRole('navigation', { name: CASE }).getByRole('button', { name: 'Review & Generate' }).click();
    const row = page.getByRole('region', { name: 'Generate forms' }).getByRole('listitem', { name: FORM });
    await row.getByText(new RegExp(`^${ROWS} records\\b.* do not fit`)).waitFor();
    await row
      .getByRole('button', { name: /^Generate/ })
      .and(page.locator(':enabled'))
      .waitFor();
    const first = await generate(page, /^Generate/);
    await row.getByRole('button', { name: 'Generate again' }).and(page.locator(':enabled')).waitFor();
    const again = await generate(page, /^Generate again/);
    expect(folder.files()).toHaveLength(4);
    return { first, again };
  } finally {
    await context.close();
    folder.remove();
  }
}

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
};

test(`the first additional page of ${ROWS} rows, from the click`, async () => {
  // One run first, unmeasured: the form service's first fill of a form makes its blank.
  await oneRun();
  const runs: Awaited<ReturnType<typeof oneRun>>[] = [];
  for (let i = 0; i < RUNS; i++) runs.push(await oneRun());
  const ms = (values: number[]) => `${median(values).toFixed(0)} ms (${Math.min(...values).toFixed(0)}–${Math.max(...values).toFixed(0)})`;
  const first = runs.map((r) => r.first.continuation);
  const again = runs.map((r) => r.again.continuation);
  const page = (of: 'first' | 'again') => runs.map((r) => r[of].continuation - r[of].form);
  console.log(
    `MEASURE additional page, ${ROWS} rows (median of ${RUNS}): first in the page, click to continuation page saved ${ms(first)}, ` +
      `of which after the form was saved ${ms(page('first'))}; again in the same page ${ms(again)}, of which ${ms(page('again'))}; ` +
      `ratio ${(median(first) / median(again)).toFixed(2)} (target ${TARGET_MS} ms: ${Math.max(...first) <= TARGET_MS ? 'met' : median(first) <= TARGET_MS ? 'met at the median' : 'missed'})`,
  );
}, 600_000);
