// Generating a case's PDF forms in Chromium against the stand-in case engine and PDF form service:
// the saved form read back, a confirmation the form service asks for, a result without its
// checksum, and the continuation page drawn by the interface.
import { execFileSync } from 'node:child_process';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { PDFCheckBox, PDFDocument, PDFDropdown, PDFRadioGroup, PDFTextField } from '@cantoo/pdf-lib';
import { afterEach, describe, expect, test } from 'vitest';
import type { TestBridgeOptions } from './support/test-bridge';
import { appSuite, DEMO_PASSWORD, expectCaseList, signIn, visit } from './support/app-under-test';
import { recordsApi } from './support/records-api';
import { testSaveFolder, type TestSaveFolder } from './support/save-folder';

const suite = appSuite();
const CASE = 'Harbourline processing supervisor';
const FORM_ID = 'lmia-high-wage-application';
let folder: TestSaveFolder | null = null;

afterEach(async () => {
  folder?.remove();
  folder = null;
  suite.app.services.control.clearFaults();
  await control('DELETE', '/morvex/scenarios');
});

async function control(method: string, path: string, body?: unknown) {
  const base = (suite.app.services.urls as { control?: string | null }).control;
  const reply = await fetch(`${base}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!reply.ok) throw new Error(`${method} ${path}: ${reply.status} ${await reply.text()}`);
}

let round = 0;

/** The case's ids, and a new job title, so that each test's payload (and its fill key) is new. */
async function freshCase() {
  const api = await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD);
  const list = (await api.get('/v0/applications')) as { applications: { id: string; name: string | null }[] };
  const caseId = list.applications.find((a) => a.name === CASE)!.id;
  const detail = (await api.get(`/v0/applications/${caseId}`)) as {
    tasks: { id: string; task_key: string; status: string; revision: number }[];
    participants: { participant_id: string; role: string; person_id: string | null }[];
    inputs: { participant_id: string; revision: number }[];
  };
  const revision = detail.inputs.find((i) => i.participant_id === 'application')?.revision ?? 0;
  const jobTitle = `Seafood processing supervisor ${++round}`;
  const patched = await api.send('PATCH', `/v0/applications/${caseId}/inputs`, {
    participant_id: 'application',
    expected_revision: revision,
    set: { job_title: jobTitle },
    unset: [],
  });
  expect(patched.status).toBe(200);
  return { api, caseId, detail, jobTitle };
}

const lastSeq = () => Math.max(0, ...suite.app.services.control.requests().map((r) => r.seq));

async function openFormsStep(options: Pick<TestBridgeOptions, 'rewriteJson'> = {}) {
  folder = testSaveFolder();
  const opened = await suite.open(folder.commands, options);
  await visit(suite.app, opened.page, '/applications');
  await signIn(opened.page, suite.app.services.demo.email, DEMO_PASSWORD);
  await expectCaseList(opened.page);
  await opened.page.getByRole('link', { name: CASE }).click();
  await opened.page.getByRole('heading', { level: 1, name: CASE }).waitFor();
  await opened.page.getByRole('navigation', { name: CASE }).getByRole('button', { name: 'Review & Generate' }).click();
  const panel = opened.page.getByRole('region', { name: 'Generate forms' });
  await panel.waitFor();
  return { ...opened, panel, row: panel.getByRole('listitem', { name: 'LMIA application' }) };
}

function fieldValues(doc: PDFDocument): Record<string, string> {
  const values: Record<string, string> = {};
  for (const field of doc.getForm().getFields()) {
    const name = field.getName();
    if (field instanceof PDFTextField) values[name] = field.getText() ?? '';
    else if (field instanceof PDFDropdown) values[name] = field.getSelected().join(',');
    else if (field instanceof PDFRadioGroup) values[name] = field.getSelected() ?? '';
    else if (field instanceof PDFCheckBox) values[name] = field.isChecked() ? 'yes' : '';
  }
  return values;
}

const fillJobPosts = (since: number) =>
  suite.app.services.control
    .requests({ service: 'morvex', since })
    .filter((r) => r.method === 'POST' && r.path.startsWith('/api/v1/fill-jobs'));

describe('form generation', () => {
  test('generates the form into the save folder, records the fill and marks the task done', async () => {
    const { jobTitle } = await freshCase();
    const { page, row, panel, pageErrors } = await openFormsStep();
    const since = lastSeq();
    await panel.getByText(`Saves to ${folder!.dir}`).waitFor();
    await row.getByRole('button', { name: 'Generate', exact: true }).click();
    await row.getByRole('button', { name: 'Generate again' }).waitFor();

    const files = folder!.files();
    expect(files).toHaveLength(1);
    // Named after the task's participant, else the template's first role: here the employer.
    expect(files[0]).toMatch(/^LMIA application-Harbourline_Seafoods_Ltd_-\d{4}-\d{2}-\d{2}-\d{6}\.pdf$/);
    await row.getByRole('status').filter({ hasText: files[0]! }).waitFor();

    const values = fieldValues(await PDFDocument.load(readFileSync(join(folder!.dir, files[0]!))));
    expect(Object.values(values)).toContain(jobTitle);
    expect(Object.values(values)).toContain('92012');

    const tovane = suite.app.services.control.requests({ service: 'tovane', since });
    expect(tovane.some((r) => r.method === 'POST' && /\/receipts\/[^/]+\/fill-result$/.test(r.path))).toBe(true);
    expect(tovane.some((r) => r.method === 'PATCH' && /\/tasks\/[^/]+$/.test(r.path))).toBe(true);
    await page.getByText('Saved LMIA application').first().waitFor();
    expect(pageErrors).toEqual([]);
  });

  test('a saved form whose task cannot be marked done stays saved, and the failure is said apart', async () => {
    const { api, caseId, detail } = await freshCase();
    const task = detail.tasks.find((t) => t.task_key === 'lmia_application')!;
    if (task.status === 'done') {
      const reopened = await api.send('PATCH', `/v0/applications/${caseId}/tasks/${task.id}`, {
        status: 'open',
        expected_revision: task.revision,
      });
      expect(reopened.status).toBe(200);
    }
    suite.app.services.control.addFault({
      service: 'tovane',
      method: 'PATCH',
      path: `/v0/applications/${caseId}/tasks/${task.id}`,
      status: 409,
      body: { code: 'stale_revision', message: 'The task changed meanwhile.' },
    });
    const { row } = await openFormsStep();
    await row.getByRole('button', { name: /^Generate/ }).click();
    await expect.poll(() => folder!.files().length).toBe(1);
    await row.getByRole('status').filter({ hasText: folder!.files()[0]! }).waitFor();
    await row.getByRole('alert').waitFor();
    await row.getByRole('button', { name: 'Generate again' }).waitFor();
  });

  test('a confirmation the form service asks for is accepted once', async () => {
    await freshCase();
    await control('POST', '/morvex/scenarios', { kind: 'confirm', form_id: FORM_ID });
    const { page, row } = await openFormsStep();
    const since = lastSeq();
    await row.getByRole('button', { name: /^Generate/ }).click();
    const dialog = page.getByRole('alertdialog');
    await dialog.getByText(/check a few items/).waitFor();
    await dialog.getByRole('button', { name: 'Generate anyway' }).click();
    await row.getByRole('button', { name: 'Generate again' }).waitFor();
    await expect.poll(() => folder!.files().length).toBe(1);
    expect(await dialog.count()).toBe(0);

    const posts = fillJobPosts(since);
    expect(posts).toHaveLength(2);
    const confirmed = JSON.parse(posts[1]!.body) as { warning_ack?: { confirmation_handle?: string; decision?: string } };
    expect(confirmed.warning_ack?.decision).toBe('confirm_displayed_warnings');
    expect(confirmed.warning_ack?.confirmation_handle).toBeTruthy();
    const first = JSON.parse(posts[0]!.body) as { idempotency_key: string };
    expect(JSON.parse(posts[1]!.body)).toMatchObject({ idempotency_key: first.idempotency_key });
  });

  test('a result without its SHA-256 header is refused and nothing is written', async () => {
    await freshCase();
    await control('POST', '/morvex/scenarios', { kind: 'no_sha', form_id: FORM_ID });
    const { row } = await openFormsStep();
    await row.getByRole('button', { name: /^Generate/ }).click();
    await row.getByRole('status').filter({ hasText: 'Generation failed. Try again later.' }).waitFor();
    await row.getByText(/sha256_mismatch/).waitFor();
    expect(folder!.files()).toEqual([]);
  });

  test('a form the form service sends back for correction is listed under Still to fix until it is generated', async () => {
    await freshCase();
    await control('POST', '/morvex/scenarios', { kind: 'validation_failed', form_id: FORM_ID });
    const { page, row } = await openFormsStep();
    await row.getByRole('button', { name: /^Generate/ }).click();
    await row.getByRole('status').filter({ hasText: 'Change these before the form can be filled:' }).waitFor();
    const outline = page.getByRole('navigation', { name: CASE });
    await outline.getByRole('button', { name: /items? left ▾/ }).click();
    const entry = page.getByRole('menu', { name: 'Still to fix' }).getByRole('menuitem', { name: /LMIA application/ });
    await entry.waitFor();
    await page.keyboard.press('Escape');

    // The next run succeeds, and its entry goes.
    await row.getByRole('button', { name: /^Generate/ }).click();
    await row.getByText(/\.pdf$/).waitFor({ timeout: 20_000 });
    const left = outline.getByRole('button', { name: /items? left ▾/ });
    if (await left.count()) {
      await left.click();
      await page.getByRole('menu', { name: 'Still to fix' }).waitFor();
      expect(await entry.count()).toBe(0);
      await page.keyboard.press('Escape');
    }
    expect(folder!.files()).toHaveLength(1);
  });

  test('a form with rows that do not fit saves its continuation page beside it', async () => {
    const { api, caseId, detail } = await freshCase();
    const task = detail.tasks.find((t) => t.task_key === 'lmia_application')!;
    const worker = detail.participants.find((p) => p.role === 'worker')!;
    const bundle = (await api.get(`/v0/persons/${worker.person_id}`)) as { fact_rows: { fact_id: string; fact_type: string }[] };
    const rows = bundle.fact_rows.filter((r) => r.fact_type !== 'person_name').slice(0, 2);
    expect(rows.length).toBeGreaterThan(0);
    const notice = {
      kind: 'continuation_rows',
      task_id: task.id,
      form_id: FORM_ID,
      participant_id: worker.participant_id,
      slot: 'history',
      ordinals: rows.map((_r, i) => i + 3),
      fact_ids: rows.map((r) => r.fact_id),
      columns: [{ key: 'note', column: { en: 'Note' }, values: rows.map((_r, i) => `Extra record ${i + 1}`) }],
    };
    const withNotice = (path: string, body: unknown) => {
      if (!path.startsWith(`/v0/applications/${caseId}/`) || !/\/(requirements|check)$/.test(path)) return body;
      const reply = body as { notices?: unknown[] };
      return { ...reply, notices: [...(reply.notices ?? []), notice] };
    };
    const { row } = await openFormsStep({ rewriteJson: ({ path }, body) => withNotice(path, body) });
    const count = rows.length;
    // The rows' kinds of record are named, and each column's answers by their value.
    const kinds =
      count === 1
        ? /1 record \(.+\) does not fit; it goes on a continuation page to attach\./
        : /\d records \(.+\) do not fit; they go on a continuation page to attach\./;
    await row.getByText(kinds).waitFor();
    await row.getByText(count === 1 ? 'Note: Extra record 1' : 'Note: Extra record 1 and Extra record 2').waitFor();
    await row.getByRole('button', { name: /^Generate/ }).click();
    await expect.poll(() => folder!.files().length, { timeout: 15_000 }).toBe(2);
    const [form, continuation] = folder!.files().sort((a, b) => a.length - b.length);
    expect(continuation).toBe(form!.replace(/\.pdf$/, '-continuation.pdf'));

    const pdf = join(folder!.dir, continuation!);
    const text = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
    expect(text).toContain("Applicant's additional page");
    expect(text).toContain('Applicant: Kofi Mensah');
    expect(text).toContain('Extra record 1');
    expect(text).toContain('Page 1/1');
    const png = join(folder!.dir, 'page');
    execFileSync('pdftoppm', ['-png', '-r', '50', '-singlefile', pdf, png]);
    expect(statSync(`${png}.png`).size).toBeGreaterThan(1000);
  });
});
