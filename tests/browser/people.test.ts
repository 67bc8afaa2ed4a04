// The people list and a person's page in Chromium against the stand-in records service: the
// search waits for typing to stop and pages by 50, deleting a person on a case is refused with
// those cases named, and a link to a field scrolls to it and focuses it.
import { expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { appSuite, DEMO_PASSWORD, visit } from './support/app-under-test';
import { recordsApi, type RecordsApi } from './support/records-api';

const suite = appSuite();

async function signedIn(): Promise<{ page: Page; api: RecordsApi }> {
  const { page } = await suite.openSignedIn();
  return { page, api: await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD) };
}

const lastSeq = () => Math.max(0, ...suite.app.services.control.requests({ service: 'tovane' }).map((r) => r.seq));

async function personId(api: RecordsApi, familyName: string): Promise<string> {
  const list = await api.get<{ persons: { person_id: string; family_name: string }[] }>(`/v0/persons?q=${familyName}`);
  return list.persons.find((p) => p.family_name === familyName)!.person_id;
}

test('the search is sent once typing stops, and the next page of 50 comes while scrolling', async () => {
  const { page, api } = await signedIn();
  for (let i = 0; i < 60; i++) {
    const made = await api.send('POST', '/v0/persons', { family_name: 'Quorvath', given_name: `Test ${String(i).padStart(2, '0')}` });
    expect(made.status).toBe(201);
  }
  await visit(suite.app, page, '/persons');
  await page.getByRole('heading', { level: 1, name: 'People' }).waitFor();
  const since = lastSeq();
  await page.getByRole('searchbox', { name: 'Search by name' }).pressSequentially('Quorvath', { delay: 30 });
  const rows = page.getByRole('link', { name: /^Test \d\d Quorvath$/ });
  await expect.poll(() => rows.count()).toBeGreaterThanOrEqual(50);

  const searches = () =>
    suite.app.services.control
      .requests({ service: 'tovane', since })
      .filter((r) => r.method === 'GET' && r.path.startsWith('/v0/persons?'))
      .map((r) => new URL(r.path, 'http://x').searchParams);
  // Only the finished text went out, and only after the typing had stopped.
  expect(searches().map((q) => q.get('q'))).toEqual(['Quorvath']);
  expect(searches()[0]!.get('limit')).toBe('50');

  // The page's own scroll area is moved until the last row is still 400 px below what is shown:
  // the next page is asked for then, before the end comes into view.
  await page.evaluate(() => {
    const main = document.querySelector('main')!;
    const links = document.querySelectorAll('a[href^="#/persons/"]');
    const last = links[links.length - 1]!.getBoundingClientRect();
    main.scrollBy(0, last.bottom - main.getBoundingClientRect().bottom - 400);
  });
  await expect.poll(() => searches().length).toBe(2);
  await expect.poll(() => rows.count()).toBe(60);
  expect(searches()[1]!.get('cursor')).toBeTruthy();
});

test('deleting a person on a case names the case and deletes nothing; a free person is deleted', async () => {
  const { page, api } = await signedIn();
  const wei = await personId(api, 'Zhang');
  await visit(suite.app, page, `/persons/${wei}`);
  await page.getByRole('heading', { level: 1, name: 'Wei Zhang' }).waitFor();
  await page.getByRole('button', { name: 'Delete person' }).click();
  await page.getByRole('dialog').getByRole('heading', { name: 'Delete Wei Zhang?' }).waitFor();
  await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
  const refusal = page.getByRole('dialog', { name: 'Still in cases' });
  await refusal.getByText('Remove them from these cases (or delete the cases) first:').waitFor();
  await refusal.getByRole('link', { name: 'Zhang family visit' }).waitFor();
  expect((await api.get(`/v0/persons/${wei}`)).person_id).toBe(wei);

  const made = await api.send<{ person_id: string }>('POST', '/v0/persons', { family_name: 'Ephemera', given_name: 'Lia' });
  await visit(suite.app, page, `/persons/${made.body.person_id}`);
  await page.getByRole('heading', { level: 1, name: 'Lia Ephemera' }).waitFor();
  await page.getByRole('button', { name: 'Delete person' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
  await page.getByText('Person deleted').waitFor();
  await page.getByRole('heading', { level: 1, name: 'People' }).waitFor();
  expect((await api.send('GET', `/v0/persons/${made.body.person_id}`)).status).toBe(404);
});

test('a link naming a fact row scrolls to it and focuses its field; with open=1 it opens the sheet', async () => {
  const { page, api } = await signedIn();
  const renee = await personId(api, 'Okafor');
  const bundle = await api.get<{ fact_rows: { fact_id: string; fact_type: string }[] }>(`/v0/persons/${renee}`);
  const born = bundle.fact_rows.find((r) => r.fact_type === 'birth_date')!;
  await page.setViewportSize({ width: 1000, height: 400 });

  await visit(suite.app, page, `/persons/${renee}?focus=birth_date:${born.fact_id}`);
  await page.getByRole('heading', { level: 1, name: 'Renee Okafor' }).waitFor();
  await expect.poll(() => page.evaluate((id) => !!document.activeElement?.closest(`[data-fact-id="${id}"]`), born.fact_id)).toBe(true);
  const inView = await page.locator(`[data-fact-id="${born.fact_id}"]`).evaluate((el) => {
    const box = el.getBoundingClientRect();
    return box.bottom > 0 && box.top < window.innerHeight;
  });
  expect(inView).toBe(true);

  await visit(suite.app, page, `/persons/${renee}?focus=birth_date:${born.fact_id}&open=1`);
  await page
    .getByRole('dialog')
    .getByRole('heading', { name: /Date of birth/ })
    .waitFor();
});

test('a person on an open case sees what that case asks of them; "All Info" shows everything', async () => {
  const { page, api } = await signedIn();
  const wei = await personId(api, 'Zhang');
  const { applications } = await api.get<{ applications: { id: string; name: string }[] }>(`/v0/applications?person_id=${wei}`);
  const visit_ = applications.find((a) => a.name === 'Zhang family visit')!;
  const needs = await api.get<{ items: { item: { kind: string; person_id: string | null; fact_type: string | null } }[] }>(
    `/v0/applications/${visit_.id}/requirements`,
  );
  const asked = new Set(needs.items.filter((e) => e.item.kind === 'fact' && e.item.person_id === wei).map((e) => e.item.fact_type));
  const { fact_types } = await api.get<{ fact_types: { fact_type: string; entity_kind: string }[] }>('/v0/fact-types');
  const notAsked = fact_types.find((d) => d.entity_kind === 'person' && !asked.has(d.fact_type))!.fact_type;
  const askedOne = [...asked][0]!;

  await visit(suite.app, page, `/persons/${wei}`);
  await page.getByRole('heading', { level: 1, name: 'Wei Zhang' }).waitFor();
  const section = (type: string) => page.locator(`[id="fact-type/${type}"]`);
  await page.getByLabel('Viewing:').waitFor();
  await expect.poll(() => section(notAsked).count()).toBe(0);
  expect(await section(askedOne).count()).toBe(1);

  await page.getByLabel('Viewing:').selectOption({ label: 'All Info' });
  await expect.poll(() => section(notAsked).count()).toBe(1);
});

test('a person of 17 sees the simplified view, and the optional sections bring back the empty history', async () => {
  const { page, api } = await signedIn();
  const made = await api.send<{ person_id: string }>('POST', '/v0/persons', { family_name: 'Youngblood', given_name: 'Mira' });
  const today = new Date();
  const born = `${today.getFullYear() - 17}-01-01`;
  expect((await api.send('POST', `/v0/persons/${made.body.person_id}/facts/birth_date`, { born_on: born })).status).toBe(201);

  await visit(suite.app, page, `/persons/${made.body.person_id}`);
  await page.getByRole('heading', { level: 1, name: 'Mira Youngblood' }).waitFor();
  await page.getByTestId('age-badge').getByText('Age 17 · Under 18 — Simplified view').waitFor();
  await page.getByText('Under 18: work history and background questions are skipped.').waitFor();
  const employment = page.locator('[id="fact-type/employment"]');
  expect(await employment.count()).toBe(0);
  await page.getByRole('button', { name: 'Add optional section' }).click();
  await employment.waitFor();
});
