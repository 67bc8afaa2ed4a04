import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { ThemeProvider, useTheme, type Skin, type Theme } from './theme-provider';

const themeInit = readFileSync(resolve(__dirname, '../../public/theme-init.js'), 'utf8');
const root = document.documentElement;

function setSystemDark(dark: boolean) {
  window.matchMedia = ((query: string) => ({
    matches: dark && query.includes('dark'),
    media: query,
    addEventListener() {},
    removeEventListener() {},
  })) as unknown as typeof window.matchMedia;
}

function resetRoot() {
  root.className = '';
  root.setAttribute('data-skin', 'ledger');
  root.setAttribute('data-theme', 'light');
}

function store(skin: string | null, theme: string | null) {
  localStorage.clear();
  if (skin !== null) localStorage.setItem('quillet-ui-skin', skin);
  if (theme !== null) localStorage.setItem('ui-theme', theme);
}

beforeEach(() => {
  resetRoot();
  localStorage.clear();
  setSystemDark(false);
});

type Case = { name: string; skin: string | null; theme: string | null; dark: boolean; want: [string, string] };
const startCases: Case[] = [
  { name: 'empty storage on a dark system', skin: null, theme: null, dark: true, want: ['ledger', 'light'] },
  { name: 'stored system on a dark system', skin: 'slate', theme: 'system', dark: true, want: ['slate', 'dark'] },
  { name: 'stored system on a light system', skin: 'porcelain', theme: 'system', dark: false, want: ['porcelain', 'light'] },
  { name: 'stored dark', skin: 'ledger', theme: 'dark', dark: false, want: ['ledger', 'dark'] },
  { name: 'unknown skin and theme', skin: 'neon', theme: 'sepia', dark: true, want: ['ledger', 'light'] },
];

describe('the start-up script', () => {
  test.each(startCases)('$name', ({ skin, theme, dark, want }) => {
    store(skin, theme);
    setSystemDark(dark);
    new Function(themeInit)();
    expect([root.getAttribute('data-skin'), root.getAttribute('data-theme')]).toEqual(want);
    if (want[1] === 'dark') expect(root.classList.contains('dark')).toBe(true);
  });

  test('leaves the defaults when storage throws', () => {
    const spy = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(() => new Function(themeInit)()).not.toThrow();
    expect([root.getAttribute('data-skin'), root.getAttribute('data-theme')]).toEqual(['ledger', 'light']);
    spy.mockRestore();
  });
});

function Probe() {
  const { theme, skin, setTheme, setSkin } = useTheme();
  return (
    <div>
      <span data-testid="state">{`${skin} ${theme}`}</span>
      <button onClick={() => setSkin('porcelain' as Skin)}>porcelain</button>
      <button onClick={() => setTheme('dark' as Theme)}>dark</button>
    </div>
  );
}

describe('ThemeProvider', () => {
  test.each(startCases)('agrees with the start-up script: $name', ({ skin, theme, dark, want }) => {
    store(skin, theme);
    setSystemDark(dark);
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    expect([root.getAttribute('data-skin'), root.getAttribute('data-theme')]).toEqual(want);
    expect(root.classList.contains(want[1])).toBe(true);
    const [wantSkin] = want;
    const storedTheme = theme === 'light' || theme === 'dark' || theme === 'system' ? theme : 'light';
    expect(screen.getByTestId('state')).toHaveTextContent(`${wantSkin} ${storedTheme}`);
  });

  test('switching the skin touches only data-skin; switching the theme only the theme; both are stored', async () => {
    const user = userEvent.setup();
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    await user.click(screen.getByRole('button', { name: 'porcelain' }));
    expect(root.getAttribute('data-skin')).toBe('porcelain');
    expect(root.getAttribute('data-theme')).toBe('light');
    expect(localStorage.getItem('quillet-ui-skin')).toBe('porcelain');

    await user.click(screen.getByRole('button', { name: 'dark' }));
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(root.classList.contains('dark')).toBe(true);
    expect(root.classList.contains('light')).toBe(false);
    expect(root.getAttribute('data-skin')).toBe('porcelain');
    expect(localStorage.getItem('ui-theme')).toBe('dark');
  });

  test('a refused storage write still applies the choice', async () => {
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    await act(async () => screen.getByRole('button', { name: 'dark' }).click());
    expect(root.getAttribute('data-theme')).toBe('dark');
    spy.mockRestore();
  });
});
