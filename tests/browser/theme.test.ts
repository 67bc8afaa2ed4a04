// The built page in Chromium under the application's policy: the tokens of every skin and theme,
// and the start-up script applying the saved choice before the first paint.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launchChromium } from './support/browser';
import { startStaticServer, type StaticServer } from './support/static-server';

let server: StaticServer;
let browser: Browser;

beforeAll(async () => {
  server = await startStaticServer();
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

interface Observed {
  violations: string[];
  firstThemeChange: { theme: string | null; skin: string | null; bodyParsed: boolean; at: number } | null;
  firstFrame: { theme: string | null; skin: string | null } | null;
}

/**
 * Opens the page with the given stored preferences. The recorder runs before any script of the
 * page: it notes policy violations, the first change the start-up script makes to the root
 * element, and what the root looked like at the first animation frame (before the first paint).
 */
async function openPage(
  stored: Record<string, string>,
  colorScheme: 'light' | 'dark' = 'light',
): Promise<{ page: Page; context: BrowserContext }> {
  const context = await browser.newContext({ colorScheme });
  await context.addInitScript((entries: Record<string, string>) => {
    const w = window as unknown as { __observed: Observed };
    // The root element does not exist yet when this runs: read it at each use.
    const root = () => document.documentElement;
    w.__observed = { violations: [], firstThemeChange: null, firstFrame: null };
    if (!sessionStorage.getItem('seeded')) {
      localStorage.clear();
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
      sessionStorage.setItem('seeded', '1');
    }
    document.addEventListener('securitypolicyviolation', (event) => {
      w.__observed.violations.push(`${event.violatedDirective} ${event.blockedURI}`);
    });
    new MutationObserver((records, observer) => {
      if (records.some((r) => r.target === root() && r.attributeName === 'data-theme')) {
        w.__observed.firstThemeChange = {
          theme: root().getAttribute('data-theme'),
          skin: root().getAttribute('data-skin'),
          bodyParsed: document.body !== null,
          at: performance.now(),
        };
        observer.disconnect();
      }
    }).observe(document, { attributes: true, subtree: true, attributeFilter: ['data-theme'] });
    requestAnimationFrame(() => {
      w.__observed.firstFrame = { theme: root().getAttribute('data-theme'), skin: root().getAttribute('data-skin') };
    });
  }, stored);
  const page = await context.newPage();
  const consoleErrors: string[] = [];
  page.on('console', (message) => {
    if (message.type() === 'error') consoleErrors.push(message.text());
  });
  const response = await page.goto(`${server.origin}/`, { waitUntil: 'load' });
  expect(response?.headers()['content-security-policy']).toContain("script-src 'self'");
  await page.evaluate(() => document.fonts.ready);
  expect(consoleErrors.filter((text) => /Content Security Policy/i.test(text))).toEqual([]);
  return { page, context };
}

function observed(page: Page): Promise<Observed> {
  return page.evaluate(() => (window as unknown as { __observed: Observed }).__observed);
}

/** The root's tokens as computed, and token colours resolved through a probe element. */
function readTokens(page: Page, names: string[]) {
  return page.evaluate((list) => {
    const style = getComputedStyle(document.documentElement);
    return Object.fromEntries(list.map((name) => [name, style.getPropertyValue(name).trim()]));
  }, names);
}

/**
 * Compares each token with the value written for it after the browser has read both (the style
 * sheet is minified, so "#ffffff" arrives as "#fff"); gives the tokens that differ.
 */
function sameAsWritten(page: Page, tokens: Record<string, string>) {
  return page.evaluate((expected) => {
    const probe = document.createElement('div');
    document.body.append(probe);
    const property = (value: string) => (/px$/.test(value) ? 'border-top-left-radius' : 'color');
    const read = (prop: string, value: string) => {
      probe.style.setProperty(prop, value);
      const got = getComputedStyle(probe).getPropertyValue(prop);
      probe.style.removeProperty(prop);
      return got;
    };
    const differing: Record<string, string> = {};
    for (const [name, value] of Object.entries(expected)) {
      const prop = property(value);
      const actual = read(prop, `var(${name})`);
      if (actual !== read(prop, value)) differing[name] = actual;
    }
    probe.remove();
    return differing;
  }, tokens);
}

function resolveColour(page: Page, expression: string) {
  return page.evaluate((value) => {
    const probe = document.createElement('div');
    probe.style.color = value;
    document.body.append(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    return colour;
  }, expression);
}

const SKIN_TABLE: Array<{
  skin: string;
  theme: 'light' | 'dark';
  tokens: Record<string, string>;
  display: 'sans' | 'serif';
}> = [
  {
    skin: 'ledger',
    theme: 'light',
    display: 'sans',
    tokens: {
      '--bg-paper': '#f7f5f1',
      '--action-primary': '#3d6951',
      '--accent-ink': '#2f5b44',
      '--radius-card': '10px',
      '--success-500': '#1E9E63',
    },
  },
  {
    skin: 'ledger',
    theme: 'dark',
    display: 'sans',
    tokens: {
      '--bg-paper': '#141614',
      '--action-primary': '#2f6b4b',
      '--accent-ink': '#79d19e',
      '--radius-card': '10px',
      '--success-500': '#3DD68C',
    },
  },
  {
    skin: 'slate',
    theme: 'light',
    display: 'sans',
    tokens: {
      '--bg-paper': '#f4f7fb',
      '--action-primary': '#2563eb',
      '--ink-primary': '#0f172a',
      '--radius-card': '12px',
      '--tooltip-bg': '#161A22',
    },
  },
  {
    skin: 'slate',
    theme: 'dark',
    display: 'sans',
    tokens: {
      '--bg-paper': '#0b1120',
      '--action-primary': '#3b82f6',
      '--border-input': '#2c3b5a',
      '--radius-card': '12px',
      '--tooltip-bg': '#20242F',
    },
  },
  {
    skin: 'porcelain',
    theme: 'light',
    display: 'serif',
    tokens: {
      '--bg-paper': '#ffffff',
      '--action-primary': '#27272a',
      '--on-accent': '#ffffff',
      '--radius-control': '5px',
      '--overlay-scrim': 'rgba(20, 26, 36, .34)',
    },
  },
  {
    skin: 'porcelain',
    theme: 'dark',
    display: 'serif',
    tokens: {
      '--bg-paper': '#111111',
      '--action-primary': '#d4a373',
      '--on-accent': '#181411',
      '--radius-control': '5px',
      '--overlay-scrim': 'rgba(6, 8, 12, .62)',
    },
  },
];

describe('tokens of each skin and theme', () => {
  test.each(SKIN_TABLE)('$skin $theme', async ({ skin, theme, tokens, display }) => {
    const { page, context } = await openPage({ 'quillet-ui-skin': skin, 'ui-theme': theme });
    try {
      expect(await sameAsWritten(page, tokens)).toEqual({});

      const root = await page.evaluate(() => ({
        skin: document.documentElement.dataset.skin,
        theme: document.documentElement.dataset.theme,
        dark: document.documentElement.classList.contains('dark'),
        scheme: getComputedStyle(document.documentElement).colorScheme,
      }));
      expect(root).toEqual({ skin, theme, dark: theme === 'dark', scheme: theme });

      // The semantic layer follows the skin layer.
      const derived = await readTokens(page, [
        '--bg-page',
        '--bg-paper',
        '--accent-500',
        '--action-primary',
        '--radius-lg',
        '--radius-card',
      ]);
      expect(derived['--bg-page']).toBe(derived['--bg-paper']);
      expect(derived['--accent-500']).toBe(derived['--action-primary']);
      expect(derived['--radius-lg']).toBe(derived['--radius-card']);

      const fonts = await page.evaluate(() => {
        const probe = document.createElement('h3');
        probe.className = 'font-display';
        document.body.append(probe);
        const family = getComputedStyle(probe).fontFamily;
        probe.remove();
        return { display: family, body: getComputedStyle(document.body).fontFamily };
      });
      expect(fonts.body).toContain('Plus Jakarta Sans Variable');
      expect(fonts.display).toMatch(display === 'serif' ? /^Georgia,/ : /^"?Inter"?,/);

      expect((await observed(page)).violations).toEqual([]);
    } finally {
      await context.close();
    }
  });
});

test('mixed tokens resolve in sRGB: ledger light text-muted is 85% ink-muted over ink-primary', async () => {
  const { page, context } = await openPage({});
  try {
    // #70706c * .85 + #111111 * .15 = (97.8, 97.8, 94.4)
    const colour = await resolveColour(page, 'var(--text-muted)');
    const channels = (colour.match(/[\d.]+/g) ?? []).map(Number).slice(0, 3);
    const scaled = colour.startsWith('color(srgb') ? channels.map((c) => c * 255) : channels;
    expect(scaled.map((c) => Math.round(c))).toEqual([98, 98, 94]);
  } finally {
    await context.close();
  }
});

test('the style vocabulary maps to the tokens', async () => {
  const { page, context } = await openPage({ 'quillet-ui-skin': 'ledger', 'ui-theme': 'dark' });
  try {
    const style = await page.evaluate(() => {
      const make = (className: string) => {
        const element = document.createElement('p');
        element.className = className;
        element.textContent = 'probe';
        document.body.append(element);
        return getComputedStyle(element);
      };
      const sized = make('text-foreground-primary text-sm');
      const plain = make('');
      const accentText = make('text-accent-500');
      const accentBackground = make('bg-accent-500');
      return {
        size: sized.fontSize,
        colour: sized.color,
        lineHeight: sized.lineHeight,
        plainLineHeight: plain.lineHeight,
        accentText: accentText.color,
        accentBackground: accentBackground.backgroundColor,
      };
    });
    // A colour name is no font size, and the size utility carries no line height of its own: the
    // inherited factor applies as to the plain 16px paragraph.
    expect(style.size).toBe('14px');
    expect(style.colour).toBe('rgb(242, 242, 239)');
    expect(parseFloat(style.lineHeight) / 14).toBeCloseTo(parseFloat(style.plainLineHeight) / 16, 5);
    // Accent text shows the accent ink (#79d19e), accent backgrounds the action colour (#2f6b4b).
    expect(style.accentText).toBe('rgb(121, 209, 158)');
    expect(style.accentBackground).toBe('rgb(47, 107, 75)');
  } finally {
    await context.close();
  }
});

test.each([
  { reducedMotion: 'no-preference' as const, dialog: '0.2s', spinner: '1s' },
  { reducedMotion: 'reduce' as const, dialog: '1e-05s', spinner: '1e-05s' },
])('motion with reduced motion $reducedMotion', async ({ reducedMotion, dialog, spinner }) => {
  const context = await browser.newContext({ reducedMotion });
  try {
    const page = await context.newPage();
    await page.goto(`${server.origin}/`);
    const durations = await page.evaluate(() => {
      const read = (className: string) => {
        const element = document.createElement('div');
        element.className = className;
        element.dataset.state = 'open';
        document.body.append(element);
        return getComputedStyle(element).animationDuration;
      };
      return { dialog: read('motion-dialog'), spinner: read('motion-spin') };
    });
    expect(durations).toEqual({ dialog, spinner });
  } finally {
    await context.close();
  }
});

test('Chinese text gets looser line spacing than English', async () => {
  const { page, context } = await openPage({});
  try {
    const spacing = await page.evaluate(() => {
      const read = () => {
        const style = getComputedStyle(document.body);
        return parseFloat(style.lineHeight) / parseFloat(style.fontSize);
      };
      document.documentElement.lang = 'en';
      const english = read();
      document.documentElement.lang = 'zh-CN';
      return { english, chinese: read() };
    });
    expect(spacing.chinese).toBeCloseTo(1.7, 5);
    expect(spacing.english).toBeLessThan(spacing.chinese);
  } finally {
    await context.close();
  }
});

/** WCAG contrast of two "rgb(r, g, b)" colours. */
function contrast(a: string, b: string): number {
  const luminance = (colour: string) => {
    const [r, g, bl] = (colour.match(/[\d.]+/g) ?? []).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r! + 0.7152 * g! + 0.0722 * bl!;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi! + 0.05) / (lo! + 0.05);
}

test.each(SKIN_TABLE.map(({ skin, theme }) => ({ skin, theme })))(
  'every toast kind reads at 4.5:1 or more in $skin $theme',
  async ({ skin, theme }) => {
    const { page, context } = await openPage({ 'quillet-ui-skin': skin, 'ui-theme': theme });
    try {
      // The toast list exists only while a toast shows: one toast of each kind, as the toast
      // library writes them, inside the page's toast area and under its style sheet.
      const seen = await page.evaluate(() => {
        const area = document.querySelector('section[aria-label^="Notifications"]');
        if (!area) throw new Error('no toast area');
        const list = document.createElement('ol');
        list.dataset.sonnerToaster = '';
        list.dataset.sonnerTheme = 'light';
        area.append(list);
        return ['default', 'success', 'info', 'warning', 'error'].map((type) => {
          const toast = document.createElement('li');
          Object.assign(toast.dataset, { sonnerToast: '', type, richColors: 'true', styled: 'true' });
          toast.textContent = type;
          list.append(toast);
          const style = getComputedStyle(toast);
          return { type, text: style.color, background: style.backgroundColor };
        });
      });
      for (const kind of seen) {
        expect(kind.background, kind.type).toMatch(/^rgb\(/);
        expect(contrast(kind.text, kind.background), kind.type).toBeGreaterThanOrEqual(4.5);
      }
    } finally {
      await context.close();
    }
  },
);

interface StartCase {
  name: string;
  stored: Record<string, string>;
  scheme: 'light' | 'dark';
  want: [string, string];
}

describe('the start-up script before the first paint', () => {
  test.each<StartCase>([
    { name: 'empty storage on a dark system', stored: {}, scheme: 'dark', want: ['ledger', 'light'] },
    {
      name: 'stored system on a dark system',
      stored: { 'ui-theme': 'system', 'quillet-ui-skin': 'slate' },
      scheme: 'dark',
      want: ['slate', 'dark'],
    },
    {
      name: 'stored dark porcelain',
      stored: { 'ui-theme': 'dark', 'quillet-ui-skin': 'porcelain' },
      scheme: 'light',
      want: ['porcelain', 'dark'],
    },
    { name: 'unknown skin', stored: { 'quillet-ui-skin': 'neon' }, scheme: 'light', want: ['ledger', 'light'] },
  ])('$name', async ({ stored, scheme, want }) => {
    const { page, context } = await openPage(stored, scheme);
    try {
      const seen = await observed(page);
      expect(seen.violations).toEqual([]);
      // The script changed the root while the head was parsed, before the body existed...
      expect(seen.firstThemeChange).toMatchObject({ theme: want[1], skin: want[0], bodyParsed: false });
      // ...so the first frame already showed the saved choice.
      expect(seen.firstFrame).toEqual({ skin: want[0], theme: want[1] });
      const paint = await page.evaluate(() => performance.getEntriesByName('first-paint')[0]?.startTime ?? null);
      if (paint !== null) expect(seen.firstThemeChange!.at).toBeLessThan(paint);
    } finally {
      await context.close();
    }
  });
});

test('the page icon and the font files are served and admitted by the policy', async () => {
  const { page, context } = await openPage({});
  try {
    const response = await fetch(`${server.origin}/favicon.svg`);
    const icon = { type: response.headers.get('content-type'), body: await response.text() };
    expect(icon.type).toBe('image/svg+xml');
    expect(icon.body).toContain('#3d6951');
    expect(icon.body).toContain('#79b894');
    const loaded = await page.evaluate(async () => {
      await document.fonts.load('600 16px "Plus Jakarta Sans Variable"', 'Quillet');
      return document.fonts.check('600 16px "Plus Jakarta Sans Variable"', 'Quillet');
    });
    expect(loaded).toBe(true);
    expect((await observed(page)).violations).toEqual([]);
  } finally {
    await context.close();
  }
});
