import { QueryClient } from '@tanstack/react-query';
import { createUpdateStore, type UpdateStoreDeps } from './update-store';
import { isResumableRoute, saveUpdateResume, takeUpdateResume, UPDATE_RESUME_KEY } from './update-resume';

function deps(over: Partial<UpdateStoreDeps> = {}) {
  let ready: ((v: string) => void) | null = null;
  const d: UpdateStoreDeps = {
    desktop: true,
    updatesEnabled: vi.fn(async () => true),
    onUpdateReady: vi.fn(async (cb: (v: string) => void) => {
      ready = cb;
      return () => undefined;
    }),
    checkForUpdate: vi.fn(async () => ({ status: 'up_to_date' as const })),
    installUpdate: vi.fn(async () => undefined),
    hasActivePortalFills: vi.fn(async () => false),
    flushAllPendingSaves: vi.fn(async () => true),
    currentUserId: () => 'u1',
    currentRoute: () => '/persons/p1',
    mainScrollTop: () => 120,
    saveUpdateResume: vi.fn(),
    clearUpdateResume: vi.fn(),
    notify: { ready: vi.fn(), upToDate: vi.fn(), checkFailed: vi.fn(), installFailed: vi.fn() },
    ...over,
  };
  return { d, deliver: (v: string) => ready!(v) };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

test('two deliveries of one version show one toast; a check while ready only shows it again', async () => {
  const { d, deliver } = deps();
  const store = createUpdateStore(d);
  store.watchUpdates(new QueryClient());
  await flush();
  deliver('0.2.0');
  deliver('0.2.0');
  expect(d.notify.ready).toHaveBeenCalledTimes(1);
  expect(store.getSnapshot()).toMatchObject({ enabled: true, status: 'ready', readyVersion: '0.2.0' });
  await store.checkForUpdates();
  expect(d.checkForUpdate).not.toHaveBeenCalled();
  expect(d.notify.ready).toHaveBeenCalledTimes(2);
});

test.each([
  ['up to date', async () => ({ status: 'up_to_date' as const }), { status: 'idle', enabled: true }, 'upToDate'],
  ['disabled', async () => ({ status: 'disabled' as const }), { status: 'idle', enabled: false }, null],
  ['ready', async () => ({ status: 'ready' as const, version: '0.3.0' }), { status: 'ready', readyVersion: '0.3.0' }, 'ready'],
  ['failure', async () => Promise.reject('update check failed'), { status: 'idle' }, 'checkFailed'],
] as const)('a check answered %s', async (_name, answer, expected, notice) => {
  const { d } = deps({ checkForUpdate: vi.fn(answer) as UpdateStoreDeps['checkForUpdate'] });
  const store = createUpdateStore(d);
  await store.checkForUpdates();
  expect(store.getSnapshot()).toMatchObject(expected);
  if (notice) expect(d.notify[notice]).toHaveBeenCalled();
});

test.each([
  ['a failed save', { flushAllPendingSaves: async (): Promise<boolean> => false }, ['unsaved']],
  ['a running fill', { hasActivePortalFills: async (): Promise<boolean> => true }, ['portal_fill']],
  [
    'both',
    { flushAllPendingSaves: async (): Promise<boolean> => false, hasActivePortalFills: async (): Promise<boolean> => true },
    ['unsaved', 'portal_fill'],
  ],
])('%s blocks the restart', async (_name, over, blockers) => {
  const { d, deliver } = deps(over);
  const store = createUpdateStore(d);
  store.watchUpdates(new QueryClient());
  await flush();
  deliver('0.2.0');
  await store.requestInstallUpdate();
  expect(store.getSnapshot().confirmBlockers).toEqual(blockers);
  expect(d.installUpdate).not.toHaveBeenCalled();

  // "Restart anyway": no second flush.
  vi.mocked(d.flushAllPendingSaves).mockClear?.();
  await store.requestInstallUpdate({ force: true });
  expect(d.installUpdate).toHaveBeenCalledTimes(1);
  expect(d.saveUpdateResume).toHaveBeenCalledWith({ userId: 'u1', route: '/persons/p1', scrollTop: 120, targetVersion: '0.2.0' });
  expect(store.getSnapshot()).toMatchObject({ status: 'installing', confirmBlockers: null });
});

test('a failed install clears the resume record and stays ready', async () => {
  const { d, deliver } = deps({ installUpdate: vi.fn(async () => Promise.reject('install failed')) });
  const store = createUpdateStore(d);
  store.watchUpdates(new QueryClient());
  await flush();
  deliver('0.2.0');
  await store.requestInstallUpdate();
  expect(d.clearUpdateResume).toHaveBeenCalled();
  expect(d.notify.installFailed).toHaveBeenCalled();
  expect(store.getSnapshot().status).toBe('ready');
});

test('outside the desktop build nothing happens', async () => {
  const { d } = deps({ desktop: false });
  const store = createUpdateStore(d);
  store.watchUpdates(new QueryClient());
  await store.checkForUpdates();
  expect(d.updatesEnabled).not.toHaveBeenCalled();
  expect(d.checkForUpdate).not.toHaveBeenCalled();
});

describe('resume record', () => {
  const NOW = 1_800_000_000_000;
  beforeEach(() => localStorage.clear());

  test.each([
    ['/applications/a1?step=forms', true],
    ['/login', false],
    ['/login?from=x', false],
    ['//evil.example', false],
    ['/a\nb', false],
    ['relative', false],
  ])('isResumableRoute(%j) = %s', (route, ok) => expect(isResumableRoute(route)).toBe(ok));

  test('a record saved on the sign-in page is not stored', () => {
    expect(saveUpdateResume({ userId: 'u1', route: '/login', nowMs: NOW })).toBeNull();
    expect(localStorage.getItem(UPDATE_RESUME_KEY)).toBeNull();
  });

  test('read once, for the same user, within 15 minutes', () => {
    saveUpdateResume({ userId: 'u1', route: '/persons/p1', scrollTop: 42.4, targetVersion: '0.2.0', nowMs: NOW });
    expect(takeUpdateResume('u1', NOW + 1000)).toMatchObject({ route: '/persons/p1', scrollTop: 42, targetVersion: '0.2.0' });
    expect(takeUpdateResume('u1', NOW + 1000)).toBeNull();

    saveUpdateResume({ userId: 'u1', route: '/persons/p1', nowMs: NOW });
    expect(takeUpdateResume('u2', NOW)).toBeNull();
    expect(localStorage.getItem(UPDATE_RESUME_KEY)).toBeNull();

    saveUpdateResume({ userId: 'u1', route: '/persons/p1', nowMs: NOW });
    expect(takeUpdateResume('u1', NOW + 900_001)).toBeNull();
  });
});
