// Family links on the case page in Chromium against the stand-in case engine: a parent link stored
// on the parent's own record fills the applicant's place for that parent, and the member's drawer
// says where it is stored and edits and deletes it there.
import { expect, test } from 'vitest';
import { appSuite, DEMO_PASSWORD, visit } from './support/app-under-test';
import { stepTo } from './support/case-steps';
import { recordsApi } from './support/records-api';

const suite = appSuite();

interface Bundle {
  relationships: { id: string; other_person_id: string; inverse: boolean; kind: { value: string }; detail?: { value: unknown } }[];
}

test("a parent link stored on the parent's record fills the mother's place and is edited on that record", async () => {
  const api = await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD);
  const { applications } = await api.get<{ applications: { id: string; name: string | null }[] }>('/v0/applications');
  const caseId = applications.find((a) => a.name === 'Zhang family visit')!.id;
  const detail = await api.get<{ participants: { role: string; person_id: string }[] }>(`/v0/applications/${caseId}`);
  const wei = detail.participants.find((p) => p.role === 'applicant')!.person_id;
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
