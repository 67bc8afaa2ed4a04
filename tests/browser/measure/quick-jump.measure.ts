// The quick jump with 10,000 people on file: each keystroke typed into its search box, from the key
// press to the next frame drawn after it, over the case list. Names are typed at a brisk pace with
// a pause after each (the search of the typed name runs in the pause), then cleared with one key.
// The anchor, in the same page and alternated word by word: the same keys typed into a bare input
// outside the interface, which costs only the browser's own frame.
import { test } from 'vitest';
import type { Page } from 'playwright-core';
import { profiled, quantile } from './keystrokes';
import { signedInPage, worldWithPeople } from './many-people';

const PEOPLE = Number(process.env.MEASURE_PEOPLE ?? 10_000);
const ROUNDS = Number(process.env.MEASURE_ROUNDS ?? 4);
const KEYSTROKE_MS = 16;
const WORDS = ['zhang wei', 'anna 12', 'garcia', "o'brien", 'tanaka yuki', 'jose 4', 'larsen', 'okafor chloe'];
/** The pause between two keys of a word, and after a word (longer than the search's debounce). */
const KEY_PAUSE_MS = 90;
const WORD_PAUSE_MS = 450;

const world = worldWithPeople(PEOPLE);

/** Records, for every key pressed in the page, the time from the key press to the next frame. */
function watchKeys(page: Page) {
  return page.evaluate(() => {
    const w = window as unknown as { __keyFrames: number[] };
    w.__keyFrames = [];
    window.addEventListener(
      'keydown',
      (event) => {
        const pressed = event.timeStamp;
        requestAnimationFrame(() => {
          // After the frame's own work: a message posted from the frame callback arrives once the
          // frame has been drawn.
          const channel = new MessageChannel();
          channel.port1.onmessage = () => w.__keyFrames.push(performance.now() - pressed);
          channel.port2.postMessage(null);
        });
      },
      { capture: true },
    );
  });
}

/**
 * Waits until the opened dialog has settled: its opening motion over and its first entries listed
 * (no search under way), as it is when the representative starts typing a name.
 */
async function settled(page: Page) {
  await page.waitForFunction(
    () =>
      !document.querySelector('[data-testid="quick-jump-searching"]') &&
      document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity),
  );
}

/** Types `word` key by key, clears it with Ctrl+A and Backspace, and answers each key's time. */
async function typeWord(page: Page, word: string): Promise<number[]> {
  const before = await page.evaluate(() => (window as unknown as { __keyFrames: number[] }).__keyFrames.length);
  let keys = 0;
  const press = async (key: string) => {
    await page.keyboard.press(key);
    keys += 1;
    await page.waitForFunction((n) => (window as unknown as { __keyFrames: number[] }).__keyFrames.length >= n, before + keys);
  };
  for (const ch of word) {
    await press(ch === ' ' ? 'Space' : ch);
    await page.waitForTimeout(KEY_PAUSE_MS);
  }
  await page.waitForTimeout(WORD_PAUSE_MS);
  await page.keyboard.down('Control');
  await press('a');
  await page.keyboard.up('Control');
  await press('Backspace');
  await page.waitForTimeout(WORD_PAUSE_MS);
  return page.evaluate((from) => (window as unknown as { __keyFrames: number[] }).__keyFrames.slice(from), before);
}

test(`quick jump keystrokes at ${PEOPLE} people`, async () => {
  const { context, page } = await signedInPage(world());
  await page.evaluate(() => {
    const input = document.createElement('input');
    input.id = 'bare-input';
    input.setAttribute('aria-label', 'bare input');
    input.style.cssText = 'position:fixed;left:8px;bottom:8px;width:200px';
    document.body.append(input);
  });
  await watchKeys(page);
  const box = page.getByRole('combobox', { name: 'Quick jump' });
  // One word of each first, unmeasured: the first opening loads what the dialog needs.
  await page.keyboard.press('Control+k');
  await box.waitFor();
  await settled(page);
  await typeWord(page, 'warm up');
  await page.keyboard.press('Escape');
  await box.waitFor({ state: 'detached' });

  const jump: number[] = [];
  const bare: number[] = [];
  await profiled(context, page, async () => {
    for (let round = 0; round < ROUNDS; round++) {
      for (const word of WORDS) {
        await page.keyboard.press('Control+k');
        await box.waitFor();
        await settled(page);
        jump.push(...(await typeWord(page, word)));
        await page.keyboard.press('Escape');
        await box.waitFor({ state: 'detached' });
        await page.locator('#bare-input').focus();
        bare.push(...(await typeWord(page, word)));
        await page.locator('#bare-input').blur();
      }
    }
  });
  await context.close();

  const ms = (v: number) => `${v.toFixed(1)} ms`;
  const line = (values: number[]) => `p50 ${ms(quantile(values, 0.5))}, p95 ${ms(quantile(values, 0.95))}, max ${ms(Math.max(...values))}`;
  const p95 = quantile(jump, 0.95);
  console.log(
    `MEASURE quick jump, ${PEOPLE} people, key press to next frame over ${jump.length} keystrokes: ${line(jump)}; ` +
      `the same keys in a bare input ${line(bare)}; p95 ratio ${(p95 / quantile(bare, 0.95)).toFixed(2)} ` +
      `(target ${KEYSTROKE_MS} ms at p95: ${p95 <= KEYSTROKE_MS ? 'met' : 'missed'})`,
  );
}, 600_000);
