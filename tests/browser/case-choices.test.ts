// The case's record choices in Chromium against the stand-in case engine: choosing which record a
// form uses, "There is none", and the case's representative.
import { expect, test } from 'vitest';
import { appSuite, DEMO_PASSWORD, visit } from './support/app-under-test';
import { stepTo } from './support/case-steps';
import { recordsApi } from './support/records-api';

const suite = appSuite();

/** Steps forward until the element is on the page (the slots sit on the participant's pages). */
test('choose a record for a slot, mark another none, and change the representative', async () => {
  const api = await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD);
  const { applications } = await api.get<{ applications: { id: string; template_id: string }[] }>('/v0/applications');
  const caseId = applications.find((a) => a.template_id === 'pr_economic')!.id;
  const detail = await api.get(`/v0/applications/${caseId}`);
  const applicant = detail.participants.find((p: { role: string }) => p.role === 'applicant');
  // A second language test: the case now asks which one to use.
  const second = await api.send('POST', `/v0/persons/${applicant.person_id}/facts/language_test`, {
    test_kind: 'english_general',
    taken_on: '2024-03-02',
    listening: 6,
    reading: 6,
    writing: 6,
    speaking: 6,
  });
  expect(second.status).toBe(201);

  const { page, pageErrors } = await suite.openSignedIn();
  await visit(suite.app, page, `/applications/${caseId}`);
  await page.getByText(/% ready/).waitFor();

  // The representative box on the first step: no representative from now on.
  const representative = page.getByRole('combobox', { name: 'Representative' });
  await representative.waitFor();
  expect(await representative.inputValue()).toBe(detail.representation.representative_id);
  await representative.selectOption('');
  await page.getByText('Saved', { exact: true }).first().waitFor();
  await expect.poll(async () => (await api.get(`/v0/applications/${caseId}`)).representation.representative_id).toBe(null);

  // The applicant's details as cards, identity first, each with its status.
  const cards = (await stepTo(page, '[data-testid="fact-cards"]')).first();
  const titles = await cards.locator('h3').allInnerTexts();
  expect(titles.slice(0, 5)).toEqual(['Name', 'Date of birth', 'Sex', 'Citizenship', 'Marital status']);
  await cards.getByRole('region', { name: 'Name' }).getByText('Ana Lucia Moreno').waitFor();
  const choice = await stepTo(page, `[data-field-name="selection/${applicant.participant_id}/language_test/1"]`);
  await choice.getByRole('radio', { name: 'english_general · 2024-03-02' }).click();
  await expect
    .poll(
      async () =>
        (await api.get(`/v0/applications/${caseId}`)).selections.find((s: { slot: string }) => s.slot === 'language_test')?.fact_id,
    )
    .toBe(second.body.fact_id);

  // No email on record: "There is none", then "Change" clears that again.
  const email = await stepTo(page, `[data-field-name="selection/${applicant.participant_id}/email/1"]`);
  await email.getByText('Email address: none recorded yet').waitFor();
  await email.getByRole('button', { name: 'There is none' }).click();
  await email.getByText('Email address: none', { exact: true }).waitFor();
  const stored = (await api.get(`/v0/applications/${caseId}`)).selections.find((s: { slot: string }) => s.slot === 'email');
  expect(stored.explicit_none).toBe(true);
  await email.getByRole('button', { name: 'Change' }).click();
  await email.getByRole('button', { name: 'There is none' }).waitFor();
  expect((await api.get(`/v0/applications/${caseId}`)).selections.some((s: { slot: string }) => s.slot === 'email')).toBe(false);
  expect(pageErrors).toEqual([]);
});
