// The people list with 10,000 people on file: how long after the route opens the first rows show,
// whether the next page of 50 arrives before a user scrolling at a brisk pace reaches the end of
// the rows loaded, and what one keystroke in the search costs until the page is idle again.
// The people are written straight into a fresh data folder of the stand-in services.
import { test } from 'vitest';
import type { Page } from 'playwright-core';
import { DEMO_PASSWORD, expectCaseList } from '../support/app-under-test';
import { recordsApi } from '../support/records-api';
import { quantile, timeKeystrokes } from './keystrokes';
import { signedInPage, worldWithPeople } from './many-people';

const PEOPLE = Number(process.env.MEASURE_PEOPLE ?? 10_000);
const OPENS = Number(process.env.MEASURE_OPENS ?? 9);
const KEYSTROKES = Number(process.env.MEASURE_KEYSTROKES ?? 60);
const PAGES = Number(process.env.MEASURE_PAGES ?? 6);
const FIRST_ROWS_MS = 300;
const KEYSTROKE_MS = 16;
// Scrolling by the wheel at two paces: a brisk reader (100 px every 50 ms, 2,000 px a second) and a
// fling through the list (300 px every 50 ms, 6,000 px a second).
const SCROLL_PACES = [100, 300];
const SCROLL_PAUSE = 50;

const world = worldWithPeople(PEOPLE);

const ms = (v: number) => `${v.toFixed(1)} ms`;
const personRows = (page: Page) => page.locator('a[href^="#/persons/pers_measure"]');

/** Time from the hash change to the first person row in the document, measured in the page. */
function timeRouteOpen(page: Page): Promise<{ total: number; code: number }> {
  return page.evaluate(
    () =>
      new Promise<{ total: number; code: number }>((resolve) => {
        const start = performance.now();
        // The page's code fetched on the way (the route's chunk), until its last byte.
        const code = () =>
          Math.max(
            0,
            ...performance
              .getEntriesByType('resource')
              .filter((e) => e.startTime >= start && /\.js$/.test(e.name))
              .map((e) => (e as PerformanceResourceTiming).responseEnd - start),
          );
        const seen = () => document.querySelector('a[href^="#/persons/pers_measure"]');
        const observer = new MutationObserver(() => {
          if (seen()) {
            observer.disconnect();
            // The rows are in the document; the time is taken once they are painted.
            requestAnimationFrame(() => resolve({ total: performance.now() - start, code: code() }));
          }
        });
        observer.observe(document.body, { childList: true, subtree: true });
        window.location.hash = '#/persons';
      }),
  );
}

test(`the people list over ${PEOPLE} people`, async () => {
  const { services, server } = world();
  // The service's own time for the list's first page, over loopback HTTP from here.
  const api = await recordsApi({ services } as Parameters<typeof recordsApi>[0], services.demo.email, DEMO_PASSWORD);
  const serviceTimes: number[] = [];
  for (let i = 0; i < 21; i++) {
    const start = performance.now();
    await api.get('/v0/persons?q=&limit=50&exclude_representatives=true&relatives=exclude');
    serviceTimes.push(performance.now() - start);
  }

  const { context, page: opened } = await signedInPage(world());

  // First rows after the route opens: each time from the case list, with the list's cache dropped by
  // a fresh page (the session is restored from the bridge's stored token).
  const opens: number[] = [];
  const code: number[] = [];
  for (let i = 0; i < OPENS; i++) {
    const fresh = await context.newPage();
    await fresh.goto(`${server.origin}/#/applications`);
    await expectCaseList(fresh);
    // The case list drawn with its rows: the page has settled from its start (its heading shows
    // before its rows do) and the route opens from a page at rest.
    await fresh.locator('a[href^="#/applications/"]').first().waitFor();
    const timing = await timeRouteOpen(fresh);
    opens.push(timing.total);
    code.push(timing.code);
    await fresh.close();
  }

  // Scrolling: the next page must be there before the end of the loaded rows comes into view.
  const scrolls: { pace: number; pages: number; reachedEnd: number }[] = [];
  let page = opened;
  for (const pace of SCROLL_PACES) {
    page = await context.newPage();
    await page.goto(`${server.origin}/#/persons`);
    await personRows(page).first().waitFor();
    await page.mouse.move(640, 500);
    let reachedEnd = 0;
    let pages = 1;
    const deadline = Date.now() + 60_000;
    while (pages < PAGES && Date.now() < deadline) {
      await page.mouse.wheel(0, pace);
      await page.waitForTimeout(SCROLL_PAUSE);
      const state = await page.evaluate(() => {
        const rows = document.querySelectorAll('a[href^="#/persons/pers_measure"]');
        const last = rows[rows.length - 1]?.getBoundingClientRect();
        return { count: rows.length, endInView: !!last && last.bottom <= window.innerHeight };
      });
      if (state.endInView && Math.ceil(state.count / 50) === pages) {
        reachedEnd += 1;
        // Wait for the page like the user would, then go on.
        await page.waitForFunction((n) => document.querySelectorAll('a[href^="#/persons/pers_measure"]').length > n, state.count, {
          timeout: 10_000,
        });
      }
      pages = Math.max(pages, Math.ceil((await personRows(page).count()) / 50));
    }
    scrolls.push({ pace, pages, reachedEnd });
  }
  const pages = scrolls.at(-1)!.pages;

  // Typing in the search, with the pages above loaded: every keystroke until the page is idle.
  const search = page.getByRole('searchbox', { name: 'Search by name' });
  await search.focus();
  const strokes = await timeKeystrokes(context, page, KEYSTROKES, {
    cycle: 'zhang wei anna garcia okafor silva tanaka dubois larsen',
  });
  await context.close();

  const verdict = (ok: boolean) => (ok ? 'met' : 'missed');
  console.log(`MEASURE people list, ${PEOPLE} people: the service answers a page of 50 in ${ms(quantile(serviceTimes, 0.5))} (median)`);
  console.log(
    `MEASURE people list, ${PEOPLE} people: first rows p50 ${ms(quantile(opens, 0.5))}, max ${ms(Math.max(...opens))} after the route opens over ${OPENS} opens, of which the route's code arrived after ${ms(quantile(code, 0.5))} (median) (target ${FIRST_ROWS_MS} ms: ${verdict(Math.max(...opens) <= FIRST_ROWS_MS)})`,
  );
  for (const { pace, pages: through, reachedEnd } of scrolls) {
    console.log(
      `MEASURE people list, scrolling ${pace} px every ${SCROLL_PAUSE} ms (${(pace * 1000) / SCROLL_PAUSE} px/s) through ${through} pages of 50: the end of the loaded rows came into view ${reachedEnd} times before the next page (target 0: ${verdict(reachedEnd === 0)})`,
    );
  }
  console.log(
    `MEASURE people list, search keystroke with ${pages * 50} rows loaded: p50 ${ms(quantile(strokes, 0.5))}, p95 ${ms(quantile(strokes, 0.95))}, max ${ms(Math.max(...strokes))} over ${KEYSTROKES} keystrokes (target ${KEYSTROKE_MS} ms at p95: ${verdict(quantile(strokes, 0.95) <= KEYSTROKE_MS)})`,
  );
}, 300_000);
