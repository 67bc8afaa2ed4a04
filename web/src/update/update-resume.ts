// The short-lived record that lets the new version reopen the page the representative was on.

export const UPDATE_RESUME_KEY = 'quillet.updateResume.v1';
const RESUME_LIFETIME_MS = 900_000;

export interface UpdateResume {
  userId: string;
  route: string;
  scrollTop: number;
  targetVersion: string | null;
  savedAt: number;
  expiresAt: number;
}

export function isResumableRoute(route: unknown): route is string {
  return (
    typeof route === 'string' &&
    route.startsWith('/') &&
    !route.startsWith('//') &&
    !/[\r\n]/.test(route) &&
    route !== '/login' &&
    !route.startsWith('/login?') &&
    !route.startsWith('/login/')
  );
}

let remembered: string | null = null;

export function rememberRoute(route: string): void {
  if (isResumableRoute(route)) remembered = route;
}

export function currentRoute(): string {
  if (isResumableRoute(remembered)) return remembered;
  if (typeof window !== 'undefined') {
    const hash = window.location.hash;
    if (hash.startsWith('#/') && isResumableRoute(hash.slice(1))) return hash.slice(1);
    const path = window.location.pathname + window.location.search;
    if (isResumableRoute(path)) return path;
  }
  return '/applications';
}

const positive = (n: unknown) => (typeof n === 'number' && Number.isFinite(n) && n > 0 ? Math.round(n) : 0);

function mainElement(): HTMLElement | null {
  return typeof document === 'undefined' ? null : document.querySelector('main');
}

export function mainScrollTop(): number {
  return positive(mainElement()?.scrollTop);
}

function storage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

export function saveUpdateResume(options: {
  userId: string | null | undefined;
  route?: string;
  scrollTop?: number;
  targetVersion?: string | null;
  nowMs?: number;
}): UpdateResume | null {
  const store = storage();
  if (!options.userId || !store) return null;
  const route = options.route ?? currentRoute();
  if (!isResumableRoute(route)) return null;
  const now = options.nowMs ?? Date.now();
  const record: UpdateResume = {
    userId: options.userId,
    route,
    scrollTop: positive(options.scrollTop),
    targetVersion: options.targetVersion ?? null,
    savedAt: now,
    expiresAt: now + RESUME_LIFETIME_MS,
  };
  try {
    store.setItem(UPDATE_RESUME_KEY, JSON.stringify(record));
    return record;
  } catch {
    return null;
  }
}

/** Reads the record once (removing it whatever it holds); null unless it is this user's and fresh. */
export function takeUpdateResume(userId: string | null | undefined, now: number = Date.now()): UpdateResume | null {
  const store = storage();
  if (!store) return null;
  let text: string | null;
  try {
    text = store.getItem(UPDATE_RESUME_KEY);
    store.removeItem(UPDATE_RESUME_KEY);
  } catch {
    return null;
  }
  if (!text || !userId) return null;
  try {
    const raw: unknown = JSON.parse(text);
    if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
    const r = raw as Record<string, unknown>;
    if (r.userId !== userId || !isResumableRoute(r.route) || typeof r.expiresAt !== 'number' || now > r.expiresAt) return null;
    return {
      userId,
      route: r.route,
      scrollTop: positive(r.scrollTop),
      targetVersion: typeof r.targetVersion === 'string' && r.targetVersion ? r.targetVersion : null,
      savedAt: typeof r.savedAt === 'number' && Number.isFinite(r.savedAt) ? r.savedAt : now,
      expiresAt: r.expiresAt,
    };
  } catch {
    return null;
  }
}

export function clearUpdateResume(): void {
  remembered = null;
  try {
    storage()?.removeItem(UPDATE_RESUME_KEY);
  } catch {
    // storage unavailable
  }
}

/** Scrolls the page's main element to `top`, and once more 150 ms later if it was still too short. */
export function restoreMainScroll(top: number): void {
  if (top <= 0) return;
  const scroll = () => {
    const main = mainElement();
    if (!main) return;
    if (typeof main.scrollTo === 'function') main.scrollTo({ top, behavior: 'smooth' });
    else main.scrollTop = top;
  };
  requestAnimationFrame(() => {
    scroll();
    setTimeout(() => {
      if ((mainElement()?.scrollTop ?? 0) === 0) scroll();
    }, 150);
  });
}
