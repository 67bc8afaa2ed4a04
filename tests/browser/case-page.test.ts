// The case page in Chromium against the stand-in case engine: steps, the lock of a submitted case,
// and "Fix next".
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { appSuite, DEMO_PASSWORD, expectCaseList, signIn, visit } from './support/app-under-test';

const suite = appSuite();

async function openDemoCase(name = 'Zhang family visit') {
  const opened = await suite.open();
  await visit(suite.app, opened.page, '/applications');
  await signIn(opened.page, suite.app.services.demo.email, DEMO_PASSWORD);
  await expectCaseList(opened.page);
  await opened.page.getByRole('link', { name }).click();
  await opened.page.getByRole('heading', { level: 1, name }).waitFor();
  await opened.page.getByText(/% ready/).waitFor();
  return opened;
}

const stepParam = (page: Page) => new URL(page.url().replace('#', '')).searchParams.get('step');

describe('case page', () => {
  test('moves between steps with the outline and the bottom navigation', async () => {
    const { page, pageErrors } = await openDemoCase();
    const outline = page.getByRole('navigation', { name: 'Zhang family visit' });
    await outline.getByRole('button', { name: /^Wei Zhang/ }).click();
    await page.waitForFunction(() => location.hash.includes('step='));
    const first = stepParam(page);
    expect(first).toMatch(/::page::|^[\w-]+$/);
    await page.getByRole('button', { name: 'Next →', exact: true }).click();
    await page.waitForFunction((before) => !location.hash.includes(`step=${encodeURIComponent(before!)}`), first);
    expect(stepParam(page)).not.toBe(first);

    await outline.getByRole('button', { name: 'Review & Generate' }).click();
    await page.getByRole('heading', { level: 2, name: 'Review & Generate' }).waitFor();
    expect(stepParam(page)).toBe('review');
    await page.getByRole('region', { name: 'Portal fill' }).waitFor();
    await page.getByRole('button', { name: '← Back' }).click();
    await page.waitForFunction(() => !location.hash.includes('step=review'));
    if (process.env.QUILLET_SHOT) await page.screenshot({ path: process.env.QUILLET_SHOT, fullPage: true });
    expect(pageErrors).toEqual([]);
  });

  test('marking the case submitted locks it; "Reopen to edit" opens it again', async () => {
    const { page } = await openDemoCase();
    await page.getByRole('combobox', { name: 'Status' }).selectOption('submitted');
    const banner = page.getByTestId('lock-banner');
    await banner.getByText('This case is marked Submitted and locked to prevent accidental changes.').waitFor();
    expect(await page.getByRole('button', { name: 'Delete case' }).isDisabled()).toBe(true);

    await banner.getByRole('button', { name: 'Reopen to edit' }).click();
    await page.getByText('Case reopened').waitFor();
    await banner.waitFor({ state: 'detached' });
    expect(await page.getByRole('combobox', { name: 'Status' }).inputValue()).toBe('open');
  });

  test('"Fix next" lands on the first open item, and the next press on the one after', async () => {
    const { page } = await openDemoCase();
    const outline = page.getByRole('navigation', { name: 'Zhang family visit' });
    await outline.getByRole('button', { name: /items? left ▾/ }).click();
    const entries = page.getByRole('menu', { name: 'Still to fix' }).getByRole('menuitem');
    const firstLabel = (await entries.first().locator('span').first().textContent())!;
    const secondLabel = (await entries.nth(1).locator('span').first().textContent())!;
    await page.keyboard.press('Escape');

    await page.getByRole('button', { name: 'Fix next →' }).click();
    const firstItem = page.locator('[data-field-name]').filter({ hasText: firstLabel }).first();
    await firstItem.waitFor();
    await expect.poll(() => firstItem.isVisible()).toBe(true);
    await expect
      .poll(() =>
        firstItem.evaluate((el) => {
          const r = el.getBoundingClientRect();
          return r.top >= 0 && r.bottom <= innerHeight;
        }),
      )
      .toBe(true);

    await page.getByRole('button', { name: 'Fix next →' }).click();
    const secondItem = page.locator('[data-field-name]').filter({ hasText: secondLabel }).first();
    await secondItem.waitFor();
  });
});

describe('portal login', () => {
  test('a case whose portal login is not stored lists it under Portal with "Enter login"', async () => {
    const { page, pageErrors } = await openDemoCase('Harbourline processing supervisor');
    const outline = page.getByRole('navigation', { name: 'Harbourline processing supervisor' });
    await outline.getByRole('button', { name: 'Review & Generate' }).click();
    const todo = page.getByTestId('case-todo');
    const entry = todo.getByRole('listitem').filter({ hasText: /^Employer portal account · Representative/ });
    await entry.getByRole('button', { name: 'Enter login' }).click();
    await expect
      .poll(() =>
        page
          .locator('[id^="portal-login/"]')
          .first()
          .evaluate((el) => {
            const r = el.getBoundingClientRect();
            return r.top >= 0 && r.bottom <= innerHeight;
          }),
      )
      .toBe(true);
    // Nobody pressed Check: the card lists what is missing rather than a check's findings.
    expect(await todo.getByText(/the last check found/).count()).toBe(0);
    expect(pageErrors).toEqual([]);
  });
});
