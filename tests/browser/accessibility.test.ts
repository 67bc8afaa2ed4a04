// axe-core in Chromium over every page and main dialog, in the light and the dark theme: the
// sign-in page, the frame with its user menu and quick jump, the lists and record pages, a new
// case, every step of a case with its review (and the portal card), the Nestuno import and the
// import and export dialogs. No critical, serious or moderate violation.
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { axeViolations, type Impact } from './support/axe';
import { appSuite, DEMO_PASSWORD, expectCaseList, signIn, visit } from './support/app-under-test';

const suite = appSuite();

async function openIn(theme: 'light' | 'dark'): Promise<Page> {
  const { context, page } = await suite.open();
  await context.addInitScript((value) => localStorage.setItem('ui-theme', value), theme);
  // Appearing elements are checked where they settle, not half-faded in.
  await page.emulateMedia({ reducedMotion: 'reduce' });
  return page;
}

/** Signed in to the demo account, on the case list. */
async function signedInIn(theme: 'light' | 'dark'): Promise<Page> {
  const page = await openIn(theme);
  await visit(suite.app, page, '/login');
  await signIn(page, suite.app.services.demo.email, DEMO_PASSWORD);
  await expectCaseList(page);
  return page;
}

const settled = (page: Page) => page.evaluate(() => document.fonts.ready.then(() => undefined));

const FAILING: Impact[] = ['moderate', 'serious', 'critical'];

/** The violations of the page as it stands once its fonts are there, each line naming the state. */
async function findings(page: Page, state: string): Promise<string[]> {
  await settled(page);
  return (await axeViolations(page, FAILING)).map((line) => `${state}: ${line}`);
}

describe.each(['light', 'dark'] as const)('%s theme', (theme) => {
  test('sign-in page', async () => {
    const page = await openIn(theme);
    await visit(suite.app, page, '/login');
    await page.getByRole('heading', { name: 'Sign in' }).waitFor();
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
    await settled(page);
    expect(await axeViolations(page, FAILING)).toEqual([]);

    // The refusal's error text is checked too.
    await signIn(page, suite.app.services.demo.email, 'not-the-password');
    await page.getByRole('alert').waitFor();
    expect(await axeViolations(page, FAILING)).toEqual([]);
  });

  test('signed-in frame, user menu and quick jump', async () => {
    const page = await signedInIn(theme);
    await settled(page);
    expect(await axeViolations(page, FAILING)).toEqual([]);

    await page.getByRole('button', { name: /^Account menu/ }).click();
    await page.getByRole('menu').waitFor();
    expect(await axeViolations(page, FAILING)).toEqual([]);
    await page.keyboard.press('Escape');
    await page.getByRole('menu').waitFor({ state: 'hidden' });

    await page.keyboard.press('Control+k');
    const dialog = page.getByRole('dialog', { name: 'Quick jump' });
    await dialog.getByRole('option').first().waitFor();
    expect(await axeViolations(page, FAILING)).toEqual([]);
  });

  test('the lists, the record pages and the representatives', async () => {
    const page = await signedInIn(theme);
    const found = [...(await findings(page, 'case list'))];
    for (const [route, heading] of [
      ['/persons', 'People'],
      ['/employers', 'Employers'],
      ['/settings/representatives', 'My representatives'],
      ['/applications/new', 'New case'],
      ['/settings/import-nestuno', 'Import from Nestuno'],
    ] as const) {
      await page.getByRole('navigation', { name: 'Main sections' }).waitFor();
      await visit(suite.app, page, route);
      await page.getByRole('heading', { level: 1, name: heading }).waitFor();
      found.push(...(await findings(page, route)));
    }
    await visit(suite.app, page, '/persons');
    await page.getByRole('link', { name: 'Wei Zhang' }).first().click();
    await page.getByRole('heading', { level: 1, name: 'Wei Zhang' }).waitFor();
    await page.locator('[data-section]').first().waitFor();
    found.push(...(await findings(page, 'person')));
    await page.getByRole('button', { name: 'Import', exact: true }).last().click();
    await page.getByRole('dialog', { name: 'AI import' }).waitFor();
    found.push(...(await findings(page, 'AI import')));
    await page.keyboard.press('Escape');
    await visit(suite.app, page, '/employers');
    await page.locator('main table a').first().click();
    await expect.poll(() => new URL(page.url()).hash).toMatch(/^#\/employers\/[^/]+$/);
    await page.locator('main h1').first().waitFor();
    found.push(...(await findings(page, 'employer')));
    expect(found).toEqual([]);
  });

  test('every step of a case, its review with the portal card, and its import and export', async () => {
    const page = await signedInIn(theme);
    await page.getByRole('link', { name: 'Zhang family visit' }).click();
    await page.getByRole('heading', { level: 1, name: 'Zhang family visit' }).waitFor();
    await page
      .getByText(/% ready$/)
      .first()
      .waitFor();
    const found: string[] = [];
    const next = page.getByRole('button', { name: /^(Next →|Review & Generate)$/ });
    const review = page.getByRole('heading', { name: 'Review & Generate' });
    for (let step = 1; ; step++) {
      if (await review.isVisible()) await page.getByRole('region', { name: 'Portal fill' }).waitFor();
      found.push(...(await findings(page, `step ${step}`)));
      if (await review.isVisible()) break;
      expect(step).toBeLessThan(20);
      await next.last().click();
    }
    const main = page.getByRole('main');
    await main.getByRole('button', { name: 'Export', exact: false }).first().click();
    await page.getByRole('dialog').waitFor();
    found.push(...(await findings(page, 'export')));
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await main.getByRole('button', { name: 'Import', exact: true }).click();
    await page.getByRole('dialog', { name: 'Import' }).waitFor();
    found.push(...(await findings(page, 'case import')));
    expect(found).toEqual([]);
  });
});
