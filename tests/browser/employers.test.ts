// The employers list and an employer's page in Chromium against the stand-in records service:
// a new employer gets a fact typed into its page, and one used by a case is not deleted.
import { expect, test } from 'vitest';
import { appSuite, DEMO_PASSWORD, visit } from './support/app-under-test';
import { recordsApi } from './support/records-api';

const suite = appSuite();

async function signedIn() {
  const { page } = await suite.openSignedIn();
  return { page, api: await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD) };
}

test('an employer created from the list opens its page, where a fact is saved', async () => {
  const { page, api } = await signedIn();
  await visit(suite.app, page, '/employers');
  await page.getByRole('heading', { level: 1, name: 'Employers' }).waitFor();
  await page.getByRole('link', { name: 'Harbourline Seafoods Ltd.' }).waitFor();
  await page.getByRole('button', { name: 'New employer' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Legal business name').first().fill('Cobalt Ridge Mining Inc.');
  await dialog.getByRole('button', { name: 'Create' }).click();
  await page.getByRole('heading', { level: 1, name: 'Cobalt Ridge Mining Inc.' }).waitFor();
  const id = decodeURIComponent(new URL(page.url()).hash.split('/')[2]!);

  const profile = page.locator('[id="fact-type/employer_profile"]');
  await profile.getByRole('button', { name: /^More details/ }).click();
  await profile.getByLabel('Operating name', { exact: true }).fill('Cobalt Ridge');
  await profile.getByLabel('Operating name', { exact: true }).press('Enter');
  await profile.getByText('Saved').waitFor();
  const bundle = await api.get<{ fact_rows: { fact_type: string; fields: Record<string, unknown> }[] }>(`/v0/employers/${id}`);
  expect(bundle.fact_rows.find((r) => r.fact_type === 'employer_profile')?.fields.operating_name).toBe('Cobalt Ridge');
});

test('deleting an employer used by a case names the case and keeps the employer', async () => {
  const { page, api } = await signedIn();
  const list = await api.get<{ employers: { employer_id: string; legal_name: string }[] }>('/v0/employers?q=Harbourline');
  const harbour = list.employers[0]!.employer_id;
  await visit(suite.app, page, `/employers/${harbour}`);
  await page.getByRole('heading', { level: 1, name: 'Harbourline Seafoods Ltd.' }).waitFor();
  await page.getByRole('button', { name: 'Delete employer' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
  const refusal = page.getByRole('dialog', { name: 'Still in use' });
  await refusal.getByRole('link', { name: 'Harbourline processing supervisor' }).waitFor();
  expect((await api.send('GET', `/v0/employers/${harbour}`)).status).toBe(200);
});

test('an AI import opened from an employer page saves what it reads into that employer', async () => {
  const { page, api } = await signedIn();
  const created = await api.send<{ employer_id: string }>('POST', '/v0/employers', { legal_name: 'Fraser Valley Greenhouses Ltd.' });
  expect(created.status).toBe(201);
  const id = created.body.employer_id;
  await visit(suite.app, page, `/employers/${id}`);
  await page.getByRole('heading', { level: 1, name: 'Fraser Valley Greenhouses Ltd.' }).waitFor();
  await page.getByRole('main').getByRole('button', { name: 'Import', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'AI import' });
  await dialog.getByText('Importing to: employer · Fraser Valley Greenhouses Ltd.').waitFor();
  await dialog.getByRole('textbox', { name: 'Text' }).fill('Legal name: Fraser Valley Greenhouses Ltd.\nEmployees: 37');
  await dialog.getByRole('button', { name: 'Import', exact: true }).click();
  await dialog.getByTestId('ai-import-result').waitFor();
  await dialog.getByText('Saved to: employer · Fraser Valley Greenhouses Ltd.').waitFor();
  await dialog.getByRole('button', { name: 'Close' }).first().click();
  const bundle = await api.get<{ fact_rows: { fact_type: string; fields: Record<string, unknown>; source?: string }[] }>(
    `/v0/employers/${id}`,
  );
  const profile = bundle.fact_rows.find((r) => r.fact_type === 'employer_profile');
  expect(profile?.fields.employee_count).toBe(37);
});
