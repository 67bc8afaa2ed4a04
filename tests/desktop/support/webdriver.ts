// A small W3C WebDriver client over fetch, for WebKitWebDriver driving the program. Only the
// commands these tests use; every call has its own time-out, so that a program that never takes
// the session (or a driver that stopped answering) fails the test instead of hanging it.

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverError extends Error {
  override name = 'WebDriverError';
  constructor(
    readonly error: string,
    message: string,
  ) {
    super(`${error}: ${message}`);
  }
}

export interface ElementRef {
  [ELEMENT_KEY]: string;
}

async function call<T>(base: string, method: string, path: string, body?: unknown, timeoutMs = 15_000): Promise<T> {
  let response: Response;
  try {
    response = await fetch(base + path, {
      method,
      headers: body === undefined ? undefined : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
  } catch (error) {
    throw new WebDriverError('no answer', `${method} ${path}: ${(error as Error).message}`);
  }
  const text = await response.text();
  let reply: { value?: unknown } = {};
  try {
    reply = text ? (JSON.parse(text) as { value?: unknown }) : {};
  } catch {
    throw new WebDriverError('bad reply', `${method} ${path} answered ${response.status}: ${text.slice(0, 200)}`);
  }
  const value = reply.value as { error?: string; message?: string } | undefined;
  if (!response.ok || (value && typeof value === 'object' && typeof value.error === 'string')) {
    throw new WebDriverError(value?.error ?? `status ${response.status}`, value?.message ?? text.slice(0, 200));
  }
  return reply.value as T;
}

export interface SessionOptions {
  binary: string;
  args: string[];
  /** Client-side limit on the new-session call. */
  timeoutMs?: number;
}

/** One WebDriver session on a driver at `base` (http://127.0.0.1:PORT). */
export class Session {
  private constructor(
    private readonly base: string,
    readonly id: string,
    readonly capabilities: Record<string, unknown>,
  ) {}

  static async start(base: string, options: SessionOptions): Promise<Session> {
    const reply = await call<{ sessionId: string; capabilities: Record<string, unknown> }>(
      base,
      'POST',
      '/session',
      {
        capabilities: {
          alwaysMatch: { 'webkitgtk:browserOptions': { binary: options.binary, args: options.args } },
        },
      },
      options.timeoutMs ?? 20_000,
    );
    return new Session(base, reply.sessionId, reply.capabilities);
  }

  private cmd<T>(method: string, path: string, body?: unknown, timeoutMs?: number): Promise<T> {
    return call<T>(this.base, method, `/session/${this.id}${path}`, body, timeoutMs);
  }

  /** Ends the session; the program closes its window and exits. */
  async end(): Promise<void> {
    await call(this.base, 'DELETE', `/session/${this.id}`, undefined, 10_000);
  }

  url(): Promise<string> {
    return this.cmd('GET', '/url');
  }

  title(): Promise<string> {
    return this.cmd('GET', '/title');
  }

  execute<T>(script: string, ...args: unknown[]): Promise<T> {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  executeAsync<T>(script: string, ...args: unknown[]): Promise<T> {
    return this.cmd('POST', '/execute/async', { script, args });
  }

  async find(css: string): Promise<ElementRef | null> {
    const found = await this.cmd<ElementRef[]>('POST', '/elements', { using: 'css selector', value: css });
    return found[0] ?? null;
  }

  click(element: ElementRef): Promise<void> {
    return this.cmd('POST', `/element/${element[ELEMENT_KEY]}/click`, {});
  }

  type(element: ElementRef, text: string): Promise<void> {
    return this.cmd('POST', `/element/${element[ELEMENT_KEY]}/value`, { text });
  }

  clear(element: ElementRef): Promise<void> {
    return this.cmd('POST', `/element/${element[ELEMENT_KEY]}/clear`, {});
  }

  text(element: ElementRef): Promise<string> {
    return this.cmd('GET', `/element/${element[ELEMENT_KEY]}/text`);
  }

  property<T = unknown>(element: ElementRef, name: string): Promise<T> {
    return this.cmd('GET', `/element/${element[ELEMENT_KEY]}/property/${encodeURIComponent(name)}`);
  }

  /** Presses a chord such as ["\uE009", "k"] (Control+K) with real key events. */
  async pressKeys(keys: string[]): Promise<void> {
    const actions = [
      ...keys.map((value) => ({ type: 'keyDown', value })),
      ...[...keys].reverse().map((value) => ({ type: 'keyUp', value })),
    ];
    await this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.cmd('DELETE', '/actions');
  }

  /** A PNG of the window, after two animation frames so that it shows the latest picture. */
  async screenshot(): Promise<Buffer> {
    await this.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
    const base64 = await this.cmd<string>('GET', '/screenshot', undefined, 30_000);
    return Buffer.from(base64, 'base64');
  }
}

export const Keys = { control: '\uE009', enter: '\uE007', escape: '\uE00C' } as const;

/** Polls `probe` until it answers something other than null, undefined or false. */
export async function until<T>(what: string, probe: () => Promise<T | null | undefined | false>, timeoutMs = 10_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  let last: unknown = null;
  for (;;) {
    try {
      const value = await probe();
      if (value !== null && value !== undefined && value !== false) return value;
    } catch (error) {
      // A page in the middle of a navigation answers errors for a moment.
      last = error;
    }
    if (Date.now() >= deadline) {
      throw new Error(`timed out waiting for ${what}${last ? ` (last error: ${(last as Error).message})` : ''}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
