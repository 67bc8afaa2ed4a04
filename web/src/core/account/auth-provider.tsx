// The session as the pages see it: restore at start with back-off, renewal before expiry, the
// session length, a lost session, and sign-in and sign-out.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { AccountdError, accountdClient, type AccountdClient, type SessionUser, type SessionView } from './accountd-client';
import {
  clearSignInMarks,
  markSessionAlive,
  markSignedIn,
  readSessionDurationDays,
  readSignedInAt,
  sessionLengthExpired,
  storeSessionDurationDays,
  type SessionDurationDays,
} from './session-policy';

export const RESTORE_BACKOFF_MS = [1_000, 2_000, 4_000, 8_000, 15_000] as const;

export interface AuthState {
  user: SessionUser | null;
  isLoading: boolean;
  restoreFailures: number;
  authError: AccountdError | null;
  isAuthenticated: boolean;
  lostUser: SessionUser | null;
  sessionDurationDays: SessionDurationDays;
  setSessionDuration(days: SessionDurationDays): void;
  login(email: string, password: string, days?: SessionDurationDays): Promise<void>;
  logout(): Promise<void>;
}

const AuthContext = createContext<AuthState | null>(null);

const signOutCleanups = new Set<() => void>();

/** Registers work to do when the representative signs out (caches of other modules). */
export function addSignOutCleanup(cleanup: () => void): () => void {
  signOutCleanups.add(cleanup);
  return () => signOutCleanups.delete(cleanup);
}

/** False for refusals that will not pass by waiting (statuses below 500 other than 408 and 429). */
export function isRetryableRestoreError(error: unknown): boolean {
  if (!(error instanceof AccountdError)) return true;
  return error.status >= 500 || error.status === 408 || error.status === 429;
}

const isShownAuthError = (error: unknown): error is AccountdError =>
  error instanceof AccountdError && (error.code === 'device_swap_cooldown' || error.code === 'client_upgrade_required');

function warmAppTokens(client: AccountdClient): void {
  for (const audience of ['quillet', 'tovane']) client.getAppToken(audience).catch(() => undefined);
}

export interface AuthProviderProps {
  children: ReactNode;
  client?: AccountdClient;
  /** Full page load at "/" when another user's session appears. */
  reloadToRoot?: () => void;
}

export function AuthProvider({ children, client = accountdClient, reloadToRoot }: AuthProviderProps) {
  const [session, setSession] = useState<SessionView | null>(() => client.getSession());
  const [isLoading, setIsLoading] = useState(true);
  const [restoreFailures, setRestoreFailures] = useState(0);
  const [authError, setAuthError] = useState<AccountdError | null>(null);
  const [lostUser, setLostUser] = useState<SessionUser | null>(null);
  const [sessionDurationDays, setDays] = useState<SessionDurationDays>(() => readSessionDurationDays());
  const lastUser = useRef<SessionUser | null>(null);
  const loggingOut = useRef(false);
  const reload = useRef(reloadToRoot ?? (() => window.location.assign(window.location.pathname + '#/')));
  reload.current = reloadToRoot ?? reload.current;

  useEffect(() => {
    let alive = true;
    let wait: ReturnType<typeof setTimeout> | undefined;
    const unsubscribe = client.subscribe(() => {
      if (!alive) return;
      const next = client.getSession();
      if (next && lastUser.current && next.user.id !== lastUser.current.id) {
        reload.current();
        return;
      }
      if (next) {
        lastUser.current = next.user;
        loggingOut.current = false;
        setLostUser(null);
      } else if (lastUser.current && !loggingOut.current) {
        setLostUser(lastUser.current);
      } else {
        lastUser.current = null;
      }
      setSession(next);
    });

    const endLoading = () => {
      if (!alive) return;
      setIsLoading(false);
      setRestoreFailures(0);
    };

    const restore = async (attempt: number): Promise<void> => {
      try {
        await client.refresh();
        if (!alive) return;
        if (readSignedInAt() === null) markSignedIn();
        else markSessionAlive();
        setAuthError(null);
        warmAppTokens(client);
        endLoading();
      } catch (error) {
        if (!alive) return;
        if (client.getSession() || !isRetryableRestoreError(error)) {
          if (!client.getSession()) {
            clearSignInMarks();
            if (isShownAuthError(error)) setAuthError(error);
          }
          endLoading();
          return;
        }
        setRestoreFailures(attempt + 1);
        wait = setTimeout(() => void restore(attempt + 1), RESTORE_BACKOFF_MS[Math.min(attempt, 4)]);
      }
    };

    if (sessionLengthExpired()) {
      clearSignInMarks();
      client
        .logout()
        .catch(() => undefined)
        .finally(endLoading);
    } else {
      void restore(0);
    }
    return () => {
      alive = false;
      if (wait) clearTimeout(wait);
      unsubscribe();
    };
  }, [client]);

  const expiresAt = session?.expiresAt;
  useEffect(() => {
    if (expiresAt === undefined) return;
    const seconds = Math.max(10, expiresAt - Math.floor(Date.now() / 1000) - 60);
    const timer = setTimeout(() => {
      if (sessionLengthExpired()) {
        clearSignInMarks();
        client.logout().catch(() => undefined);
        return;
      }
      client.refresh().then(
        () => setAuthError(null),
        (error: unknown) => {
          if (isShownAuthError(error)) setAuthError(error);
        },
      );
    }, seconds * 1000);
    return () => clearTimeout(timer);
  }, [client, expiresAt]);

  const setSessionDuration = useCallback(
    (days: SessionDurationDays) => {
      storeSessionDurationDays(days);
      setDays(days);
      if (client.getSession()) {
        if (days === 0) markSessionAlive();
        client.updatePreferredSessionDays(days).catch(() => undefined);
      }
    },
    [client],
  );

  const login = useCallback(
    async (email: string, password: string, days?: SessionDurationDays) => {
      setAuthError(null);
      let length: SessionDurationDays = readSessionDurationDays();
      if (days !== undefined) {
        storeSessionDurationDays(days);
        setDays(days);
        length = days;
      }
      await client.login(email, password, { sessionDurationDays: length });
      markSignedIn();
      warmAppTokens(client);
    },
    [client],
  );

  const logout = useCallback(async () => {
    loggingOut.current = true;
    lastUser.current = null;
    setLostUser(null);
    setAuthError(null);
    for (const cleanup of [...signOutCleanups]) cleanup();
    clearSignInMarks();
    await client.logout();
  }, [client]);

  const value = useMemo<AuthState>(
    () => ({
      user: session?.user ?? null,
      isLoading,
      restoreFailures,
      authError,
      isAuthenticated: session !== null,
      lostUser,
      sessionDurationDays,
      setSessionDuration,
      login,
      logout,
    }),
    [session, isLoading, restoreFailures, authError, lostUser, sessionDurationDays, setSessionDuration, login, logout],
  );
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthState {
  const state = useContext(AuthContext);
  if (!state) throw new Error('useAuth must be used within AuthProvider');
  return state;
}
