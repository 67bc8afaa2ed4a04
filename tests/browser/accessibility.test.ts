// axe-core in Chromium over the sign-in page, the signed-in frame, the open user menu and the quick
// jump dialog, in the light and the dark theme: no critical or serious violation.
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { axeViolations } from './support/axe';
import { appSuite, DEMO_PASSWORD, expectCaseList, signIn, visit } from './support/app-under-test';

const suite = appSuite();

async function openIn(theme: 'light' | 'dark'): Promise<Page> {
  const { context, page } = await suite.open();
  await context.addInitScript((value) => localStorage.setItem('ui-theme', value), theme);
  // Appearing elements are checked where they settle, not half-faded in.
  await page.emulateMedia({ reducedMotion: 'reduce' });
  return page;
}

const settled = (page: Page) => page.evaluate(() => document.fonts.ready.then(() => undefined));

describe.each(['light', 'dark'] as const)('%s theme', (theme) => {
  test('sign-in page', async () => {
    const page = await openIn(theme);
    await visit(suite.app, page, '/login');
    await page.getByRole('heading', { name: 'Sign in' }).waitFor();
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
    await settled(page);
    expect(await axeViolations(page)).toEqual([]);

    // The refusal's error text is checked too.
    await signIn(page, suite.app.services.demo.email, 'not-the-password');
    await page.getByRole('alert').waitFor();
    expect(await axeViolations(page)).toEqual([]);
  });

  test('signed-in frame, user menu and quick jump', async () => {
    const page = await openIn(theme);
    await visit(suite.app, page, '/login');
    await signIn(page, suite.app.services.demo.email, DEMO_PASSWORD);
    await expectCaseList(page);
    await settled(page);
    expect(await axeViolations(page)).toEqual([]);

    await page.getByRole('button', { name: /^Account menu/ }).click();
    await page.getByRole('menu').waitFor();
    expect(await axeViolations(page)).toEqual([]);
    await page.keyboard.press('Escape');
    await page.getByRole('menu').waitFor({ state: 'hidden' });

    await page.keyboard.press('Control+k');
    const dialog = page.getByRole('dialog', { name: 'Quick jump' });
    await dialog.getByRole('option').first().waitFor();
    expect(await axeViolations(page)).toEqual([]);
  });
});
