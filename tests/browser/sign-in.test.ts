// Signing in, the restore of a stored sign-in and the routes around the session gate, in Chromium
// against the stand-in account service.
import { afterEach, describe, expect, test } from 'vitest';
import { appSuite, DEMO_PASSWORD, expectCaseList, signIn, visit } from './support/app-under-test';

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

  test('its title is the page’s level-one heading', async () => {
    const { page } = await open();
    await visit(suite.app, page, '/login');
    await page.getByRole('heading', { level: 1, name: 'Sign in' }).waitFor();
    expect(await page.getByRole('heading', { level: 1 }).count()).toBe(1);
  });

  test('a new attempt clears the last message, also when the browser refuses the address', async () => {
    const { page } = await open();
    await visit(suite.app, page, '/login');
    await signIn(page, suite.app.services.demo.email, 'not-the-password');
    await page.getByRole('alert').filter({ hasText: 'Email or password is incorrect.' }).waitFor();

    await page.getByLabel('Email').fill('not-an-address');
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await page.getByText('Email or password is incorrect.').waitFor({ state: 'detached' });
    expect(await page.getByLabel('Email').evaluate((input) => (input as HTMLInputElement).validity.valid)).toBe(false);
  });

  test('the error text shows in the error colour, readable, in every skin and theme', async () => {
    const { page } = await open();
    await visit(suite.app, page, '/login');
    await signIn(page, suite.app.services.demo.email, 'not-the-password');
    const alert = page.getByRole('alert').filter({ hasText: 'Email or password is incorrect.' });
    await alert.waitFor();

    for (const skin of ['ledger', 'slate', 'porcelain']) {
      for (const theme of ['light', 'dark']) {
        const seen = await alert.evaluate(
          (element, [skin, theme]) => {
            const root = document.documentElement;
            root.dataset.skin = skin;
            root.dataset.theme = theme;
            const probe = document.createElement('span');
            probe.style.color = 'var(--error-600)';
            probe.style.backgroundColor = 'var(--bg-elevated)';
            document.body.append(probe);
            const expected = getComputedStyle(probe);
            const result = {
              color: getComputedStyle(element).color,
              errorColour: expected.color,
              card: expected.backgroundColor,
              body: getComputedStyle(document.body).color,
            };
            probe.remove();
            return result;
          },
          [skin, theme],
        );
        const where = `${skin} ${theme}`;
        expect(seen.color, where).toBe(seen.errorColour);
        expect(seen.color, where).not.toBe(seen.body);
        expect(contrast(seen.color, seen.card), where).toBeGreaterThanOrEqual(4.5);
      }
    }
  });

  test.each(['ZH', 'zh-cn'])('a stored language %s starts in Chinese, with lang and the active button agreeing', async (stored) => {
    const { context, page } = await open();
    await context.addInitScript((code) => localStorage.setItem('language', code), stored);
    await visit(suite.app, page, '/login');
    await page.getByRole('heading', { level: 1, name: '登录' }).waitFor();
    expect(await page.evaluate(() => document.documentElement.lang)).toBe('zh-CN');
    expect(await page.getByRole('button', { name: '中文' }).getAttribute('aria-pressed')).toBe('true');
    expect(await page.getByRole('button', { name: 'EN' }).getAttribute('aria-pressed')).toBe('false');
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

/** The WCAG contrast ratio of two computed "rgb(r, g, b)" colours. */
function contrast(a: string, b: string): number {
  const luminance = (colour: string) => {
    const [r, g, bl] = (colour.match(/[\d.]+/g) ?? [])
      .slice(0, 3)
      .map(Number)
      .map((v) => {
        const c = v / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
    return 0.2126 * r! + 0.7152 * g! + 0.0722 * bl!;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi! + 0.05) / (lo! + 0.05);
}
