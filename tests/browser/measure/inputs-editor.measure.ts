// How long one keystroke in a text answer takes on a page of 200 questions: the demo case's
// requirements get 200 more questions of the case itself on one page, and a text answer is typed
// into, one character at a time, timing each input event until the page is idle again.
import { afterAll, beforeAll, test } from 'vitest';
import { DEMO_PASSWORD, expectCaseList, signIn, startAppUnderTest, visit, type AppUnderTest } from '../support/app-under-test';
import { installTestBridge } from '../support/test-bridge';
import { quantile, timeKeystrokes } from './keystrokes';

const QUESTIONS = 200;
const KEYSTROKES = Number(process.env.MEASURE_KEYSTROKES ?? 80);
const TARGET_MS = 16;
let app: AppUnderTest;
beforeAll(async () => {
  app = await startAppUnderTest();
});
afterAll(async () => {
  await app?.stop();
});

function withQuestions(body: unknown): unknown {
  const reply = body as { items?: unknown[] };
  const items = Array.from({ length: QUESTIONS }, (_, i) => ({
    item: { kind: 'input', participant_id: 'application', ref: `bench_q${i}` },
    status: 'unset',
    optional: false,
    issue_codes: [],
    display_name: { en: `Bench question ${i}`, zh: `测试问题 ${i}` },
    value: null,
    type: 'string',
    max_length: 200,
    group: { key: 'bench', display_name: { en: 'Bench', zh: '测试' } },
    targets: [],
  }));
  return { ...reply, items: [...(reply.items ?? []), ...items] };
}

test(`one keystroke with ${QUESTIONS} questions on the page`, async () => {
  const context = await app.browser.newContext({ viewport: { width: 1280, height: 900 } });
  await installTestBridge(context, {
    services: { accountd: app.services.urls.accountd, tovane: app.services.urls.tovane },
    rewriteJson: ({ method, path }, body) =>
      method === 'GET' && /^\/v0\/applications\/[^/]+\/requirements/.test(path) ? withQuestions(body) : body,
  });
  const page = await context.newPage();
  await visit(app, page, '/applications');
  await signIn(page, app.services.demo.email, DEMO_PASSWORD);
  await expectCaseList(page);
  await page.getByRole('link', { name: 'Zhang family visit' }).click();
  await page.getByText(/% ready/).waitFor();
  await page
    .getByRole('navigation', { name: 'Zhang family visit' })
    .getByRole('button', { name: /^Bench/ })
    .click();
  const input = page.getByLabel('Bench question 0');
  await input.waitFor();
  await input.focus();
  const times = await timeKeystrokes(context, page, KEYSTROKES);
  const at = (q: number) => quantile(times, q);
  const verdict = at(0.95) <= TARGET_MS ? 'met' : 'missed';
  console.log(
    `MEASURE inputs editor, ${QUESTIONS} questions: keystroke p50 ${at(0.5).toFixed(2)} ms, p95 ${at(0.95).toFixed(2)} ms, max ${Math.max(...times).toFixed(2)} ms over ${KEYSTROKES} keystrokes (target ${TARGET_MS} ms at p95: ${verdict})`,
  );
  await context.close();
});
