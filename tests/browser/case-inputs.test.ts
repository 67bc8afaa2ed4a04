// Answering a case's own questions in Chromium against the stand-in case engine: the answers save
// by themselves and are there again after a reload.
import { describe, expect, test } from 'vitest';
import { appSuite } from './support/app-under-test';
import { axeViolations } from './support/axe';

const suite = appSuite();

describe('case questions', () => {
  test('answers in two section boxes are saved by themselves and read back after a reload', async () => {
    const { page, pageErrors } = await suite.openSignedIn();
    await page.getByRole('link', { name: 'Zhang family visit' }).click();
    const outline = page.getByRole('navigation', { name: 'Zhang family visit' });
    await page.getByText(/% ready/).waitFor();
    await outline.getByRole('button', { name: /^Visit/ }).click();
    const form = page.getByTestId('inputs-application');
    await form.getByLabel('Arriving on').waitFor();
    const since = suite.app.services.control.requests().at(-1)?.seq ?? 0;

    // The trip's questions and the earlier visits are two sections of the form, each in its box.
    const trip = form.getByTestId('input-section-trip');
    const earlier = form.getByTestId('input-section-earlier_visits');
    await trip.getByRole('heading', { name: 'The trip' }).waitFor();
    await earlier.getByRole('heading', { name: 'Earlier visits to Canada' }).waitFor();
    await trip.getByRole('radiogroup', { name: 'Purpose of the visit' }).getByRole('radio').first().click();
    await trip.getByLabel('Arriving on').fill('2027-07-01');
    await trip.getByText('Not applicable').click();
    const visits = earlier.getByTestId('repeat-table');
    await visits.getByLabel('City · Row 1').fill('Vancouver');
    await expect
      .poll(() => suite.app.services.control.requests({ service: 'tovane', since }).filter((r) => r.method === 'PATCH').length, {
        timeout: 8000,
      })
      .toBeGreaterThan(0);
    await expect
      .poll(() => page.evaluate(() => document.querySelectorAll('[data-field-name] .text-success-600').length), { timeout: 8000 })
      .toBeGreaterThanOrEqual(3);
    const patches = suite.app.services.control.requests({ service: 'tovane', since }).filter((r) => r.method === 'PATCH');
    const bodies = patches.map((r) => JSON.parse(r.body) as { set: Record<string, unknown> });
    expect(Object.assign({}, ...bodies.map((b) => b.set))).toMatchObject({
      visit_from: '2027-07-01',
      host_in_canada: { status: 'none' },
      prev_visit_row1_city: 'Vancouver',
    });

    await page.reload();
    const again = page.getByTestId('inputs-application').getByTestId('input-section-trip');
    await again.getByLabel('Arriving on').waitFor();
    expect(await again.getByLabel('Arriving on').inputValue()).toBe('2027-07-01');
    expect(
      await again.getByRole('radiogroup', { name: 'Purpose of the visit' }).getByRole('radio').first().getAttribute('aria-checked'),
    ).toBe('true');
    expect(await again.getByRole('checkbox', { name: 'Not applicable' }).isChecked()).toBe(true);
    expect(await again.getByLabel(/Who you will visit/).isDisabled()).toBe(true);
    const earlierAgain = page.getByTestId('inputs-application').getByTestId('input-section-earlier_visits');
    expect(await earlierAgain.getByTestId('repeat-table').getByLabel('City · Row 1').inputValue()).toBe('Vancouver');
    expect(await axeViolations(page)).toEqual([]);
    expect(pageErrors).toEqual([]);
  });

  test('a question asked of several people on one page names whom each is about', async () => {
    const { page, pageErrors } = await suite.openSignedIn();
    await page.getByRole('link', { name: 'Zhang family visit' }).click();
    await page.getByText(/% ready/).waitFor();
    await page
      .getByRole('navigation', { name: 'Zhang family visit' })
      .getByRole('button', { name: /^Form Questions/ })
      .click();
    const asked = page.getByText(/^Travels with the applicant/);
    await asked.first().waitFor();
    expect((await asked.allTextContents()).map((l) => l.replace(/\s*\*$/, ''))).toEqual([
      'Travels with the applicant · Lin Li',
      'Travels with the applicant · Yu Zhang',
    ]);
    expect(pageErrors).toEqual([]);
  });
});
