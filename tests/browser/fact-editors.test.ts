// Fact editors in Chromium against the stand-in: a row changed behind the page's back becomes a
// conflict to settle, a second current address asks until when the first applied and saves both
// in order, and a refused save stays on screen until it is retried.
import { expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { appSuite, DEMO_PASSWORD, expectCaseList, signIn, visit } from './support/app-under-test';
import { recordsApi, type RecordsApi } from './support/records-api';

const suite = appSuite();

interface Row {
  fact_id: string;
  fact_type: string;
  revision: number;
  fields: Record<string, unknown>;
}

async function openPerson(familyName: string, givenName: string): Promise<{ page: Page; api: RecordsApi; personId: string }> {
  const opened = await suite.open();
  await visit(suite.app, opened.page, '/login');
  await signIn(opened.page, suite.app.services.demo.email, DEMO_PASSWORD);
  await expectCaseList(opened.page);
  const api = await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD);
  const list = await api.get<{ persons: { person_id: string; family_name: string; given_name: string }[] }>(`/v0/persons?q=${familyName}`);
  const personId = list.persons.find((p) => p.family_name === familyName && p.given_name === givenName)!.person_id;
  await visit(suite.app, opened.page, `/persons/${personId}`);
  await opened.page.getByRole('heading', { level: 1, name: `${givenName} ${familyName}` }).waitFor();
  return { page: opened.page, api, personId };
}

const rowsOf = async (api: RecordsApi, personId: string, type: string) =>
  (await api.get<{ fact_rows: Row[] }>(`/v0/persons/${personId}`)).fact_rows.filter((r) => r.fact_type === type);

const tovaneWrites = (since: number) => suite.app.services.control.requests({ service: 'tovane', since }).filter((r) => r.method !== 'GET');
const lastSeq = () => Math.max(0, ...suite.app.services.control.requests({ service: 'tovane' }).map((r) => r.seq));

test('a field changed both here and elsewhere asks which to keep and sends nothing until chosen', async () => {
  const { page, api, personId } = await openPerson('Okafor', 'Renee');
  const card = page.getByRole('region', { name: 'Date of birth', exact: true });
  const born = card.getByRole('textbox', { name: 'Date of birth' });
  await born.waitFor();

  const [row] = await rowsOf(api, personId, 'birth_date');
  const behind = await api.send('PUT', `/v0/persons/${personId}/facts/birth_date/${row!.fact_id}`, {
    born_on: '1984-06-03',
    expected_revision: row!.revision,
  });
  expect(behind.status).toBe(200);

  await born.fill('19840604');
  await born.press('Tab');
  const panel = card.getByTestId('conflict-panel');
  await panel.getByText('This record was also changed elsewhere while open here. Choose which value to keep, then save.').waitFor();
  const since = lastSeq();
  await page.waitForTimeout(1200);
  expect(tovaneWrites(since)).toHaveLength(0);

  await panel.getByRole('button', { name: 'Use the other one: 1984-06-03' }).click();
  await card.getByText('Saved').waitFor();
  const [after] = await rowsOf(api, personId, 'birth_date');
  expect(after!.fields.born_on).toBe('1984-06-03');
  expect(after!.revision).toBe(row!.revision + 2);
  expect(await born.inputValue()).toBe('1984-06-03');
});

test('a second current home address asks until when the first applied, then writes both in order', async () => {
  const { page, api, personId } = await openPerson('Zhang', 'Wei');
  const [earlier] = await rowsOf(api, personId, 'residence');
  await page.getByRole('button', { name: 'Add: Address' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Street name').fill('Main Street');
  await dialog.getByLabel('City or town').fill('Vancouver');
  await dialog.getByRole('button', { name: /More details/ }).click();
  await dialog.getByRole('textbox', { name: 'From' }).fill('20240501');
  const since = lastSeq();
  await dialog.getByRole('button', { name: 'Save', exact: true }).click();

  const prompt = dialog.getByTestId('address-still-current');
  await prompt.getByText('"88 Renmin South Road, Chengdu, Sichuan, China" is still the current address. Lived there until when?').waitFor();
  await prompt.getByRole('button', { name: 'Day before the new address (2024-04-30)' }).click();
  await expect.poll(() => dialog.count()).toBe(0);

  const writes = tovaneWrites(since).map((r) => `${r.method} ${r.path.split('?')[0]}`);
  expect(writes).toEqual([
    `POST /v0/persons/${personId}/facts/residence`,
    `PUT /v0/persons/${personId}/facts/residence/${earlier!.fact_id}`,
    `POST /v0/persons/${personId}/facts/residence`,
  ]);
  const rows = await rowsOf(api, personId, 'residence');
  expect(rows.find((r) => r.fact_id === earlier!.fact_id)!.fields.valid_to).toBe('2024-04-30');
  expect(rows.map((r) => r.fields.street_name)).toContain('Main Street');
});

test('a refused save stays shown, keeps what was typed, and is saved when retried', async () => {
  const { page, api, personId } = await openPerson('Mensah', 'Kofi');
  suite.app.services.control.addFault({
    service: 'tovane',
    method: 'PUT',
    path: `/v0/persons/${personId}/facts/birth_date/*`,
    status: 503,
    body: { error: { code: 'unavailable', message: 'down for a moment' } },
  });
  const card = page.getByRole('region', { name: 'Date of birth', exact: true });
  const born = card.getByRole('textbox', { name: 'Date of birth' });
  await born.fill('19860531');
  await born.press('Tab');
  await card.getByRole('alert').getByText("Couldn't save.").waitFor();
  await card.getByRole('button', { name: 'Report to Kelbo' }).waitFor();
  expect(await born.inputValue()).toBe('1986-05-31');
  expect((await rowsOf(api, personId, 'birth_date'))[0]!.fields.born_on).toBe('1986-05-30');

  await born.press('Enter');
  await card.getByText('Saved').waitFor();
  expect((await rowsOf(api, personId, 'birth_date'))[0]!.fields.born_on).toBe('1986-05-31');
});
