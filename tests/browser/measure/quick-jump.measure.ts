// The quick jump with 10,000 people on file: each keystroke typed into its search box, from the key
// press to the frame drawn after it, over the case list. Names are typed at a brisk pace with a
// pause after each (the search of the typed name runs in the pause), then cleared with Ctrl+A and
// Backspace; Ctrl+A counts as one keystroke (the Control key's own press is not timed).
// The anchor, in the same page and alternated word by word: the same keys typed into a bare input
// outside the interface, which costs only the browser's own handling of a key and its frame.
//
// What is timed: from the key event's time stamp to a message posted from the next animation frame
// callback, which arrives once that frame's work (style, layout, paint) is done. At the browser's
// 60 Hz cadence that next frame waits for the next vsync, anywhere from 0 to 16.7 ms after the key's
// own work is over, so the bare input alone already comes near 16 ms at p95 and the figure says
// more about where the vsync fell than about the keystroke. The figure held to the target is
// therefore taken in a Chromium with its frame rate unlimited (--disable-frame-rate-limit
// --disable-gpu-vsync, this measure's own browser): there a key's frame is started as soon as the
// key's work asks for one, and the time is the keystroke's own cost (the browser's delivery of the
// key, the handlers, React's render, style, layout and paint). The same words are typed in the
// harness's usual Chromium too, alternated with the first word by word, and printed as context on
// a second line (key press to the next 60 Hz frame).
// Even with the frame rate unlimited, a frame asked for within one frame interval of a frame that
// drew nothing waits out that interval. So each key, the first one included, is pressed a pause
// after the last frame the harness itself caused (its polling, a modifier's press), as a person's
// keys are; without that pause about one key in ten waited 17 ms in the bare input as well.
import { afterAll, beforeAll, test } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launchChromium } from '../support/browser';
import { profiled, quantile } from './keystrokes';
import { signedInPage, worldWithPeople } from './many-people';

const PEOPLE = Number(process.env.MEASURE_PEOPLE ?? 10_000);
const ROUNDS = Number(process.env.MEASURE_ROUNDS ?? 4);
const KEYSTROKE_MS = 16;
const WORDS = ['zhang wei', 'anna 12', 'garcia', "o'brien", 'tanaka yuki', 'jose 4', 'larsen', 'okafor chloe'];
/** The pause between two keys of a word, and after a word (longer than the search's debounce). */
const KEY_PAUSE_MS = 90;
const WORD_PAUSE_MS = 450;
/** Chromium's flags for a frame rate unlimited: each frame follows the work that asked for it instead of the next vsync. */
const UNLIMITED_ARGS = ['--disable-frame-rate-limit', '--disable-gpu-vsync'];

const world = worldWithPeople(PEOPLE);
let unlimited: Browser | undefined;
beforeAll(async () => {
  unlimited = await launchChromium(UNLIMITED_ARGS);
});
afterAll(async () => {
  await unlimited?.close();
});

/** Records, for every key pressed in the page, the time from the key press to the next frame. */
function watchKeys(page: Page) {
  return page.evaluate(() => {
    const w = window as unknown as { __keyFrames: number[] };
    w.__keyFrames = [];
    window.addEventListener(
      'keydown',
      (event) => {
        // A modifier's own press is no keystroke of its own: it is timed with its chord's key. A
        // frame asked for here would also hold that key's frame back by one frame interval.
        if (['Control', 'Shift', 'Alt', 'Meta'].includes(event.key)) return;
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
  // The first key follows a moment later, as the next keys do: a key pressed just after the last
  // frame of the polling above would wait one frame interval for its own.
  await page.waitForTimeout(KEY_PAUSE_MS);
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

interface Session {
  context: BrowserContext;
  page: Page;
  /** Each measured key's time in the quick jump, and in the bare input. */
  jump: number[];
  bare: number[];
}

/** A signed-in page in `browser` with the bare input added and the dialog opened once, unmeasured. */
async function openSession(browser: Browser): Promise<Session> {
  const { context, page } = await signedInPage({ ...world(), browser });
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
  return { context, page, jump: [], bare: [] };
}

/** `word` typed into the quick jump, then into the bare input. */
async function typeBoth(session: Session, word: string) {
  const { page } = session;
  const box = page.getByRole('combobox', { name: 'Quick jump' });
  await page.keyboard.press('Control+k');
  await box.waitFor();
  await settled(page);
  session.jump.push(...(await typeWord(page, word)));
  await page.keyboard.press('Escape');
  await box.waitFor({ state: 'detached' });
  await page.locator('#bare-input').focus();
  session.bare.push(...(await typeWord(page, word)));
  await page.locator('#bare-input').blur();
}

test(`quick jump keystrokes at ${PEOPLE} people`, async () => {
  const own = await openSession(unlimited!);
  const aligned = await openSession(world().browser);
  await profiled(own.context, own.page, async () => {
    for (let round = 0; round < ROUNDS; round++) {
      for (const word of WORDS) {
        await typeBoth(own, word);
        await typeBoth(aligned, word);
      }
    }
  });
  await own.context.close();
  await aligned.context.close();

  const ms = (v: number) => `${v.toFixed(1)} ms`;
  const line = (values: number[]) => `p50 ${ms(quantile(values, 0.5))}, p95 ${ms(quantile(values, 0.95))}, max ${ms(Math.max(...values))}`;
  const compared = ({ jump, bare }: Session) => {
    const p95 = quantile(jump, 0.95);
    return {
      p95,
      text: `${line(jump)}; the same keys in a bare input ${line(bare)}; p95 ratio ${(p95 / quantile(bare, 0.95)).toFixed(2)}`,
    };
  };
  const target = compared(own);
  console.log(
    `MEASURE quick jump, ${PEOPLE} people, key press to its frame (frame rate unlimited) over ${own.jump.length} keystrokes: ` +
      `${target.text} (target ${KEYSTROKE_MS} ms at p95: ${target.p95 <= KEYSTROKE_MS ? 'met' : 'missed'})`,
  );
  console.log(
    `MEASURE quick jump, ${PEOPLE} people, key press to the next 60 Hz frame over ${aligned.jump.length} keystrokes ` +
      `(context, the vsync's wait included): ${compared(aligned).text}`,
  );
}, 900_000);
