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

test('a long row is cut with an ellipsis inside the dialog and keeps its full text as a tooltip', async () => {
  const name = 'Temporary residence renewal for the whole extended family before the autumn deadline';
  const people = ['Maximiliano Alejandro Fernández-Castellanos', 'Anastasia Konstantinovna Rimsky-Korsakova', 'Bartholomew Fitzgerald'];
  suite.app.services.control.addFault({
    service: 'tovane',
    method: 'GET',
    path: '/v0/applications',
    times: 20,
    status: 200,
    body: { applications: [{ id: 'long-case', name, people, template_id: 'unknown-template', status: 'open' }] },
  });
  try {
    const page = await signedIn();
    await page.keyboard.press('Control+k');
    const dialog = page.getByRole('dialog', { name: 'Quick jump' });
    const row = dialog.getByRole('option', { name: new RegExp(name.slice(0, 20)) });
    await row.waitFor();

    const measured = await row.evaluate((element) => {
      const dialogBox = element.closest('[role="dialog"]')!.getBoundingClientRect();
      const rowBox = element.getBoundingClientRect();
      const spans = Array.from(element.querySelectorAll('span')).map((span) => ({
        title: span.getAttribute('title'),
        right: span.getBoundingClientRect().right,
        cut: span.scrollWidth > span.clientWidth,
        overflow: getComputedStyle(span).textOverflow,
      }));
      return { dialogWidth: dialogBox.width, dialogRight: dialogBox.right, rowWidth: rowBox.width, rowRight: rowBox.right, spans };
    });
    expect(measured.dialogWidth).toBeLessThanOrEqual(560);
    expect(measured.rowRight).toBeLessThanOrEqual(measured.dialogRight);
    expect(measured.spans).toEqual([
      expect.objectContaining({ title: name, cut: true, overflow: 'ellipsis' }),
      expect.objectContaining({ title: people.join(', '), cut: true, overflow: 'ellipsis' }),
    ]);
    for (const span of measured.spans) expect(span.right).toBeLessThanOrEqual(measured.dialogRight);
  } finally {
    suite.app.services.control.clearFaults();
  }
});
