// "My representatives" in Chromium against the stand-in records service: people become
// representatives and the default moves; the default prompt (here on the new-case page) saves its
// choice; a representative still on a case, or with a stored portal login, is not removed.
import { expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { axeViolations } from './support/axe';
import { appSuite, DEMO_PASSWORD, visit } from './support/app-under-test';
import { recordsApi, type RecordsApi } from './support/records-api';

const suite = appSuite();

interface Rep {
  id: string;
  person_id: string;
  label: string;
  is_default: boolean;
  active: boolean;
  revision: number;
}

async function signedIn() {
  const { page } = await suite.openSignedIn();
  return { page, api: await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD) };
}

const representatives = async (api: RecordsApi) =>
  (await api.get<{ representatives: Rep[] }>('/v0/representatives?include_inactive=true')).representatives;

async function addFromPicker(page: Page, name: string) {
  const card = page.getByRole('region', { name: 'Add a representative' });
  await card.getByRole('combobox', { name: 'Add a representative' }).click();
  await page.getByRole('option', { name: new RegExp(`^${name}`) }).click();
  await page.getByText('Representative added', { exact: true }).first().waitFor();
  await page.getByRole('region', { name }).waitFor();
}

test('two people added as representatives; the default moves to one of them', async () => {
  const { page, api } = await signedIn();
  await visit(suite.app, page, '/settings/representatives');
  await page.getByRole('heading', { level: 1, name: 'My representatives' }).waitFor();
  const renee = page.getByRole('region', { name: 'Renee Okafor' });
  await renee.getByText('Default', { exact: true }).waitFor();
  await renee.getByText('licence R512345 · Okafor Immigration', { exact: true }).waitFor();

  await addFromPicker(page, 'Kofi Mensah');
  await addFromPicker(page, 'Ana Lucia Moreno');
  const kofi = page.getByRole('region', { name: 'Kofi Mensah' });
  // Several are active now: each card can hide or open its details, and the one just added is open.
  await page.getByRole('region', { name: 'Ana Lucia Moreno' }).getByRole('button', { name: 'Hide details' }).waitFor();

  await kofi.getByRole('button', { name: 'Make default' }).click();
  await kofi.getByText('Default', { exact: true }).waitFor();
  await renee.getByRole('button', { name: 'Make default' }).waitFor();
  const reps = await representatives(api);
  expect(reps.filter((r) => r.is_default).map((r) => r.label)).toEqual(['Kofi Mensah']);
  expect(reps.map((r) => r.label).sort()).toEqual(['Ana Lucia Moreno', 'Kofi Mensah', 'Renee Okafor']);

  // Adding someone who already represents is only a notice.
  const card = page.getByRole('region', { name: 'Add a representative' });
  await card.getByRole('combobox', { name: 'Add a representative' }).click();
  await page.getByRole('option', { name: /^Kofi Mensah/ }).click();
  await page.getByText('This person is already one of your representatives.').waitFor();
  expect(await representatives(api)).toHaveLength(3);
});

test('with several representatives and no default, the prompt on the new-case page saves the choice', async () => {
  const { page, api } = await signedIn();
  let reps = await representatives(api);
  if (reps.length < 2) throw new Error('the first test adds the representatives this one needs');
  for (const r of reps.filter((x) => x.is_default)) {
    expect((await api.send('PATCH', `/v0/representatives/${r.id}`, { is_default: false, expected_revision: r.revision })).status).toBe(200);
  }
  const active = reps.filter((r) => r.active);
  await visit(suite.app, page, '/applications/new');
  await page.getByRole('button', { name: 'Visitor visa', exact: true }).click();
  const nudge = page.getByTestId('default-representative-nudge');
  await nudge.getByText(`You have ${active.length} representatives but no default, so new cases get none. Choose the default:`).waitFor();
  const makeDefault = nudge.getByRole('button', { name: 'Make default' });
  expect(await makeDefault.isDisabled()).toBe(true);
  await nudge.getByRole('combobox', { name: 'Choose a representative' }).selectOption({ label: 'Ana Lucia Moreno' });
  await makeDefault.click();
  await page.getByText('Ana Lucia Moreno is now your default representative.').waitFor();
  await page.getByText('Representative: Ana Lucia Moreno (default). Change it on the case.').waitFor();
  expect(await nudge.count()).toBe(0);
  reps = await representatives(api);
  expect(reps.filter((r) => r.is_default).map((r) => r.label)).toEqual(['Ana Lucia Moreno']);
});

test('a representative on a case, or with a saved portal login, is refused removal and stays listed', async () => {
  const { page, api } = await signedIn();
  const reps = await representatives(api);
  const kofi = reps.find((r) => r.label === 'Kofi Mensah')!;
  const portal = await api.send('PUT', `/v0/portal-credentials/representative/${kofi.id}/gov_portal`, {
    username: 'kofi.rep',
    password: 'portal-secret',
  });
  expect(portal.status).toBe(200);

  await visit(suite.app, page, '/settings/representatives');
  for (const [name, refusal] of [
    ['Renee Okafor', 'Cases still use this representative. Switch them off instead.'],
    ['Kofi Mensah', "Delete this representative's portal login first."],
  ] as const) {
    const card = page.getByRole('region', { name });
    await card.getByRole('switch', { name: 'In use' }).click();
    await card.getByText('Switched off', { exact: true }).waitFor();
    await card.getByRole('button', { name: 'Delete' }).click();
    const confirm = page.getByRole('dialog', { name: `Remove ${name} from your representatives?` });
    await confirm.getByRole('button', { name: 'Delete' }).click();
    await page.getByText(refusal).waitFor();
    await confirm.waitFor({ state: 'hidden' });
    expect(await card.count()).toBe(1);
  }
  const after = await representatives(api);
  expect(
    after
      .filter((r) => !r.active)
      .map((r) => r.label)
      .sort(),
  ).toEqual(['Kofi Mensah', 'Renee Okafor']);
  // Switched off, they leave the pickers that list active representatives.
  const activeOnly = (await api.get<{ representatives: Rep[] }>('/v0/representatives')).representatives;
  expect(activeOnly.map((r) => r.label)).toEqual(['Ana Lucia Moreno']);
  // The only active representative keeps its details open, without a button to hide them.
  const ana = page.getByRole('region', { name: 'Ana Lucia Moreno' });
  await ana.getByRole('region', { name: 'Personal & practice' }).waitFor();
  expect(await ana.getByRole('button', { name: /details$/ }).count()).toBe(0);
});

test('a representative whose label is their name follows a change of the name; the page passes axe', async () => {
  const { page, api } = await signedIn();
  const yu = (await api.get<{ persons: { person_id: string; given_name: string }[] }>('/v0/persons?q=Yu')).persons.find(
    (p) => p.given_name === 'Yu',
  )!;
  expect((await api.send('POST', '/v0/representatives', { person_id: yu.person_id })).status).toBe(201);
  await visit(suite.app, page, '/settings/representatives');
  const card = page.getByRole('region', { name: 'Yu Zhang', exact: true });
  await card.getByRole('button', { name: 'Edit details' }).click();
  await card.getByRole('button', { name: 'Hide details' }).waitFor();
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  expect(await axeViolations(page)).toEqual([]);

  const name = card.getByRole('region', { name: 'Name' });
  await name.getByLabel('Given names').fill('Yuki');
  await name.getByLabel('Given names').press('Enter');
  await page.getByRole('region', { name: 'Yuki Zhang', exact: true }).waitFor();
  const reps = await representatives(api);
  expect(reps.find((r) => r.person_id === yu.person_id)?.label).toBe('Yuki Zhang');
});
