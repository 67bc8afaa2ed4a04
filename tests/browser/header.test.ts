// The signed-in header in Chromium: the user menu (identity, look, language) and the update flow
// from the shell's "update-ready" event to the restart and the resume in the new version.
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import type { CommandFixture } from './support/test-bridge';
import {
  ANA,
  appSuite,
  DEMO_PASSWORD,
  expectCaseList,
  signIn,
  visit,
} from './support/app-under-test';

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
    const trigger = page.getByRole('button', { name: 'Account menu' });
    expect((await trigger.textContent())?.trim()).toBe('AL');

    await trigger.click();
    const menu = page.getByRole('menu');
    await menu.getByText('ana.lima', { exact: true }).waitFor();
    await menu.getByText(`Signed in as ${ANA.email}`).waitFor();
  });

  test('skin, dark mode and language apply at once and stay after a reload', async () => {
    const { page } = await signedIn(suite.app.services.demo.email, DEMO_PASSWORD, '/login');
    await expectCaseList(page);
    expect(await rootState(page)).toMatchObject({ lang: 'en', skin: 'ledger', theme: 'light' });

    await page.getByRole('button', { name: 'Account menu' }).click();
    const menu = page.getByRole('menu');
    await menu.getByRole('radio', { name: 'Slate' }).click();
    await menu.getByRole('switch', { name: 'Dark mode' }).click();
    await menu.getByRole('button', { name: '中文' }).click();
    await menu.getByText('深色模式').waitFor();

    const expected = {
      lang: 'zh-CN',
      skin: 'slate',
      theme: 'dark',
      stored: { language: 'zh', skin: 'slate', theme: 'dark' },
    };
    expect(await rootState(page)).toEqual(expected);
    expect(await menu.getByRole('switch').getAttribute('aria-checked')).toBe('true');

    await page.reload();
    await page.getByRole('button', { name: '账户菜单' }).waitFor();
    expect(await rootState(page)).toEqual(expected);
  });

  test('signing out ends the session at the service and forgets the stored token', async () => {
    const { page, bridge } = await signedIn(suite.app.services.demo.email, DEMO_PASSWORD, '/login');
    await expectCaseList(page);
    expect(bridge.storedRefreshToken).not.toBeNull();
    const since = suite.app.services.control.requests().at(-1)?.seq ?? 0;

    await page.getByRole('button', { name: 'Account menu' }).click();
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
