// Quick jump in Chromium against the seeded stand-in records: the shortcut, grouped rows, keyboard
// navigation that wraps, and going to the chosen record.
import { expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { appSuite, DEMO_PASSWORD, expectCaseList, signIn, visit } from './support/app-under-test';

const suite = appSuite();

async function signedIn(): Promise<Page> {
  const opened = await suite.open();
  await visit(suite.app, opened.page, '/login');
  await signIn(opened.page, suite.app.services.demo.email, DEMO_PASSWORD);
  await expectCaseList(opened.page);
  return opened.page;
}

const box = (page: Page) => page.getByRole('combobox', { name: 'Quick jump' });
const activeLabel = (page: Page) =>
  page.evaluate(() => {
    const id = document.querySelector('[role="combobox"]')?.getAttribute('aria-activedescendant');
    return id ? (document.getElementById(id)?.textContent ?? null) : null;
  });

test('Ctrl+K opens it; people match by word; arrows wrap; Enter opens the record', async () => {
  const page = await signedIn();
  await page.keyboard.press('Control+k');
  await box(page).waitFor();
  await box(page).fill('zhang');

  const people = page.getByRole('group', { name: 'People' }).getByRole('option');
  await expect.poll(() => people.count()).toBe(2);
  const first = await activeLabel(page);
  expect(first).toContain('Zhang');

  await page.keyboard.press('ArrowUp');
  const last = await activeLabel(page);
  expect(last).not.toBe(first);
  await page.keyboard.press('ArrowDown');
  expect(await activeLabel(page)).toBe(first);

  await page.keyboard.press('Enter');
  // The first row is the first match of the first group (a case of the Zhang family here).
  await expect.poll(() => new URL(page.url()).hash).toMatch(/^#\/(applications|persons)\/[^/]+$/);
  await expect.poll(() => box(page).count()).toBe(0);
});

test('the shortcut does nothing while another dialog is open', async () => {
  const page = await signedIn();
  await page.getByRole('button', { name: 'Import' }).click();
  await page.getByRole('menuitem', { name: 'A person' }).click();
  await page.getByRole('dialog').waitFor();
  await page.keyboard.press('Control+k');
  await page.waitForTimeout(100);
  expect(await box(page).count()).toBe(0);
});
