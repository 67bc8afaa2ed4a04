// The case page in Chromium against the stand-in case engine: steps, the lock of a submitted case,
// and "Fix next".
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { appSuite, DEMO_PASSWORD, expectCaseList, signIn, visit } from './support/app-under-test';
import { caseNamed, recordsApi } from './support/records-api';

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

describe('check results', () => {
  test("group the case's own issues once, last, and tag each person's issues with their role", async () => {
    const { page, pageErrors } = await openDemoCase();
    await page.getByRole('navigation', { name: 'Zhang family visit' }).getByRole('button', { name: 'Review & Generate' }).click();
    await page.getByRole('button', { name: 'Check', exact: true }).first().click();
    const panel = page.getByTestId('validation-panel');
    await panel.waitFor();
    const heads = (await panel.locator('h4 > span:first-child').allTextContents()).map((h) => h.trim());
    expect(heads.filter((h) => h === 'Application')).toHaveLength(1);
    expect(heads.at(-1)).toBe('Application');
    const weiGroup = panel.locator('div.grid', { has: page.locator('h4', { hasText: 'Wei Zhang' }) }).first();
    await weiGroup.getByText('Principal applicant', { exact: true }).first().waitFor();
    expect(pageErrors).toEqual([]);
  });
});

test('a case with nobody in a required role asks first whom it is for, whatever the check found', async () => {
  const api = await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD);
  const { caseId: zhang } = await caseNamed(api, 'Zhang family visit');
  const source = await api.get<{ template_id: string; participants: { role: string; person_id: string }[] }>(`/v0/applications/${zhang}`);
  // The spouse alone: the principal applicant's role is empty, and the case has questions of its own.
  const spouse = source.participants.find((p) => p.role !== 'applicant' && p.person_id)!;
  const created = await api.send<{ id: string }>('POST', '/v0/applications', {
    template_id: source.template_id,
    name: 'Whose visit',
    participants: [{ role: spouse.role, ordinal: 1, person_id: spouse.person_id }],
  });
  expect(created.status).toBe(201);

  const { page, pageErrors } = await suite.openSignedIn();
  await visit(suite.app, page, `/applications/${created.body.id}`);
  await page.getByText(/% ready/).waitFor();
  const outline = page.getByRole('navigation', { name: 'Whose visit' });
  await outline.getByRole('button', { name: /items? left ▾/ }).click();
  const first = page.getByRole('menu', { name: 'Still to fix' }).getByRole('menuitem').first();
  await expect.poll(() => first.textContent()).toMatch(/^Choose the Principal applicant/);
  expect(pageErrors).toEqual([]);
});

test.each([
  ['en', 'Cases', 'Dependent child'],
  ['zh', '案件', '随行子女'],
])('the person page names each case role by its template name (%s)', async (language, heading, role) => {
  const api = await recordsApi(suite.app, suite.app.services.demo.email, DEMO_PASSWORD);
  const { caseId } = await caseNamed(api, 'Zhang family visit');
  const detail = await api.get<{ participants: { role: string; person_id: string }[] }>(`/v0/applications/${caseId}`);
  const child = detail.participants.find((p) => p.role === 'dependant')!;

  const { context, page, pageErrors } = await suite.open();
  await context.addInitScript((code) => localStorage.setItem('language', code), language);
  await visit(suite.app, page, `/persons/${child.person_id}`);
  const zh = language === 'zh';
  await page.getByLabel(zh ? '邮箱' : 'Email').fill(suite.app.services.demo.email);
  await page.getByLabel(zh ? '密码' : 'Password').fill(DEMO_PASSWORD);
  await page.getByRole('button', { name: zh ? '登录' : 'Sign in', exact: true }).click();
  const cases = page.getByRole('region', { name: heading, exact: true });
  await cases.getByRole('button').first().waitFor();
  expect(await cases.getByRole('button').first().locator('span').first().textContent()).toMatch(new RegExp(` · ${role}$`));
  expect(pageErrors).toEqual([]);
});

describe('layout', () => {
  /** The page header's controls that stand outside the window or its margin. */
  const outside = (page: Page) =>
    page.evaluate(() => {
      const header = document.querySelector('main header')!;
      return [...header.querySelectorAll('button, select, h1')]
        .filter((el) => (el as HTMLElement).offsetParent !== null)
        .filter((el) => {
          const r = el.getBoundingClientRect();
          return r.left < 8 || r.right > window.innerWidth - 8;
        })
        .map((el) => el.textContent);
    });

  test.each([1024, 1280, 1920])('at %i px the header and its actions stay inside the window, "Fix next →" whole', async (width) => {
    const { page, pageErrors } = await openDemoCase();
    await page.setViewportSize({ width, height: 900 });
    const fixNext = page.getByRole('button', { name: 'Fix next →' }).first();
    await fixNext.waitFor();
    expect(await outside(page)).toEqual([]);
    await page.getByRole('navigation', { name: 'Zhang family visit' }).getByRole('button', { name: 'Review & Generate' }).click();
    await page.getByRole('heading', { level: 2, name: 'Review & Generate' }).waitFor();
    expect(await outside(page)).toEqual([]);
    const box = (await page.getByRole('button', { name: 'Fix next →' }).first().boundingBox())!;
    expect(box.x).toBeGreaterThanOrEqual(0);
    expect(box.x + box.width).toBeLessThanOrEqual(width);
    expect(pageErrors).toEqual([]);
  });

  test('a narrow window folds the header actions into "More actions" and offers Review & Generate', async () => {
    const { page } = await openDemoCase();
    await page.setViewportSize({ width: 800, height: 900 });
    const header = page.locator('main header');
    await header.getByRole('button', { name: 'More actions' }).click();
    await page.getByRole('menuitem', { name: 'Delete case' }).waitFor();
    await page.keyboard.press('Escape');
    expect(await header.getByRole('button', { name: 'Delete case' }).isVisible()).toBe(false);
    await header.getByRole('button', { name: 'Review & Generate' }).click();
    await page.getByRole('heading', { level: 2, name: 'Review & Generate' }).waitFor();
    expect(await outside(page)).toEqual([]);
  });
});
