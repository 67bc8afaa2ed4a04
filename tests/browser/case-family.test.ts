// The applicant's family on the case page in Chromium against the stand-in case engine: the family
// information form's relatives as member cards, and a parent added from a member card saved as a
// person and a relationship, after which the to-do list no longer asks for that parent, and the
// relationship deleted again from the member's drawer.
import { expect, test } from 'vitest';
import { appSuite, DEMO_PASSWORD, visit } from './support/app-under-test';
import { stepTo } from './support/case-steps';
import { caseNamed, recordsApi } from './support/records-api';

const suite = appSuite();

interface Bundle {
  relationships: { other_person_id: string; inverse: boolean; kind: { value: string } }[];
}

test('the family section shows the relatives on file, and a parent added from a member card is saved and leaves the to-do list', async () => {
  const api = await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD);
  const { caseId, applicant: wei } = await caseNamed(api, 'Zhang family visit');
  const { page, pageErrors } = await suite.openSignedIn();

  // The to-do list asks for both parents.
  await visit(suite.app, page, `/applications/${caseId}?step=review`);
  const todo = page.locator('[data-testid="case-todo"]');
  await todo.getByText('Wei Zhang: add mother').waitFor();
  await todo.getByText('Wei Zhang: add father').waitFor();

  await visit(suite.app, page, `/applications/${caseId}`);
  await page.getByText(/% ready/).waitFor();
  const family = await stepTo(page, '[data-testid="family-section"]');
  // Wei's wife and daughter are on file; his parents are still to add.
  await family.getByRole('region', { name: 'Spouse or partner' }).getByText('Lin Li').waitFor();
  await family.getByRole('region', { name: 'Child 1' }).getByText('Yu Zhang').waitFor();
  const mother = family.getByRole('region', { name: 'Mother' });
  await mother.getByText('Not recorded').waitFor();

  await mother.getByRole('button', { name: 'Add family member' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('radio', { name: 'New person' }).click();
  await dialog.getByLabel('Family name').fill('Chen');
  await dialog.getByLabel('Given name').fill('Mei');
  // The card's place presets the kind of relationship the case asks for.
  await expect.poll(() => dialog.getByRole('combobox', { name: "Mei Chen is Wei Zhang's …" }).textContent()).toBe('parent');
  await dialog.getByRole('button', { name: 'Save', exact: true }).click();
  await expect.poll(() => dialog.count()).toBe(0);

  // The relative is a person of their own, linked to Wei as a parent.
  const parents = (await api.get<Bundle>(`/v0/persons/${wei}`)).relationships.filter((r) => !r.inverse && r.kind.value === 'parent');
  expect(parents).toHaveLength(1);
  const mei = await api.get<{ fact_rows: { fact_type: string; fields: Record<string, unknown> }[] }>(
    `/v0/persons/${parents[0]!.other_person_id}`,
  );
  expect(mei.fact_rows.find((r) => r.fact_type === 'name')?.fields).toMatchObject({ family_name: 'Chen', given_name: 'Mei' });

  // The member card now names her, and the to-do list asks about her instead of for her.
  await family.getByRole('region', { name: 'Mother' }).getByText('Mei Chen').waitFor();
  await visit(suite.app, page, `/applications/${caseId}?step=review`);
  await todo.getByText('Wei Zhang: add father').waitFor();
  await todo.getByText('Mei Chen: alive or deceased?').waitFor();
  expect(await todo.getByText('Wei Zhang: add mother').count()).toBe(0);

  // Deleting the relationship from the member's drawer leaves Mei on file but no longer Wei's mother.
  await visit(suite.app, page, `/applications/${caseId}`);
  await page.getByText(/% ready/).waitFor();
  const again = await stepTo(page, '[data-testid="family-section"]');
  await again.getByRole('region', { name: 'Mother' }).getByRole('button', { name: 'Edit' }).click();
  const drawer = page.getByTestId('family-drawer');
  // Wei's own link: shown, and edited in place after "Edit".
  const link = drawer.getByRole('region', { name: 'Relationship' });
  await link.getByText('parent', { exact: true }).waitFor();
  await link.getByRole('button', { name: 'Edit' }).click();
  await link.getByRole('combobox', { name: "Mei Chen is Wei Zhang's …" }).waitFor();
  await drawer.getByRole('button', { name: 'Delete relationship' }).click();
  // The question stands over the drawer: the last dialog open.
  await page.getByRole('dialog').last().getByRole('button', { name: 'Delete', exact: true }).click();
  await expect
    .poll(
      async () => (await api.get<Bundle>(`/v0/persons/${wei}`)).relationships.filter((r) => !r.inverse && r.kind.value === 'parent').length,
    )
    .toBe(0);
  await again.getByRole('region', { name: 'Mother' }).getByText('Not recorded').waitFor();
  expect(pageErrors).toEqual([]);
});
