// The pages a representative spends the day on, in Chromium against the stand-ins, at 1024 and
// 1280 px in English and Chinese (and 1920 px in English): every step of a case (the review step
// among them), a person page and the other pages keep their margins, their header actions inside
// the window and every field inside its box with its value readable. Each state's screenshot is kept in build/test-results/browser/layout/.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { appSuite, DEMO_PASSWORD, expectCaseList, signIn, visit } from './support/app-under-test';

const RESULTS = join(new URL('../..', import.meta.url).pathname, 'build/test-results/browser/layout');
mkdirSync(RESULTS, { recursive: true });

const suite = appSuite();

/** Least room between the page's content and the window's edges. */
const MARGIN = 12;

/**
 * What is wrong with the page as drawn: content at the window's edge or beyond it, a control
 * wider than the box it stands in, a form field whose value is cut, a table's field squeezed.
 * Content inside a box that scrolls sideways (a wide table) may run past its box; the box itself
 * may not.
 */
function geometryFaults(page: Page, margin: number): Promise<string[]> {
  return page.evaluate((least) => {
    const faults: string[] = [];
    const width = document.documentElement.clientWidth;
    const name = (el: Element) =>
      `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''} "${(el.getAttribute('aria-label') ?? el.textContent ?? '').trim().slice(0, 40)}"`;
    const shown = (el: Element) => {
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden';
    };
    const scrollsSideways = (el: Element) => {
      for (let p = el.parentElement; p && p.tagName !== 'MAIN'; p = p.parentElement) {
        const x = getComputedStyle(p).overflowX;
        if ((x === 'auto' || x === 'scroll') && p.scrollWidth > p.clientWidth) return true;
      }
      return false;
    };
    const main = document.querySelector('main');
    if (!main) return ['no main element'];
    if (main.scrollWidth > main.clientWidth + 1) faults.push(`the page scrolls sideways (${main.scrollWidth} > ${main.clientWidth})`);
    for (const el of main.querySelectorAll('*')) {
      if (!shown(el) || el.closest('[aria-hidden="true"], .sr-only') || scrollsSideways(el)) continue;
      const r = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      // A wrapper across the window whose own padding keeps its content off the edges.
      const left = r.left + (r.left < least ? parseFloat(style.paddingLeft) : 0);
      const right = r.right - (r.right > width - least ? parseFloat(style.paddingRight) : 0);
      const plain = style.backgroundColor === 'rgba(0, 0, 0, 0)' && parseFloat(style.borderLeftWidth) === 0;
      if ((plain ? left : r.left) < least - 0.5 || (plain ? right : r.right) > width - least + 0.5) {
        faults.push(`${name(el)} reaches the window's edge: ${Math.round(r.left)}–${Math.round(r.right)} of ${width}`);
        continue;
      }
      if (el.matches('input, select, textarea, button, [role="combobox"]')) {
        const box = el.parentElement!.getBoundingClientRect();
        if (r.left < box.left - 1 || r.right > box.right + 1) faults.push(`${name(el)} stands outside its box`);
      }
      if (el instanceof HTMLInputElement && el.type !== 'checkbox' && el.type !== 'radio') {
        // A field of a form shows its whole value; one in a table row keeps a width to type in
        // (its table scrolls sideways instead of squeezing it).
        if (el.closest('table')) {
          if (r.width < 100) faults.push(`${name(el)} is squeezed to ${Math.round(r.width)} px`);
        } else if (el.value && el.scrollWidth > el.clientWidth + 1) faults.push(`${name(el)} cuts its value "${el.value}"`);
      }
    }
    return [...new Set(faults)];
  }, margin);
}

async function openAt(width: number, language: 'en' | 'zh'): Promise<Page> {
  const { context, page } = await suite.open();
  await context.addInitScript((lang) => localStorage.setItem('language', lang), language);
  await page.setViewportSize({ width, height: 900 });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await visit(suite.app, page, '/login');
  if (language === 'en') {
    await signIn(page, suite.app.services.demo.email, DEMO_PASSWORD);
    await expectCaseList(page);
  } else {
    await page.getByLabel('邮箱').fill(suite.app.services.demo.email);
    await page.getByLabel('密码').fill(DEMO_PASSWORD);
    await page.getByRole('button', { name: '登录', exact: true }).click();
    await page.getByRole('heading', { level: 1, name: '案件' }).waitFor();
  }
  return page;
}

async function settle(page: Page): Promise<void> {
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  // Two frames: what the last data drew has been laid out.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

async function expectSound(page: Page, shot: string): Promise<void> {
  await settle(page);
  await page.screenshot({ path: join(RESULTS, `${shot}.png`), fullPage: false });
  expect(await geometryFaults(page, MARGIN), shot).toEqual([]);
}

const CASES = [
  { width: 1024, language: 'en' as const },
  { width: 1280, language: 'en' as const },
  { width: 1024, language: 'zh' as const },
  { width: 1280, language: 'zh' as const },
  { width: 1920, language: 'en' as const },
];

describe.each(CASES)('$width px, $language', ({ width, language }) => {
  test('every step of a case, the review step among them', async () => {
    const page = await openAt(width, language);
    await page.getByRole('link', { name: 'Zhang family visit' }).click();
    await page.getByRole('heading', { level: 1, name: 'Zhang family visit' }).waitFor();
    await page
      .getByText(/(% ready|已就绪 \d+%)$/)
      .first()
      .waitFor();
    // Step by step with the page's own "Next" button (after the outline's own "Review & Generate"),
    // up to and with the review step.
    const next = page.getByRole('button', { name: language === 'en' ? /^(Next →|Review & Generate)$/ : /^(下一步 →|核对并生成)$/ });
    const review = page.getByRole('heading', { name: language === 'en' ? 'Review & Generate' : '核对并生成' });
    for (let step = 1; ; step++) {
      await page.locator('main [aria-busy="true"]').waitFor({ state: 'detached' });
      await expectSound(page, `case-step-${step}-${width}-${language}`);
      if (await review.isVisible()) break;
      expect(step).toBeLessThan(20);
      await next.last().click();
    }
  });

  test('a person page', async () => {
    const page = await openAt(width, language);
    await page
      .getByRole('navigation')
      .getByRole('link', { name: language === 'en' ? 'People' : '人物库' })
      .click();
    await page.getByRole('link', { name: 'Wei Zhang' }).first().click();
    await page.getByRole('heading', { level: 1, name: 'Wei Zhang' }).waitFor();
    await page.locator('[data-section]').first().waitFor();
    await expectSound(page, `person-${width}-${language}`);
  });

  test('the lists, an employer, the representatives, a new case and the Nestuno import', async () => {
    const page = await openAt(width, language);
    const routes = [
      '/applications',
      '/applications/new',
      '/persons',
      '/employers',
      '/settings/representatives',
      '/settings/import-nestuno',
    ];
    for (const route of routes) {
      await visit(suite.app, page, route);
      await page.locator('main h1').first().waitFor();
      await expectSound(page, `page${route.replaceAll('/', '-')}-${width}-${language}`);
    }
    await visit(suite.app, page, '/employers');
    await page.locator('main table a').first().click();
    await expect.poll(() => new URL(page.url()).hash).toMatch(/^#\/employers\/[^/]+$/);
    await page.locator('main h1').first().waitFor();
    await expectSound(page, `page-employer-${width}-${language}`);
  });
});
