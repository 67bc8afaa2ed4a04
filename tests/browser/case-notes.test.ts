// The case notes in Chromium against the stand-ins: an import that left open whether someone is a
// person already on file, who is the mother of the demo case's applicant, is asked about in the
// case's notes; answering there sends the answer to the import, and the note and its question go.
import { expect, test } from 'vitest';
import { appSuite, DEMO_PASSWORD, visit } from './support/app-under-test';
import { caseNamed, recordsApi } from './support/records-api';

const suite = appSuite();

interface ReportEntry {
  key: string;
  status?: string | null;
  target_id?: string | null;
  candidates?: { person_id: string }[] | null;
}

test("an import's open same-person question about the applicant's mother is answered from the case notes", async () => {
  const api = await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD);
  const { caseId, applicant: wei } = await caseNamed(api, 'Zhang family visit');
  // Wei's mother is on file, named and born as a person in Nestuno is.
  const mother = (await api.send<{ person_id: string }>('POST', '/v0/persons', { family_name: 'Adeyemi', given_name: 'Amara' })).body
    .person_id;
  for (const [type, values] of [
    ['birth_date', { born_on: '1970-01-01' }],
    ['person_sex', { sex: 'female' }],
  ] as const)
    expect((await api.send('POST', `/v0/persons/${mother}/facts/${type}`, values)).status).toBe(201);
  expect((await api.send('POST', `/v0/persons/${wei}/facts/relationship`, { other_person_id: mother, kind: 'parent' })).status).toBe(201);

  const { page, pageErrors } = await suite.openSignedIn();
  await visit(suite.app, page, '/settings/import-nestuno');
  await page.getByText('In Nestuno now').waitFor();
  await page.getByRole('main').getByRole('button', { name: 'Import', exact: true }).click();
  await page.getByText('Import finished.').waitFor({ timeout: 30_000 });
  const report = await api.get<{ entries: ReportEntry[] }>('/v0/nestuno-import/report');
  const asked = report.entries.find((e) => e.status === 'question' && e.candidates?.some((c) => c.person_id === mother))!;
  expect(asked.key).toBe('person:nst-per-001');

  await visit(suite.app, page, `/applications/${caseId}`);
  await page.getByText(/% ready/).waitFor();
  await page.getByRole('button', { name: 'Review & Generate', exact: true }).first().click();
  const notes = page.getByTestId('case-notes');
  const note = notes
    .getByRole('listitem')
    .filter({ hasText: 'An import left open whether Amara Adeyemi is someone already on file: answer it before the forms go out.' });
  await note.first().waitFor();
  const question = note.getByRole('list', { name: 'Is this the same person?' });
  await question.getByText('Amara Adeyemi', { exact: true }).waitFor();
  await question.getByRole('button', { name: /^Same person as Amara Adeyemi/ }).click();

  await note.first().waitFor({ state: 'detached', timeout: 15_000 });
  const answered = await api.get<{ entries: ReportEntry[] }>('/v0/nestuno-import/report');
  // (The report lists the person once per step that met them: every one of those is answered.)
  const now = answered.entries.filter((e) => e.key === asked.key);
  expect(now.length).toBeGreaterThan(0);
  expect(now.filter((e) => e.status === 'question' || e.target_id !== mother)).toEqual([]);
  const requirements = await api.get<{ notices: { code?: string }[] }>(`/v0/applications/${caseId}/requirements`);
  expect(requirements.notices.filter((n) => n.code === 'import_question_open')).toEqual([]);
  expect(pageErrors).toEqual([]);
}, 90_000);

test('a box the portal cuts short is an auto-adjusted note that names its form, box, limit and length', async () => {
  const { page, pageErrors } = await suite.openSignedIn();
  await page.getByRole('link', { name: 'Harbourline processing supervisor' }).click();
  await page.getByText(/% ready/).waitFor();
  await page.getByRole('button', { name: 'Review & Generate', exact: true }).first().click();
  const notes = page.getByTestId('case-notes');
  await notes.getByText(/the portal takes 20 characters \(yours \d+\); the PDF keeps all of it\.$/).waitFor();
  for (const text of await notes.getByRole('listitem').allTextContents()) expect(text).not.toMatch(/"":|takes {2}characters|\(yours \)/);
  expect(pageErrors).toEqual([]);
});
