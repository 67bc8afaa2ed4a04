// Signing in, the restore of a stored sign-in and the routes around the session gate, in Chromium
// against the stand-in account service.
import { afterEach, describe, expect, test } from 'vitest';
import {
  appSuite,
  DEMO_PASSWORD,
  expectCaseList,
  signIn,
  visit,
} from './support/app-under-test';

const suite = appSuite();

afterEach(() => {
  suite.app.services.control.clearFaults();
});

const open = suite.open;

const accountdCalls = (since: number, path: string) =>
  suite.app.services.control.requests({ service: 'accountd', since }).filter((r) => r.path.split('?')[0] === path);
const lastSeq = () => suite.app.services.control.requests().at(-1)?.seq ?? 0;

describe('sign-in page', () => {
  test('the demo account signs in and lands on the case list; the refresh token goes to the sealed store', async () => {
    const { page, bridge } = await open();
    await visit(suite.app, page, '/');
    await page.getByRole('heading', { name: 'Sign in' }).waitFor();
    expect(new URL(page.url()).hash).toBe('#/login');

    await signIn(page, suite.app.services.demo.email, DEMO_PASSWORD);
    await expectCaseList(page);
    expect(bridge.callsOf('refresh_token_save')).toHaveLength(1);
    expect(bridge.storedRefreshToken).toMatch(/\S{16,}/);
  });

  test('a wrong password shows the credentials message and keeps the form', async () => {
    const { page, bridge } = await open();
    await visit(suite.app, page, '/login');
    const since = lastSeq();
    await signIn(page, suite.app.services.demo.email, 'not-the-password');

    await expect.poll(() => page.getByRole('alert').textContent()).toBe('Email or password is incorrect.');
    expect(new URL(page.url()).hash).toBe('#/login');
    expect(await page.getByLabel('Email').inputValue()).toBe(suite.app.services.demo.email);
    expect(bridge.storedRefreshToken).toBeNull();
    // The refusal is the service's: the attempt reached it whole.
    const attempts = accountdCalls(since, '/v1/login');
    expect(attempts).toHaveLength(1);
    expect(JSON.parse(attempts[0]!.body)).toMatchObject({ email: suite.app.services.demo.email, password: 'not-the-password' });
  });

  test('a stored sign-in is restored after a reload without the sign-in page', async () => {
    const { page, bridge } = await open();
    await visit(suite.app, page, '/login');
    await signIn(page, suite.app.services.demo.email, DEMO_PASSWORD);
    await expectCaseList(page);
    const saved = bridge.storedRefreshToken;
    expect(saved).not.toBeNull();

    const since = lastSeq();
    const loadsBefore = bridge.callsOf('refresh_token_load').length;
    await page.reload();
    await expectCaseList(page);

    expect(bridge.callsOf('refresh_token_load').length).toBeGreaterThan(loadsBefore);
    const refreshes = accountdCalls(since, '/v1/token');
    expect(refreshes).toHaveLength(1);
    expect(JSON.parse(refreshes[0]!.body)).toMatchObject({ refresh_token: saved });
    expect(accountdCalls(since, '/v1/login')).toHaveLength(0);
    // Tokens rotate: the one just used is spent, the new one is what the store keeps now.
    expect(bridge.storedRefreshToken).not.toBe(saved);
  });

  test('a restore answered 503 tells the network is slow, then offers to sign in again', async () => {
    const { page, bridge } = await open();
    bridge.storedRefreshToken = 'stored-token-of-an-earlier-session';
    suite.app.services.control.addFault({
      service: 'accountd',
      method: 'POST',
      path: '/v1/token',
      times: 20,
      status: 503,
      body: { error: { code: 'unavailable', message: 'Try again later.' } },
    });
    await visit(suite.app, page, '/persons');

    await page.getByText('The network is slow. Still restoring your sign-in…').waitFor();
    const offer = page.getByRole('link', { name: 'Sign in again instead' });
    await offer.waitFor({ timeout: 15_000 });
    expect(accountdCalls(0, '/v1/token').length).toBeGreaterThanOrEqual(3);

    await offer.click();
    await page.getByRole('heading', { name: 'Sign in' }).waitFor();
    suite.app.services.control.clearFaults();
    await signIn(page, suite.app.services.demo.email, DEMO_PASSWORD);
    await page.getByRole('heading', { level: 1, name: 'People' }).waitFor();
  });
});

describe('routes behind the session gate', () => {
  test('"/" and unknown routes land on the case list', async () => {
    const { page } = await open();
    await visit(suite.app, page, '/login');
    await signIn(page, suite.app.services.demo.email, DEMO_PASSWORD);
    await expectCaseList(page);

    for (const route of ['/', '/no/such/page', '/applicationsx']) {
      await visit(suite.app, page, route);
      await expectCaseList(page);
    }
  });

  test('a signed-out deep link goes to the sign-in page and returns there after sign-in', async () => {
    const { page } = await open();
    await visit(suite.app, page, '/employers');
    await page.getByRole('heading', { name: 'Sign in' }).waitFor();
    expect(new URL(page.url()).hash).toBe('#/login');

    await signIn(page, suite.app.services.demo.email, DEMO_PASSWORD);
    await page.getByRole('heading', { level: 1, name: 'Employers' }).waitFor();
    expect(new URL(page.url()).hash).toBe('#/employers');
  });
});
