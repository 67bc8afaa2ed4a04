// A person's history tables, "none" switches and family in Chromium against the stand-in records
// service: a history row typed into its table is saved as a fact, a switch declares none and takes
// it back, a quick family row interrupted by a failed step resumes there without creating the
// person again, a child entered quickly is linked to its other parent and its siblings, and links
// recorded on other people are shown from this side and changed on their page.
import { expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { appSuite, DEMO_PASSWORD, expectCaseList, signIn, visit } from './support/app-under-test';
import { recordsApi, type RecordsApi } from './support/records-api';

const suite = appSuite();

interface Bundle {
  fact_rows: { fact_id: string; fact_type: string; revision: number; fields: Record<string, unknown> }[];
  relationships: { id: string; other_person_id: string; inverse: boolean; kind: { value: string }; from_date: { value: string | null } }[];
}

async function openNewPerson(
  familyName: string,
  givenName: string,
  facts: [string, Record<string, unknown>][] = [],
): Promise<{ page: Page; api: RecordsApi; personId: string }> {
  const opened = await suite.open();
  await visit(suite.app, opened.page, '/login');
  await signIn(opened.page, suite.app.services.demo.email, DEMO_PASSWORD);
  await expectCaseList(opened.page);
  const api = await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD);
  const made = await api.send<{ person_id: string }>('POST', '/v0/persons', { family_name: familyName, given_name: givenName });
  expect(made.status).toBe(201);
  for (const [type, values] of facts) {
    expect((await api.send('POST', `/v0/persons/${made.body.person_id}/facts/${type}`, values)).status).toBe(201);
  }
  await visit(suite.app, opened.page, `/persons/${made.body.person_id}`);
  await opened.page.getByRole('heading', { level: 1, name: `${givenName} ${familyName}` }).waitFor();
  return { page: opened.page, api, personId: made.body.person_id };
}

const lastSeq = () => Math.max(0, ...suite.app.services.control.requests({ service: 'tovane' }).map((r) => r.seq));
const requestsSince = (since: number, method: string, path: string) =>
  suite.app.services.control.requests({ service: 'tovane', since }).filter((r) => r.method === method && r.path === path);

test('an employment row typed into its table is added once and corrected afterwards', async () => {
  const { page, api, personId } = await openNewPerson('Harrow', 'Ines');
  const table = page.getByRole('region', { name: 'Employment', exact: true });
  await table.getByRole('button', { name: '+ Add row' }).click();
  const since = lastSeq();
  await table.getByRole('textbox', { name: 'Occupation' }).fill('Welder');
  await table.getByRole('textbox', { name: 'From' }).pressSequentially('20190401');
  await table.getByRole('textbox', { name: 'From' }).press('Tab');
  await expect
    .poll(async () => (await api.get<Bundle>(`/v0/persons/${personId}`)).fact_rows.filter((r) => r.fact_type === 'employment').length)
    .toBe(1);
  const row = (await api.get<Bundle>(`/v0/persons/${personId}`)).fact_rows.find((r) => r.fact_type === 'employment')!;
  // The typed row gives way to the saved fact once the person is read again.
  const saved = table.locator(`tr[data-row-key="${row.fact_id}"]`);
  await saved.getByText('Saved').waitFor();
  await saved.getByRole('textbox', { name: 'Occupation' }).fill('Senior welder');
  await expect
    .poll(async () => (await api.get<Bundle>(`/v0/persons/${personId}`)).fact_rows.find((r) => r.fact_type === 'employment')?.fields)
    .toMatchObject({ occupation: 'Senior welder', valid_from: '2019-04-01' });
  // One add, then corrections of that fact: never a second add.
  expect(requestsSince(since, 'POST', `/v0/persons/${personId}/facts/employment`)).toHaveLength(1);
  expect(requestsSince(since, 'PUT', `/v0/persons/${personId}/facts/employment/${row.fact_id}`).length).toBeGreaterThanOrEqual(1);
});

test('a "none" switch declares none and takes it back; a contradicted one is not offered', async () => {
  const { page, api, personId } = await openNewPerson('Calloway', 'Dara', [['alias', { family_name: 'Callow' }]]);
  const noEmployment = page.getByRole('switch', { name: 'No employment' });
  await noEmployment.click();
  await expect.poll(() => noEmployment.getAttribute('aria-checked')).toBe('true');
  const declared = async () =>
    (await api.get<Bundle>(`/v0/persons/${personId}`)).fact_rows.filter((r) => r.fact_type === 'fact_absence').map((r) => r.fields.kind);
  expect(await declared()).toEqual(['employment']);
  await noEmployment.click();
  await expect.poll(() => noEmployment.getAttribute('aria-checked')).toBe('false');
  expect(await declared()).toEqual([]);
  // An alias is on file, so "No other names" would contradict it.
  expect(await page.getByRole('switch', { name: 'No other names' }).count()).toBe(0);
});

test('a quick family row stopped by a failed step resumes there, with the spouse linked from the marriage date', async () => {
  const { page, api, personId } = await openNewPerson('Varga', 'Tomas', [
    ['marital_status', { status: 'married', valid_from: '2012-06-09' }],
  ]);
  const entry = page.getByRole('region', { name: 'Quick family entry' });
  await entry.getByText('One family member per row. Enter saves and starts the next. Other details go on their own page.').waitFor();
  const row = entry.getByRole('group', { name: 'Quick family entry 1' });
  await row.getByLabel('Family name').fill('Varga');
  await row.getByLabel('Given name').fill('Eszter');
  await row.getByText("Still to fill: Eszter Varga is Tomas Varga's …").waitFor();
  await row.getByLabel("Eszter Varga is Tomas Varga's …").selectOption('spouse');

  // The link on Tomas fails once: the person exists, nothing else was sent.
  suite.app.services.control.addFault({
    service: 'tovane',
    method: 'POST',
    path: `/v0/persons/${personId}/facts/relationship`,
    status: 503,
    body: { error: { code: 'unavailable', message: 'Try again.' } },
  });
  const since = lastSeq();
  await row.getByLabel('Given name').press('Enter');
  await row.getByText(/^"Family member" not saved:/).waitFor();

  await row.getByRole('button', { name: 'Save', exact: true }).click();
  await row.getByRole('link', { name: 'Open' }).waitFor();
  expect(requestsSince(since, 'POST', '/v0/persons')).toHaveLength(1);

  const bundle = await api.get<Bundle>(`/v0/persons/${personId}`);
  const spouse = bundle.relationships.filter((r) => !r.inverse && r.kind.value === 'spouse');
  expect(spouse).toHaveLength(1);
  expect(spouse[0]!.from_date.value).toBe('2012-06-09');
  const eszter = await api.get<Bundle>(`/v0/persons/${spouse[0]!.other_person_id}`);
  // Alive is recorded as the absence of a death record.
  expect(eszter.fact_rows.filter((r) => r.fact_type === 'fact_absence').map((r) => r.fields.kind)).toEqual(['death']);

  // The saved row is locked, a new one is ready, and the family table lists her.
  await entry.getByRole('group', { name: 'Quick family entry 2' }).waitFor();
  await page.getByRole('region', { name: 'Family Members' }).getByRole('link', { name: 'Eszter Varga' }).waitFor();
});

async function openSeeded(familyName: string, givenName: string): Promise<{ page: Page; api: RecordsApi; personId: string }> {
  const opened = await suite.open();
  await visit(suite.app, opened.page, '/login');
  await signIn(opened.page, suite.app.services.demo.email, DEMO_PASSWORD);
  await expectCaseList(opened.page);
  const api = await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD);
  const list = await api.get<{ persons: { person_id: string; family_name: string; given_name: string }[] }>(
    `/v0/persons?q=${familyName}&relatives=include`,
  );
  const personId = list.persons.find((p) => p.family_name === familyName && p.given_name === givenName)!.person_id;
  await visit(suite.app, opened.page, `/persons/${personId}`);
  await opened.page.getByRole('heading', { level: 1, name: `${givenName} ${familyName}` }).waitFor();
  return { page: opened.page, api, personId };
}

test('a child entered quickly is linked to the partner answered yes and to the brothers and sisters', async () => {
  const { page, api, personId: wei } = await openSeeded('Zhang', 'Wei');
  await page.getByLabel('Viewing:').selectOption({ label: 'All Info' });
  const row = page.getByRole('region', { name: 'Quick family entry' }).getByRole('group', { name: 'Quick family entry 1' });
  await row.getByLabel('Family name').fill('Zhang');
  await row.getByLabel('Given name').fill('Bo');
  await row.getByLabel("Bo Zhang is Wei Zhang's …").selectOption('child');
  await row.getByText("Still to fill: Also Lin Li's child?").waitFor();
  await row.getByRole('radiogroup', { name: "Also Lin Li's child?" }).getByRole('radio', { name: 'Yes' }).click();
  await row.getByRole('button', { name: 'Save', exact: true }).click();
  await row.getByRole('link', { name: 'Open' }).waitFor();

  const boId = (
    await api.get<{ persons: { person_id: string; given_name: string }[] }>('/v0/persons?q=Zhang&relatives=include')
  ).persons.find((p) => p.given_name === 'Bo')!.person_id;
  const weiBundle = await api.get<Bundle>(`/v0/persons/${wei}`);
  const children = weiBundle.relationships.filter((r) => !r.inverse && r.kind.value === 'child').map((r) => r.other_person_id);
  expect(children).toHaveLength(2);
  expect(children).toContain(boId);
  const yu = children.find((id) => id !== boId)!;
  // Lin is Bo's parent too, and Bo is Yu's brother.
  const lin = weiBundle.relationships.find((r) => r.kind.value === 'spouse')!.other_person_id;
  const linChildren = (await api.get<Bundle>(`/v0/persons/${lin}`)).relationships.filter((r) => !r.inverse && r.kind.value === 'child');
  expect(linChildren.map((r) => r.other_person_id).sort()).toEqual([...children].sort());
  const siblings = (await api.get<Bundle>(`/v0/persons/${boId}`)).relationships.filter((r) => !r.inverse && r.kind.value === 'sibling');
  expect(siblings.map((r) => r.other_person_id)).toEqual([yu]);
});

test('links recorded on other people are read from this side and changed on their page', async () => {
  const { page } = await openSeeded('Zhang', 'Yu');
  await page.getByLabel('Viewing:').selectOption({ label: 'All Info' });
  const family = page.getByRole('region', { name: 'Family Members' });
  const weiRow = family.getByRole('row').filter({ has: page.getByRole('link', { name: 'Wei Zhang', exact: true }) });
  // Recorded on Wei as "Yu is Wei's child": Wei is Yu's father.
  const kind = weiRow.getByRole('combobox');
  expect(await kind.isDisabled()).toBe(true);
  expect(await kind.locator('option:checked').textContent()).toBe('father');
  expect(await weiRow.getByRole('button', { name: 'Delete row' }).count()).toBe(0);
  await weiRow.getByRole('link', { name: "Change on Wei Zhang's page" }).click();
  // Wei's page, with the link open in the sheet.
  await page
    .getByRole('dialog')
    .getByRole('heading', { name: /^Wei Zhang · Family member/ })
    .waitFor();
  expect(decodeURIComponent(new URL(page.url()).hash)).toMatch(/^#\/persons\/[^?]+\?focus=relationship:[^&]+&open=1$/);
});
