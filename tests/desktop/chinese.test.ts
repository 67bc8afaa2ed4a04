// The program in Chinese under Xvfb: the page's texts are Chinese and the window draws them with
// real glyphs (a machine without a CJK font draws boxes, which no text recognition reads back).
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { ROOT, createWorld, startDisplay, type Display, type ProgramRun, type World } from './support/desktop';
import { Window } from './support/ui';

let display: Display;
let world: World | undefined;
let run: ProgramRun | undefined;

beforeAll(async () => {
  display = await startDisplay();
});

afterAll(async () => {
  await run?.quit();
  await world?.dispose();
  await display?.stop();
});

test('the sign-in page in Chinese shows Chinese text, drawn with glyphs', async () => {
  world = await createWorld(display);
  run = await world.launch();
  const win = new Window(run.session);
  await win.get('heading', 'Sign in', { level: 1, timeoutMs: 15_000 });
  await win.click('button', '中文');
  await win.get('heading', '登录', { level: 1 });

  const page = await run.session.execute<{ lang: string; text: string }>(
    'return { lang: document.documentElement.lang, text: document.body.innerText };',
  );
  expect(page.lang).toBe('zh-CN');
  const han = page.text.match(/\p{Script=Han}/gu) ?? [];
  const latin = page.text.match(/[A-Za-z]/g) ?? [];
  expect(han.length).toBeGreaterThan(latin.length);

  const picture = await run.session.screenshot();
  const folder = join(ROOT, 'build/test-results/desktop');
  mkdirSync(folder, { recursive: true });
  const file = join(folder, 'sign-in-zh.png');
  writeFileSync(file, picture);
  // Tesseract separates Chinese characters with blanks; compare without them.
  const read = execFileSync('tesseract', [file, '-', '-l', 'chi_sim'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const seen = read.replace(/\s+/g, '');
  // The title and the line below it: large enough to be read back reliably.
  expect(seen, `the text read from ${file}`).toContain('登录');
  expect(seen, `the text read from ${file}`).toContain('使用你的');
});
