import { AccountdError, createAccountdClient, deviceLabelHeaderValue, tokenExpiry, type AccountdClientOptions } from './accountd-client';
import { storeSessionDurationDays } from './session-policy';

const BASE = 'http://accounts.test';
const NOW_S = 1_800_000_000;

function jwt(payload: Record<string, unknown>): string {
  const b64 = (o: unknown) => btoa(JSON.stringify(o)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  return `${b64({ alg: 'none' })}.${b64(payload)}.sig`;
}

interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

type Route = (sent: Sent) => Response | Promise<Response>;

function json(status: number, body: unknown): Response {
  return new Response(body === undefined ? null : JSON.stringify(body), { status });
}

function harness(routes: Record<string, Route>, extra: Partial<AccountdClientOptions> = {}) {
  const sent: Sent[] = [];
  const store = { token: null as string | null, saves: 0, clears: 0 };
  let nowMs = NOW_S * 1000;
  const client = createAccountdClient({
    baseUrl: BASE + '/',
    transport: 'body',
    now: () => nowMs,
    fetchImpl: (async (url: string, init: RequestInit) => {
      const s: Sent = {
        url,
        method: init.method ?? 'GET',
        headers: init.headers as Record<string, string>,
        body: init.body ? JSON.parse(init.body as string) : undefined,
      };
      sent.push(s);
      const route = routes[`${s.method} ${url.slice(BASE.length)}`];
      if (!route) throw new Error(`unexpected ${s.method} ${url}`);
      return route(s);
    }) as typeof fetch,
    refreshTokenStore: {
      load: async () => store.token,
      save: async (t) => {
        store.token = t;
        store.saves++;
      },
      clear: async () => {
        store.token = null;
        store.clears++;
      },
    },
    machineIdentity: async () => ({ machineId: ' ' + 'a'.repeat(64) + ' ', label: 'Büro-PC', clientKind: '' }),
    zirvanBindingRef: async (id) => `ref-${id}`,
    ...extra,
  });
  return { client, sent, store, advance: (s: number) => (nowMs += s * 1000) };
}

const tokenReply = (extra: Record<string, unknown> = {}) => ({
  access_token: jwt({ sub: 'u1', email: 'rep@example.com', exp: NOW_S + 3600 }),
  refresh_token: 'r1',
  ...extra,
});

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});

describe('deviceLabelHeaderValue', () => {
  test.each([
    ['Büro-PC', 'B ro-PC'],
    ['  tabs\tand\nlines  ', 'tabs and lines'],
    ['x'.repeat(70), 'x'.repeat(64)],
    ['', ''],
  ])('%s', (label, expected) => expect(deviceLabelHeaderValue(label)).toBe(expected));
});

test('tokenExpiry prefers the exp claim, then expires_in, then 300 s', () => {
  expect(tokenExpiry(jwt({ exp: 42 }), 10, NOW_S * 1000)).toBe(42);
  expect(tokenExpiry('opaque', 10, NOW_S * 1000)).toBe(NOW_S + 10);
  expect(tokenExpiry(jwt({ sub: 'x' }), undefined, NOW_S * 1000)).toBe(NOW_S + 300);
});

test('login sends device headers and keeps the refresh token when staying signed in', async () => {
  const { client, sent, store } = harness({ 'POST /v1/login': () => json(200, tokenReply()) });
  const view = await client.login('rep@example.com', 'pw', { sessionDurationDays: 30 });
  expect(view.user).toEqual({ id: 'u1', email: 'rep@example.com' });
  expect(view.sessionOnly).toBe(false);
  expect(store.token).toBe('r1');
  expect(sent[0]!.headers).toMatchObject({
    Accept: 'application/json',
    'X-DV-Machine-Id': 'a'.repeat(64),
    'X-DV-Client-Kind': 'desktop',
    'X-DV-Device-Label': 'B ro-PC',
    'Content-Type': 'application/json',
  });
  expect(sent[0]!.body).toEqual({ email: 'rep@example.com', password: 'pw', transport: 'body', session_duration_days: 30 });
});

test('with "this session only" the stored token is cleared', async () => {
  storeSessionDurationDays(0);
  const { client, store } = harness({ 'POST /v1/login': () => json(200, tokenReply()) });
  store.token = 'old';
  const view = await client.login('a@b.c', 'pw');
  expect(view.sessionOnly).toBe(true);
  await Promise.resolve();
  expect(store.token).toBeNull();
});

test('no machine identity means no device headers', async () => {
  const { client, sent } = harness({ 'POST /v1/login': () => json(200, tokenReply()) }, { machineIdentity: async () => null });
  await client.login('a@b.c', 'pw');
  expect(Object.keys(sent[0]!.headers).filter((h) => h.startsWith('X-DV'))).toEqual([]);
});

test('an error body that is not JSON keeps the defaults', async () => {
  const { client } = harness({ 'POST /v1/login': () => new Response('<html>', { status: 502 }) });
  await expect(client.login('a@b.c', 'pw')).rejects.toMatchObject({
    name: 'AccountdError',
    status: 502,
    code: 'unknown',
    message: 'Account service request failed.',
  });
});

test('an error body gives code, message, next step and details', async () => {
  const { client } = harness({
    'POST /v1/login': () => json(403, { error: { code: 'device_swap_cooldown', message: 'Wait.', next_step: 'later' }, data: { days: 3 } }),
  });
  await expect(client.login('a@b.c', 'pw')).rejects.toMatchObject({
    code: 'device_swap_cooldown',
    message: 'Wait.',
    nextStep: 'later',
    details: { days: 3 },
  });
});

describe('refresh', () => {
  test('uses the stored token, rotates it, and is single-flight', async () => {
    const { client, store, sent } = harness({ 'POST /v1/token': () => json(200, tokenReply({ refresh_token: 'r2' })) });
    store.token = 'r1';
    await Promise.all([client.refresh(), client.refresh(), client.refresh()]);
    expect(sent.filter((s) => s.url.endsWith('/v1/token'))).toHaveLength(1);
    expect(sent[0]!.body).toEqual({ refresh_token: 'r1' });
    expect(store.token).toBe('r2');
  });

  test('without any refresh token: no_session', async () => {
    const { client } = harness({});
    await expect(client.refresh()).rejects.toMatchObject({ status: 401, code: 'no_session', message: 'Not signed in.' });
  });

  test.each([
    ['401 clears the sealed store', 401, 'invalid_token', null],
    ['403 other clears it', 403, 'forbidden', null],
    ['403 device_swap_cooldown keeps it', 403, 'device_swap_cooldown', 'r1'],
  ])('%s', async (_name, status, code, kept) => {
    const { client, store } = harness({ 'POST /v1/token': () => json(status, { error: { code, message: 'no' } }) });
    store.token = 'r1';
    await expect(client.refresh()).rejects.toBeInstanceOf(AccountdError);
    await Promise.resolve();
    expect(store.token).toBe(kept);
    expect(client.getSession()).toBeNull();
  });

  test('a network failure changes nothing', async () => {
    const { client, store } = harness({ 'POST /v1/token': () => Promise.reject('network request failed') });
    store.token = 'r1';
    await expect(client.refresh()).rejects.toBe('network request failed');
    expect(store.token).toBe('r1');
  });
});

describe('application tokens', () => {
  const exchangeReply = (seconds: number) => () => json(200, { access_token: `app-${seconds}`, expires_in: seconds });

  test('ten concurrent calls make one exchange with the default scopes', async () => {
    const { client, sent } = harness({ 'POST /v1/login': () => json(200, tokenReply()), 'POST /v1/token/exchange': exchangeReply(600) });
    await client.login('a@b.c', 'pw');
    const tokens = await Promise.all(Array.from({ length: 10 }, () => client.getAppToken('tovane')));
    expect(new Set(tokens)).toEqual(new Set(['app-600']));
    const exchanges = sent.filter((s) => s.url.endsWith('/exchange'));
    expect(exchanges).toHaveLength(1);
    expect(exchanges[0]!.body).toEqual({ aud: 'tovane', scopes: ['read', 'write'] });
    expect(exchanges[0]!.headers.Authorization).toMatch(/^Bearer /);
  });

  test.each([
    [61, 1],
    [60, 2],
  ])('a token with %i s left makes %i exchange(s) in all', async (left, count) => {
    const { client, sent, advance } = harness({
      'POST /v1/login': () => json(200, tokenReply({ access_token: jwt({ sub: 'u1', exp: NOW_S + 100000 }) })),
      'POST /v1/token/exchange': exchangeReply(600),
    });
    await client.login('a@b.c', 'pw');
    await client.getAppToken('quillet');
    advance(600 - left);
    await client.getAppToken('quillet');
    expect(sent.filter((s) => s.url.endsWith('/exchange'))).toHaveLength(count);
  });

  test('zirvan carries the binding reference and write scope only', async () => {
    const { client, sent } = harness({ 'POST /v1/login': () => json(200, tokenReply()), 'POST /v1/token/exchange': exchangeReply(600) });
    await client.login('a@b.c', 'pw');
    await client.exchange('zirvan', ['read']);
    expect(sent.at(-1)!.body).toEqual({ aud: 'zirvan', scopes: ['write'], zirvan_account_binding_ref: 'ref-u1' });
  });

  test('a failed exchange is not cached', async () => {
    let fail = true;
    const { client } = harness({
      'POST /v1/login': () => json(200, tokenReply()),
      'POST /v1/token/exchange': () => (fail ? json(503, {}) : json(200, { access_token: 'ok' })),
    });
    await client.login('a@b.c', 'pw');
    await expect(client.getAppToken('morvex')).rejects.toMatchObject({ status: 503 });
    fail = false;
    await expect(client.getAppToken('morvex')).resolves.toBe('ok');
  });
});

test('logout sends the refresh token without device headers, ignores failures and clears everything', async () => {
  const { client, sent, store } = harness({
    'POST /v1/login': () => json(200, tokenReply()),
    'POST /v1/logout': () => json(500, {}),
  });
  const seen: (string | null)[] = [];
  client.subscribe(() => seen.push(client.getSession()?.user.id ?? null));
  await client.login('a@b.c', 'pw');
  await client.logout();
  const logout = sent.at(-1)!;
  expect(logout.body).toEqual({ refresh_token: 'r1' });
  expect(Object.keys(logout.headers).some((h) => h.startsWith('X-DV'))).toBe(false);
  expect(client.getSession()).toBeNull();
  expect(store.token).toBeNull();
  expect(seen).toEqual(['u1', null]);
});
