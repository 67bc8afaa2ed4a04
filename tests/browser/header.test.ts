// The signed-in header in Chromium: the user menu (identity, look, language) and the update flow
// from the shell's "update-ready" event to the restart and the resume in the new version.
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import type { CommandFixture } from './support/test-bridge';
import { ANA, appSuite, DEMO_PASSWORD, expectCaseList, signIn, visit } from './support/app-under-test';

const suite = appSuite();

async function signedIn(email: string, password: string, route: string, commands: Record<string, CommandFixture> = {}) {
  const opened = await suite.open(commands);
  await visit(suite.app, opened.page, route);
  await signIn(opened.page, email, password);
  return opened;
}

const rootState = (page: Page) =>
  page.evaluate(() => ({
    lang: document.documentElement.lang,
    skin: document.documentElement.getAttribute('data-skin'),
    theme: document.documentElement.getAttribute('data-theme'),
    stored: {
      language: localStorage.getItem('language'),
      skin: localStorage.getItem('quillet-ui-skin'),
      theme: localStorage.getItem('ui-theme'),
    },
  }));

describe('user menu', () => {
  test('shows who is signed in, with the initials of the address’s two name parts', async () => {
    const { page } = await signedIn(ANA.email, ANA.password, '/login');
    await expectCaseList(page);
    // The button's name says what it shows.
    const trigger = page.getByRole('button', { name: 'Account menu, AL', exact: true });
    expect((await trigger.textContent())?.trim()).toBe('AL');

    await trigger.click();
    const menu = page.getByRole('menu');
    await menu.getByText('ana.lima', { exact: true }).waitFor();
    await menu.getByText(`Signed in as ${ANA.email}`).waitFor();

    // "Sign out" stands in the error colour, not in the menu's own text colour.
    const colours = await menu.getByRole('menuitem', { name: 'Sign out' }).evaluate((item) => {
      const probe = document.createElement('span');
      probe.style.color = 'var(--error-600)';
      document.body.append(probe);
      const error = getComputedStyle(probe).color;
      probe.remove();
      return { item: getComputedStyle(item).color, error };
    });
    expect(colours.item).toBe(colours.error);
  });

  test('skin, dark mode and language apply at once and stay after a reload', async () => {
    const { page } = await signedIn(suite.app.services.demo.email, DEMO_PASSWORD, '/login');
    await expectCaseList(page);
    expect(await rootState(page)).toMatchObject({ lang: 'en', skin: 'ledger', theme: 'light' });

    await page.getByRole('button', { name: 'Account menu, DE' }).click();
    const menu = page.getByRole('menu').first();
    await menu.getByRole('menuitem', { name: /^Look/ }).click();
    await page.getByRole('menuitemradio', { name: 'Slate' }).click();
    await menu.getByRole('menuitemcheckbox', { name: 'Dark mode' }).click();
    await menu.getByRole('menuitem', { name: /^Language/ }).click();
    await page.getByRole('menuitemradio', { name: '中文' }).click();
    await menu.getByText('深色模式').waitFor();

    const expected = {
      lang: 'zh-CN',
      skin: 'slate',
      theme: 'dark',
      stored: { language: 'zh', skin: 'slate', theme: 'dark' },
    };
    expect(await rootState(page)).toEqual(expected);
    expect(await menu.getByRole('menuitemcheckbox').getAttribute('aria-checked')).toBe('true');

    await page.reload();
    await page.getByRole('button', { name: '账户菜单, DE' }).waitFor();
    expect(await rootState(page)).toEqual(expected);
  });

  test('every row is reached and used with the keyboard alone', async () => {
    const { page } = await signedIn(suite.app.services.demo.email, DEMO_PASSWORD, '/login');
    await expectCaseList(page);
    const trigger = page.getByRole('button', { name: 'Account menu, DE' });
    await trigger.focus();
    await page.keyboard.press('Enter');
    await page.getByRole('menu').waitFor();

    // Down arrow walks the rows in order; none of them is skipped.
    const focusedName = () => page.evaluate(() => (document.activeElement?.textContent ?? '').trim());
    const press = async (key: string, expected: string | RegExp) => {
      await page.keyboard.press(key);
      await expect.poll(focusedName).toMatch(expected);
    };
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest('[role="menu"]') !== null)).toBe(true);
    if ((await focusedName()) !== 'My representatives') await press('ArrowDown', 'My representatives');
    await press('ArrowDown', 'Import from Nestuno');
    await press('ArrowDown', 'Dark mode');
    await press('ArrowDown', 'LanguageEN');
    await press('ArrowDown', 'LookLedger');
    await press('ArrowDown', 'Stay signed in30 days');
    await press('ArrowDown', 'Sign out');

    // Space toggles dark mode and leaves the menu open.
    for (const name of ['Stay signed in30 days', 'LookLedger', 'LanguageEN', 'Dark mode']) await press('ArrowUp', name);
    await page.keyboard.press(' ');
    await expect.poll(() => rootState(page)).toMatchObject({ theme: 'dark', stored: { theme: 'dark' } });
    expect(await page.getByRole('menuitemcheckbox', { name: 'Dark mode' }).getAttribute('aria-checked')).toBe('true');

    // Right arrow opens the look's radio group; Enter picks a skin.
    await press('ArrowDown', 'LanguageEN');
    await press('ArrowDown', 'LookLedger');
    await press('ArrowRight', 'Ledger');
    await page.getByRole('group', { name: 'Interface skin' }).waitFor();
    await press('ArrowDown', 'Slate');
    await page.keyboard.press('Enter');
    await expect.poll(() => rootState(page)).toMatchObject({ skin: 'slate', stored: { skin: 'slate' } });
    expect(await page.getByRole('menuitemradio', { name: 'Slate' }).getAttribute('aria-checked')).toBe('true');

    // Left arrow goes back; the session length is chosen the same way.
    await press('ArrowLeft', 'LookSlate');
    await press('ArrowDown', 'Stay signed in30 days');
    await press('ArrowRight', 'Session only');
    for (const name of ['7 days', '30 days', '90 days']) await press('ArrowDown', name);
    await page.keyboard.press('Enter');
    await expect.poll(() => page.evaluate(() => localStorage.getItem('quillet.sessionDurationDays'))).toBe('90');

    // Escape closes the menu and gives the focus back to the button.
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await page.getByRole('menu').first().waitFor({ state: 'hidden' });
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Account menu, DE');
  });

  test('signing out ends the session at the service and forgets the stored token', async () => {
    const { page, bridge } = await signedIn(suite.app.services.demo.email, DEMO_PASSWORD, '/login');
    await expectCaseList(page);
    expect(bridge.storedRefreshToken).not.toBeNull();
    const since = suite.app.services.control.requests().at(-1)?.seq ?? 0;

    await page.getByRole('button', { name: 'Account menu, DE' }).click();
    await page.getByRole('menuitem', { name: 'Sign out' }).click();
    await page.getByRole('heading', { name: 'Sign in' }).waitFor();
    expect(bridge.storedRefreshToken).toBeNull();
    const logouts = suite.app.services.control.requests({ service: 'accountd', since }).filter((r) => r.path === '/v1/logout');
    expect(logouts).toHaveLength(1);

    await page.reload();
    await page.getByRole('heading', { name: 'Sign in' }).waitFor();
    expect(new URL(page.url()).hash).toBe('#/login');
  });
});

describe('update flow', () => {
  test('an update-ready event shows the pill; a live fill asks first, and the new version reopens the page', async () => {
    const { context, page, bridge } = await signedIn(suite.app.services.demo.email, DEMO_PASSWORD, '/persons', {
      updates_enabled: true,
      portal_has_active_fills: true,
    });
    await page.getByRole('heading', { level: 1, name: 'People' }).waitFor();

    await bridge.emit(page, 'update-ready', { version: '0.2.0' });
    const pill = page.getByRole('button', { name: 'Update v0.2.0' });
    await pill.waitFor();
    await page.getByText('Version 0.2.0 is ready. Restart to update.').waitFor();

    await pill.click();
    const confirm = page.getByRole('alertdialog', { name: 'Restart to update now?' });
    await confirm.getByText('A portal auto-fill session is currently open and will be stopped.').waitFor();
    expect(await confirm.getByText('Some edits have not finished saving to the server yet.').count()).toBe(0);
    await confirm.getByRole('button', { name: 'Stay here' }).click();
    await confirm.waitFor({ state: 'hidden' });
    expect(bridge.callsOf('install_update')).toHaveLength(0);

    await pill.click();
    await confirm.getByRole('button', { name: 'Restart anyway' }).click();
    await expect.poll(() => bridge.callsOf('install_update').length).toBe(1);
    await page.getByRole('button', { name: 'Updating…' }).first().waitFor();

    // The shell restarts into the new version: a new window at the start page, same storage.
    const restarted = await context.newPage();
    await page.close();
    await visit(suite.app, restarted, '/');
    await restarted.getByRole('heading', { level: 1, name: 'People' }).waitFor();
    expect(new URL(restarted.url()).hash).toBe('#/persons');
    await restarted.getByText('Updated to v0.2.0. Restored where you left off.').waitFor();
    expect(await restarted.evaluate(() => localStorage.getItem('quillet.updateResume.v1'))).toBeNull();
  });

  test('the update notice, which never times out, closes with its close button', async () => {
    const { page, bridge } = await signedIn(suite.app.services.demo.email, DEMO_PASSWORD, '/login', { updates_enabled: true });
    await expectCaseList(page);
    await bridge.emit(page, 'update-ready', { version: '0.2.0' });
    const notice = page.locator('[data-sonner-toast]', { hasText: 'Version 0.2.0 is ready. Restart to update.' });
    await notice.waitFor();
    await notice.getByRole('button', { name: 'Close' }).click();
    await notice.waitFor({ state: 'detached' });
    // The pill stays: the update is still ready.
    await page.getByRole('button', { name: 'Update v0.2.0' }).waitFor();
  });

  test('with nothing running the pill restarts at once', async () => {
    const { page, bridge } = await signedIn(suite.app.services.demo.email, DEMO_PASSWORD, '/login', {
      updates_enabled: true,
      pending_update: '0.3.1',
    });
    await expectCaseList(page);
    await page.getByRole('button', { name: 'Update v0.3.1' }).click();
    await expect.poll(() => bridge.callsOf('install_update').length).toBe(1);
    expect(await page.getByRole('alertdialog').count()).toBe(0);
  });
});
