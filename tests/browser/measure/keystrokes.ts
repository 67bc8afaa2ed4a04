// The keystroke timing of the measurements: typing into the focused input one keystroke at a time
// and timing each from the value's change until the page is idle again, optionally under the
// profiler (MEASURE_PROFILE set), whose busiest functions are then printed.
import type { BrowserContext, Page } from 'playwright-core';

export interface KeystrokeOptions {
  /**
   * Keystroke i sets the input to the first (i mod length) + 1 characters of this text, over and
   * over; without it, each keystroke adds the next letter of a–z to what the input holds.
   */
  cycle?: string;
}

/** The time of each of `count` keystrokes into the page's focused input, in milliseconds. */
export async function timeKeystrokes(context: BrowserContext, page: Page, count: number, { cycle }: KeystrokeOptions = {}) {
  return profiled(context, page, () =>
    page.evaluate(
      async ({ count, cycle }) => {
        const element = document.activeElement as HTMLInputElement;
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
        const idle = () =>
          new Promise<void>((resolve) => {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => resolve();
            channel.port2.postMessage(null);
          });
        const out: number[] = [];
        for (let i = 0; i < count; i++) {
          const next = cycle ? cycle.slice(0, (i % cycle.length) + 1) : element.value + String.fromCharCode(97 + (i % 26));
          const start = performance.now();
          setter.call(element, next);
          element.dispatchEvent(new Event('input', { bubbles: true }));
          await idle();
          out.push(performance.now() - start);
          await new Promise((r) => requestAnimationFrame(() => r(null)));
        }
        return out;
      },
      { count, cycle: cycle ?? null },
    ),
  );
}

/** Runs `work`; with MEASURE_PROFILE set, under the profiler, whose busiest functions are then printed. */
export async function profiled<T>(context: BrowserContext, page: Page, work: () => Promise<T>): Promise<T> {
  const cdp = process.env.MEASURE_PROFILE ? await context.newCDPSession(page) : null;
  if (cdp) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.start');
  }
  const result = await work();
  if (cdp) {
    const { profile } = (await cdp.send('Profiler.stop')) as {
      profile: { nodes: { callFrame: { functionName: string; url: string; lineNumber: number }; hitCount?: number }[] };
    };
    const self = new Map<string, number>();
    for (const n of profile.nodes) {
      const key = `${n.callFrame.functionName || '(anon)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber}`;
      self.set(key, (self.get(key) ?? 0) + (n.hitCount ?? 0));
    }
    console.log('PROFILE', [...self].sort((a, b) => b[1] - a[1]).slice(0, 25));
  }
  return result;
}

/** The value at quantile q of the values (the nearest rank below). */
export function quantile(values: readonly number[], q: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!;
}
