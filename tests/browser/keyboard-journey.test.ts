// One representative's morning by keyboard alone in Chromium against the stand-ins: sign in, create
// a person, add a fact, open a case and answer a question, with the focus checked after each step
// (a new page focuses its heading, a created record its first field).
import { expect, test } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { appSuite, DEMO_PASSWORD, visit } from './support/app-under-test';

const suite = appSuite();

const isFocused = (target: Locator) => target.evaluate((element) => element === document.activeElement);

/** Waits until the focus is on the target (the page moves it once its heading or field draws). */
async function expectFocusOn(target: Locator): Promise<void> {
  await target.waitFor();
  await expect.poll(() => isFocused(target), { timeout: 8000 }).toBe(true);
}

/** Presses Tab (or Shift+Tab) until the target has the focus; gives the number of presses. */
async function tabTo(page: Page, target: Locator, { back = false, most = 60 } = {}): Promise<number> {
  await target.waitFor();
  for (let presses = 1; presses <= most; presses++) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    if (await isFocused(target)) return presses;
  }
  throw new Error(`the focus never reached ${String(target)} in ${most} presses`);
}

test('sign in, create a person, add a fact, open a case and answer a question by keyboard', async () => {
  const { page, pageErrors } = await suite.open();
  await visit(suite.app, page, '/login');

  await page.getByLabel('Email').focus();
  await page.keyboard.type(suite.app.services.demo.email);
  await page.keyboard.press('Tab');
  await page.keyboard.type(DEMO_PASSWORD);
  await page.keyboard.press('Enter');
  await expectFocusOn(page.getByRole('heading', { level: 1, name: 'Cases' }));

  // "Skip to content" comes first in the frame and puts the focus into the page.
  const people = page.getByRole('navigation', { name: 'Main sections' }).getByRole('link', { name: 'People' });
  await tabTo(page, page.getByRole('link', { name: 'Skip to content' }), { back: true });
  await page.keyboard.press('Enter');
  await expectFocusOn(page.locator('main'));

  await tabTo(page, people, { back: true });
  await page.keyboard.press('Enter');
  await expectFocusOn(page.getByRole('heading', { level: 1, name: 'People' }));

  // Create: the dialog starts on its first field, and the new person's page on the name it was given.
  expect(await tabTo(page, page.getByRole('button', { name: 'New person' }))).toBeLessThanOrEqual(8);
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog');
  await expectFocusOn(dialog.getByLabel('Family name'));
  await page.keyboard.type('Okafor');
  await page.keyboard.press('Tab');
  await page.keyboard.type('Chidi');
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { level: 1, name: 'Chidi Okafor' }).waitFor();
  const details = page.locator('#person-details');
  await expectFocusOn(details.getByRole('textbox', { name: 'Family name' }).first());
  expect(await details.getByRole('textbox', { name: 'Family name' }).first().inputValue()).toBe('Okafor');

  // Add a fact: the date of birth, a few Tabs on, saved by itself; the focus stays in its field.
  const born = details.getByRole('textbox', { name: 'Date of birth' }).first();
  expect(await tabTo(page, born)).toBeLessThanOrEqual(8);
  await page.keyboard.type('1990-04-12');
  await expect.poll(() => page.getByTestId('save-status').getAttribute('data-state'), { timeout: 8000 }).toBe('saved');
  expect(await isFocused(born)).toBe(true);

  // Open a case from the case list: its page focuses its heading...
  await tabTo(page, page.getByRole('navigation', { name: 'Main sections' }).getByRole('link', { name: 'Cases' }), { back: true });
  await page.keyboard.press('Enter');
  await expectFocusOn(page.getByRole('heading', { level: 1, name: 'Cases' }));
  await tabTo(page, page.getByRole('link', { name: 'Zhang family visit' }));
  await page.keyboard.press('Enter');
  await expectFocusOn(page.getByRole('heading', { level: 1, name: 'Zhang family visit' }));

  // ...and its first question is reached with a few Tabs, answered and saved.
  const funds = page.getByLabel(/^Funds available for the stay/);
  expect(await tabTo(page, funds)).toBeLessThanOrEqual(20);
  await page.keyboard.type('12000');
  await expect.poll(() => page.getByTestId('save-status').getAttribute('data-state'), { timeout: 8000 }).toBe('saved');
  expect(await isFocused(funds)).toBe(true);
  expect(await funds.inputValue()).toBe('12000');
  expect(pageErrors).toEqual([]);
});
