import { act, render, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { AccountdError, type AccountdClient, type SessionView } from './accountd-client';
import { AuthProvider, useAuth } from './auth-provider';
import { markSignedIn, storeSessionDurationDays } from './session-policy';

const NOW = Date.UTC(2026, 11, 21, 12);

function fakeClient() {
  let session: SessionView | null = null;
  const listeners = new Set<() => void>();
  const refresh = vi.fn<() => Promise<SessionView>>();
  const setSession = (s: SessionView | null) => {
    session = s;
    for (const l of listeners) l();
  };
  const client: AccountdClient = {
    login: vi.fn(async (email: string) => {
      const s = view(email === 'other@x' ? 'u2' : 'u1', 3600);
      setSession(s);
      return s;
    }),
    refresh,
    logout: vi.fn(async () => setSession(null)),
    updatePreferredSessionDays: vi.fn(async () => undefined),
    exchange: vi.fn(),
    getAppToken: vi.fn(async () => 'app'),
    invalidate: vi.fn(),
    expireSession: vi.fn(() => setSession(null)),
    platformToken: vi.fn(),
    getSession: () => session,
    subscribe: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
  return { client, refresh, setSession };
}

function view(id: string, lifetimeS: number): SessionView {
  return { user: { id, email: `${id}@x` }, expiresAt: Math.floor(Date.now() / 1000) + lifetimeS, sessionOnly: false };
}

function mount(client: AccountdClient, reloadToRoot = vi.fn()) {
  const wrapper = ({ children }: { children: ReactNode }) => (
    <AuthProvider client={client} reloadToRoot={reloadToRoot}>
      {children}
    </AuthProvider>
  );
  return { ...renderHook(() => useAuth(), { wrapper }), reloadToRoot };
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(() => vi.useRealTimers());

test('useAuth outside the provider throws', () => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  expect(() => render(<Probe />)).toThrow('useAuth must be used within AuthProvider');
});
function Probe() {
  useAuth();
  return null;
}

test('no stored token ends the restore signed out without a retry', async () => {
  const { client, refresh } = fakeClient();
  refresh.mockRejectedValue(new AccountdError(401, 'no_session', 'Not signed in.'));
  const { result } = mount(client);
  await act(async () => undefined);
  expect(result.current.isLoading).toBe(false);
  expect(result.current.isAuthenticated).toBe(false);
  await act(async () => vi.advanceTimersByTime(60_000));
  expect(refresh).toHaveBeenCalledTimes(1);
});

test('network failures retry after 1, 2, 4, 8, 15, 15 s, then sign in', async () => {
  const { client, refresh, setSession } = fakeClient();
  refresh.mockRejectedValue('network request failed');
  const { result } = mount(client);
  await act(async () => undefined);
  const waits = [1_000, 2_000, 4_000, 8_000, 15_000, 15_000];
  for (const [i, ms] of waits.entries()) {
    expect(result.current.restoreFailures).toBe(i + 1);
    await act(async () => vi.advanceTimersByTime(ms - 1));
    expect(refresh).toHaveBeenCalledTimes(i + 1);
    if (i === waits.length - 1) {
      refresh.mockImplementation(async () => {
        const s = view('u1', 3600);
        setSession(s);
        return s;
      });
    }
    await act(async () => vi.advanceTimersByTime(1));
  }
  expect(result.current.isAuthenticated).toBe(true);
  expect(result.current.isLoading).toBe(false);
  expect(result.current.restoreFailures).toBe(0);
});

test('a restart with "this session only" does not restore', async () => {
  storeSessionDurationDays(0);
  markSignedIn(NOW - 60_000);
  sessionStorage.clear();
  const { client, refresh } = fakeClient();
  const { result } = mount(client);
  await act(async () => undefined);
  expect(refresh).not.toHaveBeenCalled();
  expect(client.logout).toHaveBeenCalled();
  expect(result.current.isLoading).toBe(false);
  expect(localStorage.getItem('quillet.signedInAt')).toBeNull();
});

test('device_swap_cooldown at restore stays visible as authError', async () => {
  const { client, refresh } = fakeClient();
  refresh.mockRejectedValue(new AccountdError(403, 'device_swap_cooldown', 'Wait.'));
  const { result } = mount(client);
  await act(async () => undefined);
  expect(result.current.authError?.code).toBe('device_swap_cooldown');
});

test.each([
  ['expiring in 30 s renews after 10 s', 30, 10_000],
  ['expiring in 10 min renews after 9 min', 600, 540_000],
])('a session %s', async (_name, lifetime, after) => {
  const { client, refresh, setSession } = fakeClient();
  refresh.mockImplementationOnce(async () => {
    const s = view('u1', lifetime);
    setSession(s);
    return s;
  });
  mount(client);
  await act(async () => undefined);
  refresh.mockImplementation(async () => view('u1', 3600));
  await act(async () => vi.advanceTimersByTime(after - 1));
  expect(refresh).toHaveBeenCalledTimes(1);
  await act(async () => vi.advanceTimersByTime(1));
  expect(refresh).toHaveBeenCalledTimes(2);
});

test('a lost session keeps the user as lostUser; the same user signing in clears it; another user reloads', async () => {
  const { client, refresh, setSession } = fakeClient();
  refresh.mockImplementation(async () => {
    const s = view('u1', 3600);
    setSession(s);
    return s;
  });
  const { result, reloadToRoot } = mount(client);
  await act(async () => undefined);
  act(() => setSession(null));
  expect(result.current.isAuthenticated).toBe(false);
  expect(result.current.lostUser?.id).toBe('u1');

  await act(async () => result.current.login('u1@x', 'pw'));
  expect(result.current.lostUser).toBeNull();
  expect(reloadToRoot).not.toHaveBeenCalled();

  await act(async () => result.current.login('other@x', 'pw'));
  expect(reloadToRoot).toHaveBeenCalledTimes(1);
});

test('logging out is not a lost session, and a failed login keeps the chosen length', async () => {
  const { client, refresh, setSession } = fakeClient();
  refresh.mockImplementation(async () => {
    const s = view('u1', 3600);
    setSession(s);
    return s;
  });
  const { result } = mount(client);
  await act(async () => undefined);
  await act(async () => result.current.logout());
  expect(result.current.lostUser).toBeNull();

  vi.mocked(client.login).mockRejectedValueOnce(new AccountdError(401, 'invalid', 'no'));
  await act(async () => expect(result.current.login('u1@x', 'bad', 7)).rejects.toBeInstanceOf(AccountdError));
  expect(result.current.sessionDurationDays).toBe(7);
  expect(localStorage.getItem('quillet.sessionDurationDays')).toBe('7');
});
