// The portal card of the real case page in Chromium, against the stand-in services, with the
// shell's portal commands played from status sequences: the missing portal login stored from the
// card, the confirmation to create the portal application, a code, a review and the saved page
// PDF; an opened case joining its live fill; and a field of the readback opening the editor of the
// record it was filled from.
import { afterEach, expect, test } from 'vitest';
import { axeViolations } from './support/axe';
import { appSuite, DEMO_PASSWORD, expectCaseList, signIn, visit } from './support/app-under-test';
import { portalStub } from './support/portal-stub';
import { recordsApi } from './support/records-api';
import { testSaveFolder, type TestSaveFolder } from './support/save-folder';

const suite = appSuite();
const CASE = 'Harbourline processing supervisor';
let folder: TestSaveFolder | null = null;

afterEach(() => {
  folder?.remove();
  folder = null;
});

async function openPortalCard(commands: Record<string, unknown>) {
  folder = testSaveFolder();
  const opened = await suite.open({ ...folder.commands, ...commands });
  await visit(suite.app, opened.page, '/applications');
  await signIn(opened.page, suite.app.services.demo.email, DEMO_PASSWORD);
  await expectCaseList(opened.page);
  await opened.page.getByRole('link', { name: CASE }).click();
  await opened.page.getByRole('heading', { level: 1, name: CASE }).waitFor();
  await opened.page.getByRole('navigation', { name: CASE }).getByRole('button', { name: 'Review & Generate' }).click();
  const card = opened.page.getByRole('region', { name: 'Portal fill' });
  await card.waitFor();
  return { ...opened, card, block: card.getByTestId('portal-task') };
}

test('a fill of the case: the representative portal login, the creation, a code, the review and the page PDF', async () => {
  const pdfPath = '/tmp/quillet-save/Harbourline.pdf';
  const stub = portalStub(
    [
      { state: 'starting' },
      { state: 'creating' },
      { state: 'filling' },
      { state: 'needs_code', phase: 'passcode', question: null, can_resend: true, retry: false },
      { state: 'filling' },
      {
        state: 'review',
        readback: { status: 'matched', written: 4, compared: 4, mismatches: 0, kept_refs: [], left_refs: [] },
        as_of: '2026-12-26',
        payload_receipt_id: null,
      },
      {
        state: 'done',
        readback: { status: 'matched', written: 4, compared: 4, mismatches: 0, kept_refs: [], left_refs: [] },
        as_of: '2026-12-26',
        payload_receipt_id: null,
        page_pdf: { path: pdfPath, pages: 2 },
      },
    ],
    { 3: 'code', 5: 'finish' },
  );
  const { page, block, pageErrors } = await openPortalCard(stub.commands);

  await block.getByRole('button', { name: 'Fill portal' }).click();
  // The case logs in with the representative's account and lacks only its login: the card asks
  // for it and goes on by itself.
  await block.getByText('Save the portal login of the representative once; it is not asked again.').waitFor();
  await block.getByLabel('Portal username').fill('harbourline-hr');
  await block.getByLabel('Portal password').fill('kelp-and-cod-7');
  await block.getByRole('button', { name: 'Save & continue' }).click();

  await block.getByText(/This case has no Employer portal case number yet\./).waitFor();
  await block.getByRole('button', { name: 'Create and fill' }).click();

  await block.getByText('The portal emailed a code. Enter it here.').waitFor();
  expect(stub.starts).toHaveLength(1);
  const [start] = stub.starts;
  expect(start!.taskId).toMatch(/\S/);
  expect(start!.tokens.tovane).toMatch(/\S/);
  expect(start!.tokens.zirvan).toMatch(/\S/);
  expect(start!.options).toEqual({
    show_browser: true,
    page_pdf: expect.stringMatching(/^Harbourline processing supervisor - Employer portal - \d{4}-\d\d-\d\d \d{4}\.pdf$/),
    create: 'confirmed',
  });
  await block.getByRole('button', { name: 'Stop' }).waitFor();
  expect(await axeViolations(page)).toEqual([]);
  await block.getByLabel('Code').fill('482913');
  await block.getByRole('button', { name: 'Continue' }).click();

  await block
    .getByText('Filled up to submission; 4 items checked, all saved right. Look over the review page in the browser, then press Done.')
    .waitFor();
  await block.getByText(/^Dates in the portal: /).waitFor();
  await block.getByRole('button', { name: 'Done' }).click();
  await block.getByText('Filled up to submission. 4 items checked; all right.').waitFor();
  await block.getByText('Harbourline.pdf').waitFor();
  expect(stub.answers).toEqual([{ kind: 'code', value: '482913' }, { kind: 'finish' }]);

  // The login went to the stand-in case service, stored for the representative.
  const api = await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD);
  const list = (await api.get('/v0/applications')) as { applications: { id: string; name: string | null }[] };
  const caseId = list.applications.find((a) => a.name === CASE)!.id;
  expect(start!.applicationId).toBe(caseId);
  const detail = (await api.get(`/v0/applications/${caseId}`)) as { representation: { representative_id: string } };
  const representativeId = detail.representation.representative_id;
  expect(await api.get(`/v0/portal-credentials/representative/${representativeId}/employer_portal`)).toMatchObject({ configured: true });
  expect(pageErrors).toEqual([]);
  await page.close();
});

test('an opened case joins its live fill, and Stop ends it', async () => {
  const stub = portalStub([{ state: 'filling' }, { state: 'cancelled' }], { 0: 'cancel' }, 'feedfacefeedface');
  const api = await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD);
  const list = (await api.get('/v0/applications')) as { applications: { id: string; name: string | null }[] };
  const caseId = list.applications.find((a) => a.name === CASE)!.id;
  const detail = (await api.get(`/v0/applications/${caseId}`)) as { tasks: { id: string; task_key: string }[] };
  const portalTask = detail.tasks.find((x) => x.task_key === 'lmia_portal')!;
  stub.active.set(caseId, [[portalTask.id, 'feedfacefeedface']]);

  const { block } = await openPortalCard(stub.commands);
  await block.getByText('Filling the portal. Keep Quillet open…').waitFor();
  await block.getByRole('button', { name: 'Stop' }).click();
  await block.getByRole('button', { name: 'Fill portal' }).waitFor();
  expect(stub.answers).toEqual([{ kind: 'cancel' }]);
  expect(stub.starts).toEqual([]);
});

test('a fill that stopped at one of the portal’s forms names that form, the next step and the support code', async () => {
  const stub = portalStub(
    [
      { state: 'filling' },
      {
        state: 'failed',
        reason: 'fill_failed',
        stage: 'portal',
        code: 'step_failed',
        form: 'emp5626',
        support_ref: 'ZR-4471',
        create: false,
        trace: { ended: 'failed', task_ref: 'zt-1', run_ref: null },
      },
    ],
    {},
    'aaaabbbbccccdddd',
  );
  const api = await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD);
  const list = (await api.get('/v0/applications')) as { applications: { id: string; name: string | null }[] };
  const caseId = list.applications.find((a) => a.name === CASE)!.id;
  const detail = (await api.get(`/v0/applications/${caseId}`)) as { tasks: { id: string; task_key: string }[] };
  stub.active.set(caseId, [[detail.tasks.find((x) => x.task_key === 'lmia_portal')!.id, 'aaaabbbbccccdddd']]);

  const { page, block } = await openPortalCard(stub.commands);
  await block
    .getByText('The fill stopped on EMP 5626 Application for a labour market impact assessment: a page could not be completed.')
    .waitFor();
  await block.getByText('Open that page in the portal and check it, then press Try again. What was already saved stays saved.').waitFor();
  await block.getByText('If it keeps failing, send us this support code: ZR-4471.').waitFor();
  expect(await axeViolations(page)).toEqual([]);
  await block.getByRole('button', { name: 'Try again' }).waitFor();
  await block.getByTestId('report-button').waitFor();
});

test('a field of the readback opens the editor of the record it was filled from, and closing it leaves the page as it was', async () => {
  const api = await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD);
  const list = (await api.get('/v0/applications')) as { applications: { id: string; name: string | null }[] };
  const caseId = list.applications.find((a) => a.name === CASE)!.id;
  const detail = (await api.get(`/v0/applications/${caseId}`)) as {
    tasks: { id: string; task_key: string }[];
    representation: { representative_id: string };
  };
  const taskId = detail.tasks.find((x) => x.task_key === 'lmia_portal')!.id;
  // The payload the run would have filled the portal with: the stand-in issues it once the
  // representative's portal login is stored.
  const login = await api.send('PUT', `/v0/portal-credentials/representative/${detail.representation.representative_id}/employer_portal`, {
    username: 'harbourline-hr',
    password: 'kelp-and-cod-7',
  });
  expect(login.status).toBe(200);
  const payload = await api.send<{ receipt_id: string }>('POST', `/v0/applications/${caseId}/tasks/${taskId}/web-payload`, {
    confirm_create: true,
  });
  expect(payload.status).toBe(200);
  const receipt = (await api.get(`/v0/applications/${caseId}/receipts/${payload.body.receipt_id}`)) as {
    field_sources: Record<string, { field_id: string; fact_type: string; employer_id: string | null }>;
  };
  const [legalNameRef, source] = Object.entries(receipt.field_sources).find(([, s]) => s.field_id === 'employer.legal_name')!;
  expect(source).toMatchObject({ fact_type: 'employer_profile', employer_id: expect.stringMatching(/\S/) });

  const stub = portalStub(
    [
      { state: 'filling' },
      {
        state: 'mismatch',
        readback: { status: 'mismatch', written: 4, compared: 4, mismatches: 1, kept_refs: [], left_refs: [] },
        mismatch_refs: [legalNameRef],
        payload_receipt_id: payload.body.receipt_id,
        as_of: '2026-12-26',
      },
    ],
    {},
    'cafebabecafebabe',
  );
  stub.active.set(caseId, [[taskId, 'cafebabecafebabe']]);
  const { page, block, pageErrors } = await openPortalCard(stub.commands);
  await block.getByText('Filled up to submission, but 1 item was not saved right. Sign in to the portal and correct it.').waitFor();
  const field = block.getByTestId('portal-field-list').getByRole('button', { name: /^Harbourline Seafoods Ltd\. · / });
  const address = page.url();
  await field.click();

  const sheet = page.getByRole('dialog', { name: /^Harbourline Seafoods Ltd\. · Company profile/ });
  await sheet.waitFor();
  expect(await sheet.getByLabel('Legal name').inputValue()).toBe('Harbourline Seafoods Ltd.');
  expect(await axeViolations(page)).toEqual([]);
  await sheet.getByRole('button', { name: 'Cancel' }).click();
  await sheet.waitFor({ state: 'detached' });

  // Back on the portal card of the review step, focus on the field that opened the editor.
  expect(page.url()).toBe(address);
  await block.getByText('Filled up to submission, but 1 item was not saved right. Sign in to the portal and correct it.').waitFor();
  expect(await field.evaluate((el) => el === document.activeElement)).toBe(true);
  expect(pageErrors).toEqual([]);
  await page.close();
});
