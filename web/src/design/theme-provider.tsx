import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';

export type Theme = 'light' | 'dark' | 'system';
export type Skin = 'ledger' | 'slate' | 'porcelain';

/** The skins in the order in which the skin picker shows them. */
export const SKINS: readonly Skin[] = ['ledger', 'slate', 'porcelain'];
export const THEMES: readonly Theme[] = ['light', 'dark', 'system'];

export function isSkin(value: unknown): value is Skin {
  return typeof value === 'string' && (SKINS as readonly string[]).includes(value);
}

export function isTheme(value: unknown): value is Theme {
  return typeof value === 'string' && (THEMES as readonly string[]).includes(value);
}

interface ThemeState {
  theme: Theme;
  setTheme: (theme: Theme) => void;
  skin: Skin;
  setSkin: (skin: Skin) => void;
}

const ThemeContext = createContext<ThemeState | null>(null);

function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStorage(key: string, value: string) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // storage refused (private mode, quota): the choice still applies for this page
  }
}

function prefersDark(): boolean {
  try {
    return window.matchMedia('(prefers-color-scheme: dark)').matches;
  } catch {
    return false;
  }
}

/** The word a theme shows as: "system" is resolved against the system's colour scheme now. */
export function resolveTheme(theme: Theme): 'light' | 'dark' {
  if (theme === 'system') return prefersDark() ? 'dark' : 'light';
  return theme;
}

interface ThemeProviderProps {
  children: ReactNode;
  defaultTheme?: Theme;
  storageKey?: string;
  defaultSkin?: Skin;
  skinStorageKey?: string;
}

/**
 * Keeps the root element's data-theme (and its "light"/"dark" class) and data-skin in step with
 * the representative's choice, and stores each change at once. A stored theme other than the three
 * words counts as the default, like an absent one.
 */
export function ThemeProvider({
  children,
  defaultTheme = 'light',
  storageKey = 'ui-theme',
  defaultSkin = 'ledger',
  skinStorageKey = 'quillet-ui-skin',
}: ThemeProviderProps) {
  const [theme, setThemeState] = useState<Theme>(() => {
    const stored = readStorage(storageKey);
    return isTheme(stored) ? stored : defaultTheme;
  });
  const [skin, setSkinState] = useState<Skin>(() => {
    const stored = readStorage(skinStorageKey);
    return isSkin(stored) ? stored : defaultSkin;
  });

  useEffect(() => {
    const root = document.documentElement;
    root.classList.remove('light', 'dark');
    root.removeAttribute('data-theme');
    const resolved = resolveTheme(theme);
    root.classList.add(resolved);
    root.setAttribute('data-theme', resolved);
  }, [theme]);

  useEffect(() => {
    document.documentElement.setAttribute('data-skin', skin);
  }, [skin]);

  const setTheme = useCallback(
    (next: Theme) => {
      writeStorage(storageKey, next);
      setThemeState(next);
    },
    [storageKey],
  );
  const setSkin = useCallback(
    (next: Skin) => {
      writeStorage(skinStorageKey, next);
      setSkinState(next);
    },
    [skinStorageKey],
  );

  const value = useMemo(() => ({ theme, setTheme, skin, setSkin }), [theme, setTheme, skin, setSkin]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

/** The provider's theme (the stored word), skin and their setters; fails outside a ThemeProvider. */
export function useTheme(): ThemeState {
  const state = useContext(ThemeContext);
  if (!state) throw new Error('useTheme must be used inside ThemeProvider');
  return state;
}
