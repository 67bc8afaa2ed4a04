// A participant's facts on the case page in Chromium against the stand-in services: a fact edited
// in place, a gap in the work history filled from the to-do list, and the answers a change of
// representative clears.
import { expect, test } from 'vitest';
import { appSuite, DEMO_PASSWORD, visit } from './support/app-under-test';
import { stepTo } from './support/case-steps';
import { recordsApi, type RecordsApi } from './support/records-api';

const suite = appSuite();

async function openCase(templateId: string) {
  const api = await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD);
  const { applications } = await api.get<{ applications: { id: string; template_id: string }[] }>('/v0/applications');
  const caseId = applications.find((a) => a.template_id === templateId)!.id;
  const detail = await api.get(`/v0/applications/${caseId}`);
  const { page, pageErrors } = await suite.openSignedIn();
  return { api, caseId, detail, page, pageErrors };
}

const rowsOf = async (api: RecordsApi, personId: string, type: string) =>
  ((await api.get(`/v0/persons/${personId}`)).fact_rows as { fact_type: string; fields: Record<string, unknown> }[]).filter(
    (r) => r.fact_type === type,
  );

test('a fact card opens as an editor in place and saves to the record', async () => {
  const { api, caseId, detail, page, pageErrors } = await openCase('pr_economic');
  const applicant = detail.participants.find((p: { role: string }) => p.role === 'applicant');
  await visit(suite.app, page, `/applications/${caseId}`);
  await page.getByText(/% ready/).waitFor();

  const card = await stepTo(page, 'section[aria-label="Name"]');
  await card.getByText('Ana Lucia Moreno').waitFor();
  await card.getByRole('button', { name: 'Edit' }).click();
  const given = card.locator('[data-testid="inline-fact-editor"] input[name="given_name"]');
  await given.fill('Ana Luisa');
  await card.getByText('Saved').waitFor();
  await expect.poll(async () => (await rowsOf(api, applicant.person_id, 'name'))[0]?.fields.given_name).toBe('Ana Luisa');
  // Closed again, the card shows the new value the case reads.
  await card.getByRole('button', { name: 'Close' }).click();
  await page.locator('section[aria-label="Name"]').getByText('Ana Luisa Moreno').waitFor();
  expect(pageErrors).toEqual([]);
});

test('a gap in the work history is filled from the to-do list', async () => {
  const { api, caseId, detail, page, pageErrors } = await openCase('tr_visitor_visa');
  const applicant = detail.participants.find((p: { role: string }) => p.role === 'applicant');
  // An earlier job that ended years before the current one began.
  const earlier = await api.send('POST', `/v0/persons/${applicant.person_id}/facts/employment`, {
    employer_name: 'Sichuan Survey Bureau',
    occupation: 'Surveyor',
    valid_from: '2005-01-01',
    valid_to: '2008-12-31',
  });
  expect(earlier.status).toBe(201);

  await visit(suite.app, page, `/applications/${caseId}?step=review`);
  const todo = page.locator('[data-testid="case-todo"]');
  const gap = todo.locator('li', { hasText: '2009-01-01 – 2012-06-30' });
  await gap.getByRole('button', { name: '+ Fill gap' }).click();

  // The history's own gap row opened a new row with the gap's dates.
  const ledger = page.locator('[data-testid="history-ledger"]');
  const draft = ledger.locator('tr[data-row-key^="__inline_draft_"]');
  await draft.waitFor();
  await draft.getByRole('textbox', { name: 'Job title' }).fill('Research assistant');
  await draft.getByRole('textbox', { name: 'Company / Employer' }).fill('Chengdu University');
  await expect
    .poll(async () => (await rowsOf(api, applicant.person_id, 'employment')).find((r) => r.fields.valid_from === '2009-01-01')?.fields)
    .toMatchObject({ valid_to: '2012-06-30', occupation: 'Research assistant', employer_name: 'Chengdu University' });
  expect(pageErrors).toEqual([]);
});

test('changing the representative reports the answers it cleared', async () => {
  const { api, caseId, detail, page, pageErrors } = await openCase('pr_economic');
  const answered = await api.send('PATCH', `/v0/applications/${caseId}/inputs`, {
    participant_id: 'application',
    expected_revision: detail.inputs.find((i: { participant_id: string }) => i.participant_id === 'application')?.revision ?? 0,
    set: { rep_fee_agreement: 'yes' },
  });
  expect(answered.status).toBe(200);
  await visit(suite.app, page, `/applications/${caseId}`);
  await page.getByText(/% ready/).waitFor();

  await page.getByRole('combobox', { name: 'Representative' }).selectOption('');
  await page
    .getByText('The choice changed, so these answers were cleared. Answer them again: Signed a fee agreement with the representative?')
    .waitFor();
  const inputs = (await api.get(`/v0/applications/${caseId}`)).inputs.find(
    (i: { participant_id: string }) => i.participant_id === 'application',
  );
  expect(inputs.values).not.toHaveProperty('rep_fee_agreement');
  // "New representative…" adds one in place instead of choosing.
  await page.getByRole('combobox', { name: 'Representative' }).selectOption({ label: 'New representative…' });
  await page.getByRole('combobox', { name: 'Add a representative' }).or(page.getByLabel('Add a representative')).first().waitFor();
  expect(pageErrors).toEqual([]);
});

test('a row deleted elsewhere keeps what is typed, and saves it as a new row', async () => {
  const { api, caseId, detail, page, pageErrors } = await openCase('pr_economic');
  const applicant = detail.participants.find((p: { role: string }) => p.role === 'applicant');
  await visit(suite.app, page, `/applications/${caseId}`);
  await page.getByText(/% ready/).waitFor();
  const found = await stepTo(page, 'section[data-field-name]:has-text("G01234567")');
  const card = page.locator(`section[data-field-name="${await found.getAttribute('data-field-name')}"]`);
  await card.getByRole('button', { name: 'Edit' }).click();
  const number = card.locator('[data-testid="inline-fact-editor"] input[name="number"]');
  await number.waitFor();

  // Behind the page's back, the row goes.
  const person = await api.get<{ fact_rows: { fact_type: string; fact_id: string; revision: number }[] }>(
    `/v0/persons/${applicant.person_id}`,
  );
  const row = person.fact_rows.find((r) => r.fact_type === 'travel_document')!;
  const removed = await api.send(
    'DELETE',
    `/v0/persons/${applicant.person_id}/facts/travel_document/${row.fact_id}?expected_revision=${row.revision}`,
  );
  expect(removed.status).toBeLessThan(300);

  await number.fill('G07654321');
  await card
    .getByText("This record was deleted elsewhere while open here, so it can't be saved. Copy what you need before closing.")
    .waitFor();
  expect(await number.inputValue()).toBe('G07654321');
  await card.getByRole('button', { name: 'Save as a new record' }).click();
  await expect
    .poll(async () => (await rowsOf(api, applicant.person_id, 'travel_document')).map((r) => r.fields.number))
    .toEqual(['G07654321']);
  expect(pageErrors).toEqual([]);
});
