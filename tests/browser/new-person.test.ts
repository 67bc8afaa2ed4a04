// Creating a person from the people list in Chromium against the stand-in: the first creation
// request answers 503, the retry carries the same idempotency key, and exactly one person results,
// with its first facts sent once.
import { expect, test } from 'vitest';
import { appSuite, DEMO_PASSWORD, visit } from './support/app-under-test';
import { recordsApi } from './support/records-api';

const suite = appSuite();

test('a creation refused with 503 is retried with the same key and makes one person', async () => {
  const { page } = await suite.openSignedIn();
  await visit(suite.app, page, '/persons');
  await page.getByRole('heading', { level: 1, name: 'People' }).waitFor();

  await page.getByRole('button', { name: 'New person' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Family name').fill('Tremblay-Nguyen');
  await dialog.getByLabel('Given name').fill('Sophie');
  const email = dialog.getByRole('group', { name: 'Email', exact: true });
  await email.getByLabel('Email or number').fill('sophie@example.com');

  suite.app.services.control.addFault({
    service: 'tovane',
    method: 'POST',
    path: '/v0/persons',
    times: 1,
    status: 503,
    body: { error: { code: 'unavailable', message: 'busy' } },
  });
  const since = Math.max(0, ...suite.app.services.control.requests({ service: 'tovane' }).map((r) => r.seq));
  await dialog.getByRole('button', { name: 'Create' }).click();
  await dialog.getByText(/^"Name" not saved: /).waitFor();

  await dialog.getByRole('button', { name: 'Create' }).click();
  await expect.poll(() => new URL(page.url()).hash).toMatch(/^#\/persons\/[^/]+$/);
  await page.getByRole('heading', { level: 1, name: 'Sophie Tremblay-Nguyen' }).waitFor();

  const writes = suite.app.services.control.requests({ service: 'tovane', since }).filter((r) => r.method === 'POST');
  const creations = writes.filter((r) => r.path === '/v0/persons');
  expect(creations).toHaveLength(2);
  const keyOf = (r: (typeof creations)[number]) => r.headers.find(([name]) => name.toLowerCase() === 'idempotency-key')?.[1];
  expect(keyOf(creations[0]!)).toBeTruthy();
  expect(keyOf(creations[1]!)).toBe(keyOf(creations[0]!));
  expect(writes.filter((r) => r.path.endsWith('/facts/contact_method'))).toHaveLength(1);

  const api = await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD);
  const found = await api.get<{ persons: { family_name: string }[] }>('/v0/persons?q=Tremblay-Nguyen');
  expect(found.persons.filter((p) => p.family_name === 'Tremblay-Nguyen')).toHaveLength(1);
});

test('a family member created by name is linked to the person, once', async () => {
  const { page } = await suite.openSignedIn();
  const api = await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD);
  const kofi = (await api.get<{ persons: { person_id: string; family_name: string }[] }>('/v0/persons?q=Mensah')).persons[0]!.person_id;
  await visit(suite.app, page, `/persons/${kofi}`);
  // Kofi's open case asks nothing of his family: the section shows with all his information.
  await page.getByLabel('Viewing:').selectOption({ label: 'All Info' });
  const section = page.getByRole('region', { name: 'Family Members', exact: true });
  await section.getByRole('button', { name: '+ Add row' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('radio', { name: 'New person' }).click();
  await dialog.getByLabel('Family name').fill('Mensah');
  await dialog.getByLabel('Given name').fill('Ama');
  await dialog.getByRole('combobox', { name: "Ama Mensah is Kofi Mensah's …" }).click();
  await page.getByRole('option', { name: 'child', exact: true }).click();
  await dialog.getByRole('button', { name: 'Save', exact: true }).click();
  await expect.poll(() => dialog.count()).toBe(0);

  const bundle = await api.get<{ relationships: { other_person_id: string; kind: { value: string } }[] }>(`/v0/persons/${kofi}`);
  expect(bundle.relationships.map((r) => r.kind.value)).toEqual(['child']);
  const ama = (
    await api.get<{ persons: { person_id: string; given_name: string }[] }>('/v0/persons?q=Ama&relatives=include')
  ).persons.filter((p) => p.given_name === 'Ama');
  expect(ama).toHaveLength(1);
  expect(bundle.relationships[0]!.other_person_id).toBe(ama[0]!.person_id);
});
