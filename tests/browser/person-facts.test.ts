// A person's page in Chromium against the stand-in records service: facts typed into their cards
// or a sheet are saved and shown, and a portal login is stored with its password sent once.
import { expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { appSuite, DEMO_PASSWORD, expectCaseList, signIn, visit } from './support/app-under-test';
import { recordsApi, type RecordsApi } from './support/records-api';

const suite = appSuite();

async function openPerson(familyName: string): Promise<{ page: Page; api: RecordsApi; personId: string }> {
  const opened = await suite.open();
  await visit(suite.app, opened.page, '/login');
  await signIn(opened.page, suite.app.services.demo.email, DEMO_PASSWORD);
  await expectCaseList(opened.page);
  const api = await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD);
  const list = await api.get<{ persons: { person_id: string; family_name: string }[] }>(`/v0/persons?q=${familyName}`);
  const personId = list.persons.find((p) => p.family_name === familyName)!.person_id;
  await visit(suite.app, opened.page, `/persons/${personId}`);
  return { page: opened.page, api, personId };
}

test('a fact typed into its card saves itself, and a second one is added through the sheet', async () => {
  const { page, api, personId } = await openPerson('Okafor');
  await page.getByRole('heading', { level: 1, name: 'Renee Okafor' }).waitFor();

  const cards = page.getByRole('region', { name: 'Other name', exact: true });
  await cards.getByLabel('Family name').fill('Okafor-Bello');
  await cards.getByLabel('Family name').press('Enter');
  await cards.getByText('Saved').waitFor();

  await page.getByRole('button', { name: 'Add: Other name' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('heading', { name: 'Renee Okafor · Other name' }).waitFor();
  // Saving an empty form asks for one of the names and sends nothing.
  await dialog.getByRole('button', { name: 'Save', exact: true }).click();
  await dialog.getByText('Fill in one of: Family name, Given names.').waitFor();
  await dialog.getByLabel('Given names').fill('Renée');
  await dialog.getByRole('button', { name: 'Save', exact: true }).click();
  await expect.poll(() => dialog.count()).toBe(0);
  await expect.poll(() => cards.count()).toBe(2);

  const bundle = await api.get<{ fact_rows: { fact_type: string; fields: Record<string, unknown> }[] }>(`/v0/persons/${personId}`);
  const alias = bundle.fact_rows.filter((r) => r.fact_type === 'alias');
  expect(alias.map((r) => [r.fields.family_name, r.fields.given_name])).toEqual([
    ['Okafor-Bello', null],
    [null, 'Renée'],
  ]);
});

test('a stored date is corrected through the keyboard-typed date input', async () => {
  const { page, api, personId } = await openPerson('Okafor');
  const card = page.getByRole('region', { name: 'Date of birth', exact: true });
  const input = card.getByRole('textbox', { name: 'Date of birth' });
  await input.fill('');
  await input.pressSequentially('19880305');
  expect(await input.inputValue()).toBe('1988-03-05');
  await input.press('Tab');
  await card.getByText('Saved').waitFor();
  const bundle = await api.get<{ fact_rows: { fact_type: string; fields: Record<string, unknown> }[] }>(`/v0/persons/${personId}`);
  expect(bundle.fact_rows.find((r) => r.fact_type === 'birth_date')?.fields.born_on).toBe('1988-03-05');
});

test('a portal login is stored once and its inputs are emptied', async () => {
  const { page, personId } = await openPerson('Mensah');
  const since = Math.max(0, ...suite.app.services.control.requests({ service: 'tovane' }).map((r) => r.seq));
  const portals = page.getByRole('region', { name: 'Portal accounts' });
  const first = portals.locator('form').first();
  await first.getByLabel('Portal username').fill('kofi.m');
  await first.getByLabel('Portal password').fill('pw-Once-9');
  await first.getByRole('button', { name: 'Save' }).click();
  await page.getByText('Portal login saved').waitFor();
  await portals.getByTestId('portal-login-stored').first().waitFor();

  const puts = suite.app.services.control
    .requests({ service: 'tovane', since })
    .filter((r) => r.method === 'PUT' && r.path.startsWith(`/v0/portal-credentials/person/${personId}/`));
  expect(puts).toHaveLength(1);
  expect(JSON.parse(puts[0]!.body)).toEqual({ username: 'kofi.m', password: 'pw-Once-9' });
  // Nothing of the password is left in the page.
  expect(await page.content()).not.toContain('pw-Once-9');
});
