// Family links on the case page in Chromium against the stand-in case engine: a parent link stored
// on the parent's own record fills the applicant's place for that parent, and the member's drawer
// says where it is stored and edits and deletes it there; two mothers on file wait for the
// representative's choice on the member card, which the drawer's "Change person" takes back; and a
// mother recorded as born after her son is listed with the problem and mended from the list.
import { expect, test } from 'vitest';
import { appSuite, DEMO_PASSWORD, visit } from './support/app-under-test';
import { stepTo } from './support/case-steps';
import { caseNamed, recordsApi } from './support/records-api';

const suite = appSuite();

interface Bundle {
  relationships: { id: string; other_person_id: string; inverse: boolean; kind: { value: string }; detail?: { value: unknown } }[];
}

test("a parent link stored on the parent's record fills the mother's place and is edited on that record", async () => {
  const api = await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD);
  const { caseId, applicant: wei } = await caseNamed(api, 'Zhang family visit');
  // Hua's record says Wei is her child.
  const hua = (await api.send<{ person_id: string }>('POST', '/v0/persons', { family_name: 'Zhao', given_name: 'Hua' })).body.person_id;
  const link = await api.send('POST', `/v0/persons/${hua}/facts/relationship`, { other_person_id: wei, kind: 'child' });
  expect(link.status).toBe(201);

  const { page, pageErrors } = await suite.openSignedIn();
  await visit(suite.app, page, `/applications/${caseId}`);
  await page.getByText(/% ready/).waitFor();
  const family = await stepTo(page, '[data-testid="family-section"]');
  const mother = family.getByRole('region', { name: 'Mother' });
  await mother.getByText('Hua Zhao').waitFor();
  // The card shows the link, so the list of other links does not.
  expect(
    await family
      .getByTestId('family-list')
      .getByText(/Hua Zhao/)
      .count(),
  ).toBe(0);

  await mother.getByRole('button', { name: 'Edit' }).click();
  const drawer = page.getByTestId('family-drawer');
  const part = drawer.getByRole('region', { name: 'Relationship' });
  await part
    .getByText(
      "Hua Zhao is Wei Zhang's parent. This link is stored on Hua Zhao's profile, so editing it updates the reverse relationship below:",
    )
    .waitFor();
  // Stored on Hua's record, the kind reads from her side.
  await expect.poll(() => part.getByRole('combobox', { name: "Wei Zhang is Hua Zhao's …" }).textContent()).toBe('child');
  await part.getByRole('button', { name: /More details/ }).click();
  await part.getByLabel('Details').fill('Raised Wei in Harbin');
  await expect
    .poll(async () => (await api.get<Bundle>(`/v0/persons/${hua}`)).relationships.find((r) => !r.inverse)?.detail?.value, {
      timeout: 15_000,
    })
    .toBe('Raised Wei in Harbin');

  await drawer.getByRole('button', { name: 'Delete relationship' }).click();
  await page.getByRole('dialog').last().getByRole('button', { name: 'Delete', exact: true }).click();
  await expect.poll(async () => (await api.get<Bundle>(`/v0/persons/${hua}`)).relationships.filter((r) => !r.inverse).length).toBe(0);
  await family.getByRole('region', { name: 'Mother' }).getByText('Not recorded').waitFor();
  expect(pageErrors).toEqual([]);
});

test('two mothers on file wait for a choice on the card; "Change person" takes it back; a mother born after Wei is fixed from the list', async () => {
  const api = await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD);
  const { caseId, applicant: wei } = await caseNamed(api, 'Zhang family visit');
  const mother = async (family_name: string, given_name: string) => {
    const id = (await api.send<{ person_id: string }>('POST', '/v0/persons', { family_name, given_name })).body.person_id;
    expect((await api.send('POST', `/v0/persons/${id}/facts/person_sex`, { sex: 'female' })).status).toBe(201);
    expect((await api.send('POST', `/v0/persons/${wei}/facts/relationship`, { other_person_id: id, kind: 'parent' })).status).toBe(201);
    return id;
  };
  const ling = await mother('Qian', 'Ling');
  await mother('Sun', 'Rui');

  const { page, pageErrors } = await suite.openSignedIn();
  await visit(suite.app, page, `/applications/${caseId}`);
  await page.getByText(/% ready/).waitFor();
  const family = await stepTo(page, '[data-testid="family-section"]');
  const card = family.getByRole('region', { name: 'Mother' });
  const choice = card.getByRole('group', { name: /Which mother\?/i });
  await choice.getByText('Rui Sun · mother').waitFor();
  // The choice is asked on the member's card only, not again at the top of the step.
  expect(await page.getByRole('group', { name: /Which mother\?/i }).count()).toBe(await choice.count());
  await choice.getByText('Ling Qian · mother').click();
  await card.getByText('Ling Qian · parent').waitFor();
  expect(await card.getByRole('group', { name: /Which mother\?/i }).count()).toBe(0);

  // "Change person" in the drawer takes the choice back and closes it.
  await card.getByRole('button', { name: 'Edit' }).click();
  const drawer = page.getByTestId('family-drawer');
  await drawer.getByRole('button', { name: 'Change person' }).click();
  await expect.poll(() => drawer.count()).toBe(0);
  await card
    .getByRole('group', { name: /Which mother\?/i })
    .first()
    .waitFor();
  await card
    .getByRole('group', { name: /Which mother\?/i })
    .getByText('Ling Qian · mother')
    .click();
  await card.getByText('Ling Qian · parent').waitFor();

  // Ling's birth date after Wei's: the link is listed with the problem, and her birth date is mended from there.
  expect((await api.send('POST', `/v0/persons/${ling}/facts/birth_date`, { born_on: '1990-01-01' })).status).toBe(201);
  await page.reload();
  await page.getByText(/% ready/).waitFor();
  const list = (await stepTo(page, '[data-testid="family-section"]')).getByTestId('family-list');
  const told = /Ling Qian is recorded as Wei Zhang's parent but was not born before them/;
  const problem = list.getByText(told);
  await problem.waitFor();
  const row = list.locator('tr').filter({ hasText: told });
  expect(await row.getAttribute('class')).toContain('bg-error-bg');
  await row.getByRole('button', { name: 'Birth date' }).click();
  const sheet = page.getByRole('dialog');
  await sheet.getByLabel('Date of birth').fill('1961-09-30');
  await sheet.getByRole('button', { name: 'Save', exact: true }).click();
  await expect.poll(() => problem.count(), { timeout: 15_000 }).toBe(0);
  expect(pageErrors).toEqual([]);
});
