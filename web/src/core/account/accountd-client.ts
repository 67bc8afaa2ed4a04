// The interface's client of the account service: sign-in, the session in memory, renewal with
// the refresh token, application tokens per audience, and the subscribers of session changes.
import { serviceBaseUrls } from '../../app-config';
import type { MachineIdentity, RefreshTokenStore } from '../native/native';
import { lazyNativeFetch, loadMachineIdentity, refreshTokenStoreBridge, zirvanBindingRefBridge } from '../native/native-loader';
import { readSessionDurationDays } from './session-policy';

const REFRESH_MARGIN_S = 60;
const UNKNOWN_LIFETIME_S = 300;

export interface SessionUser {
  id: string;
  email?: string;
}

export interface AuthSession {
  token: string;
  exp: number;
  user: SessionUser;
  sessionExpiresAt?: string;
  sessionOnly: boolean;
}

export interface SessionView {
  user: SessionUser;
  expiresAt: number;
  sessionExpiresAt?: string;
  sessionOnly: boolean;
}

export interface TokenResponse {
  access_token: string;
  expires_in?: number;
  refresh_token?: string;
  session_expires_at?: string;
  session_only?: boolean;
  user?: SessionUser;
}

export interface ExchangeResponse {
  access_token: string;
  expires_in?: number;
}

export class AccountdError extends Error {
  override name = 'AccountdError';
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    readonly details?: Record<string, unknown>,
    readonly nextStep?: string,
  ) {
    super(message);
  }
}

export interface AccountdClientOptions {
  baseUrl: string;
  transport: 'body';
  fetchImpl: typeof fetch;
  refreshTokenStore?: RefreshTokenStore;
  machineIdentity?: () => Promise<MachineIdentity | null>;
  zirvanBindingRef?: (userId: string) => Promise<string>;
  /** Current time in ms (tests). */
  now?: () => number;
}

export interface AccountdClient {
  login(email: string, password: string, options?: { sessionDurationDays?: number }): Promise<SessionView>;
  refresh(): Promise<SessionView>;
  logout(): Promise<void>;
  updatePreferredSessionDays(days: number): Promise<void>;
  exchange(audience: string, scopes?: string[]): Promise<ExchangeResponse>;
  getAppToken(audience: string): Promise<string>;
  invalidate(audience: string): void;
  expireSession(): void;
  platformToken(): Promise<string>;
  getSession(): SessionView | null;
  subscribe(listener: () => void): () => void;
}

/** One printable-ASCII line of at most 64 characters, or the empty text. */
export function deviceLabelHeaderValue(label: string | null | undefined): string {
  if (!label) return '';
  return label
    .replace(/[^ -~]+/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
    .slice(0, 64);
}

function decodeTokenPayload(token: string): Record<string, unknown> | null {
  const parts = token.split('.');
  if (parts.length !== 3) return null;
  try {
    let b64 = parts[1]!.replace(/-/g, '+').replace(/_/g, '/');
    while (b64.length % 4) b64 += '=';
    const text = new TextDecoder().decode(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)));
    const payload: unknown = JSON.parse(text);
    return payload && typeof payload === 'object' && !Array.isArray(payload) ? (payload as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** A token's expiry in whole seconds: its "exp" claim, else now + expires_in (300 when unknown). */
export function tokenExpiry(token: string, expiresIn: number | undefined, nowMs: number = Date.now()): number {
  const exp = decodeTokenPayload(token)?.exp;
  if (typeof exp === 'number') return exp;
  return Math.floor(nowMs / 1000) + (expiresIn ?? UNKNOWN_LIFETIME_S);
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return !!value && typeof value === 'object' && !Array.isArray(value);
}

export function createAccountdClient(options: AccountdClientOptions): AccountdClient {
  const baseUrl = options.baseUrl.replace(/\/+$/, '');
  const now = options.now ?? Date.now;
  const store = options.refreshTokenStore;
  const nowS = () => Math.floor(now() / 1000);

  let session: AuthSession | null = null;
  let refreshToken: string | null = null;
  const appTokens = new Map<string, { token: string; exp: number }>();
  const exchanges = new Map<string, Promise<string>>();
  let refreshing: Promise<SessionView> | null = null;
  const listeners = new Set<() => void>();

  const notify = () => {
    for (const l of [...listeners]) l();
  };
  const view = (s: AuthSession): SessionView => ({
    user: s.user,
    expiresAt: s.exp,
    sessionExpiresAt: s.sessionExpiresAt,
    sessionOnly: s.sessionOnly,
  });
  const clearStore = () => {
    if (store) store.clear().catch(() => undefined);
  };

  async function deviceHeaders(): Promise<Record<string, string>> {
    if (!options.machineIdentity) return {};
    let identity: MachineIdentity | null;
    try {
      identity = await options.machineIdentity();
    } catch {
      return {};
    }
    const machineId = identity?.machineId?.trim();
    if (!identity || !machineId) return {};
    const headers: Record<string, string> = {
      'X-DV-Machine-Id': machineId,
      'X-DV-Client-Kind': identity.clientKind || 'desktop',
    };
    const label = deviceLabelHeaderValue(identity.label);
    if (label) headers['X-DV-Device-Label'] = label;
    return headers;
  }

  async function accountRequest<T>(
    path: string,
    body: unknown,
    bearer: string | null,
    withDevice: boolean,
    method = 'POST',
  ): Promise<T | undefined> {
    const headers: Record<string, string> = { Accept: 'application/json' };
    if (withDevice) Object.assign(headers, await deviceHeaders());
    if (bearer) headers.Authorization = `Bearer ${bearer}`;
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    const response = await options.fetchImpl(baseUrl + path, {
      method,
      cache: 'no-store',
      credentials: 'include',
      referrerPolicy: 'no-referrer',
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (response.status < 200 || response.status > 299) {
      let code = 'unknown';
      let message = 'Account service request failed.';
      let details: Record<string, unknown> | undefined;
      let nextStep: string | undefined;
      try {
        const reply: unknown = await response.json();
        if (isPlainObject(reply)) {
          const error = isPlainObject(reply.error) ? reply.error : {};
          if (typeof error.code === 'string') code = error.code;
          if (typeof error.message === 'string') message = error.message;
          if (typeof error.next_step === 'string') nextStep = error.next_step;
          if (isPlainObject(error.details)) details = error.details;
          else if (isPlainObject(reply.data)) details = reply.data;
        }
      } catch {
        // not JSON: keep the defaults
      }
      throw new AccountdError(response.status, code, message, details, nextStep);
    }
    if (response.status === 204) return undefined;
    return (await response.json()) as T;
  }

  async function acceptTokenResponse(reply: TokenResponse, remember: boolean): Promise<SessionView> {
    let user = reply.user;
    if (!user) {
      const payload = decodeTokenPayload(reply.access_token) ?? {};
      user = { id: typeof payload.sub === 'string' ? payload.sub : '' };
      if (typeof payload.email === 'string') user.email = payload.email;
    }
    session = {
      token: reply.access_token,
      exp: tokenExpiry(reply.access_token, reply.expires_in, now()),
      user,
      sessionExpiresAt: reply.session_expires_at,
      sessionOnly: reply.session_only === true || !remember,
    };
    if (reply.refresh_token) refreshToken = reply.refresh_token;
    appTokens.clear();
    notify();
    if (reply.refresh_token && store) {
      if (remember && reply.session_only !== true && readSessionDurationDays() !== 0) {
        await store.save(reply.refresh_token).catch(() => undefined);
      } else {
        clearStore();
      }
    }
    return view(session);
  }

  const noSession = () => new AccountdError(401, 'no_session', 'Not signed in.');

  function expireSession(): void {
    session = null;
    refreshToken = null;
    appTokens.clear();
    clearStore();
    notify();
  }

  async function doRefresh(): Promise<SessionView> {
    if (!refreshToken && store) refreshToken = await store.load().catch(() => null);
    if (!refreshToken) throw noSession();
    try {
      const reply = await accountRequest<TokenResponse>('/v1/token', { refresh_token: refreshToken }, null, true);
      return await acceptTokenResponse(reply!, readSessionDurationDays() !== 0);
    } catch (error) {
      if (error instanceof AccountdError) {
        if (error.status === 403 && error.code === 'device_swap_cooldown') {
          session = null;
          appTokens.clear();
          notify();
        } else if (error.status === 401 || error.status === 403) {
          expireSession();
        }
      }
      throw error;
    }
  }

  function refresh(): Promise<SessionView> {
    if (!refreshing) {
      refreshing = doRefresh().finally(() => {
        refreshing = null;
      });
    }
    return refreshing;
  }

  async function platformToken(): Promise<string> {
    if (session && session.exp - nowS() > REFRESH_MARGIN_S) return session.token;
    await refresh();
    if (!session) throw noSession();
    return (session as AuthSession).token;
  }

  async function exchange(audience: string, scopes?: string[]): Promise<ExchangeResponse> {
    const bearer = await platformToken();
    if (audience === 'zirvan') {
      if (!options.zirvanBindingRef || !session) {
        throw new AccountdError(400, 'zirvan_unavailable', 'No Zirvan binding here.');
      }
      const reference = await options.zirvanBindingRef(session.user.id);
      return (await accountRequest<ExchangeResponse>(
        '/v1/token/exchange',
        { aud: 'zirvan', scopes: ['write'], zirvan_account_binding_ref: reference },
        bearer,
        true,
      ))!;
    }
    const defaults = audience === 'quillet' ? ['read'] : ['read', 'write'];
    return (await accountRequest<ExchangeResponse>('/v1/token/exchange', { aud: audience, scopes: scopes ?? defaults }, bearer, true))!;
  }

  function getAppToken(audience: string): Promise<string> {
    const cached = appTokens.get(audience);
    if (cached && cached.exp - nowS() > REFRESH_MARGIN_S) return Promise.resolve(cached.token);
    const inFlight = exchanges.get(audience);
    if (inFlight) return inFlight;
    const pending = exchange(audience)
      .then((reply) => {
        appTokens.set(audience, { token: reply.access_token, exp: tokenExpiry(reply.access_token, reply.expires_in, now()) });
        return reply.access_token;
      })
      .finally(() => exchanges.delete(audience));
    exchanges.set(audience, pending);
    return pending;
  }

  return {
    async login(email, password, loginOptions) {
      const body: Record<string, unknown> = { email, password, transport: 'body' };
      if (loginOptions?.sessionDurationDays !== undefined) body.session_duration_days = loginOptions.sessionDurationDays;
      const remember = (loginOptions?.sessionDurationDays ?? readSessionDurationDays()) !== 0;
      const reply = await accountRequest<TokenResponse>('/v1/login', body, null, true);
      return acceptTokenResponse(reply!, remember);
    },
    refresh,
    async logout() {
      try {
        await accountRequest('/v1/logout', refreshToken ? { refresh_token: refreshToken } : undefined, session?.token ?? null, false);
      } catch {
        // signing out never fails
      }
      expireSession();
    },
    async updatePreferredSessionDays(days) {
      if (!session) return;
      try {
        await accountRequest('/v1/user/profile', { preferred_session_days: days }, await platformToken(), false, 'PATCH');
      } catch {
        // a preference that does not reach the service is not an error
      }
    },
    exchange,
    getAppToken,
    invalidate(audience) {
      appTokens.delete(audience);
    },
    expireSession,
    platformToken,
    getSession: () => (session ? view(session) : null),
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** The application's one account client. */
export const accountdClient: AccountdClient = createAccountdClient({
  baseUrl: serviceBaseUrls.accountd,
  transport: 'body',
  fetchImpl: lazyNativeFetch,
  refreshTokenStore: refreshTokenStoreBridge,
  machineIdentity: loadMachineIdentity,
  zirvanBindingRef: zirvanBindingRefBridge,
});
