// The report dialog in Chromium: a page that fails to load shows the crash screen, and its report
// reaches the stand-in account service, once, with exactly what the dialog showed.
import { expect, test } from 'vitest';
import { appSuite, DEMO_PASSWORD, expectCaseList, signIn, visit } from './support/app-under-test';

const suite = appSuite();

const FEEDBACK = '/v1/products/quillet/feedback';

test('a crashed page is reported to the account service; a failed send is retried with the same key', async () => {
  const { context, page, bridge } = await suite.open();
  try {
    // The people page's code cannot be fetched: the route's crash screen takes over.
    await context.route(/\/assets\/persons-list-page-[^/]*\.js$/, (route) => route.abort('failed'));
    await visit(suite.app, page, '/login');
    await signIn(page, suite.app.services.demo.email, DEMO_PASSWORD);
    await expectCaseList(page);

    await page.getByRole('link', { name: 'People' }).first().click();
    await page.getByRole('heading', { name: 'Something went wrong' }).waitFor();
    await page.getByRole('button', { name: 'Report to Kelbo' }).click();
    const dialog = page.getByRole('dialog', { name: 'Report this problem to Kelbo' });
    const preview = (await dialog.getByTestId('report-preview').innerText()).trim();

    const since = suite.app.services.control.requests().at(-1)?.seq ?? 0;
    suite.app.services.control.addFault({
      service: 'accountd',
      method: 'POST',
      path: FEEDBACK,
      status: 500,
      body: { error: { code: 'internal', message: 'The report store is down.' } },
    });
    await dialog.getByLabel('Anything to add? (optional)').fill('Opened People from the header.');
    await dialog.getByRole('button', { name: 'Send', exact: true }).click();
    await dialog.getByText('Not sent: The report store is down.', { exact: false }).waitFor();

    await dialog.getByRole('button', { name: 'Try sending again' }).click();
    const reference = dialog.locator('code');
    await reference.waitFor();
    const id = (await reference.innerText()).trim();
    expect(id).toMatch(/^rpt_\w+/);
    await dialog.getByText('Sent to Kelbo. Reference:').waitFor();

    const sent = suite.app.services.control
      .requests({ service: 'accountd', since })
      .filter((r) => r.method === 'POST' && r.path === FEEDBACK);
    expect(sent).toHaveLength(2);
    const [first, second] = sent.map((r) => JSON.parse(r.body) as Record<string, unknown>);
    expect(second!.idempotency_key).toBe(first!.idempotency_key);
    expect(second).toMatchObject({ type: 'bug-report' });
    // What was sent is what the dialog showed, with the note.
    expect(preview).toContain(String(second!.title));
    expect(preview).toContain(String(second!.description).split('\n')[0]);
    expect(String(second!.description)).toContain('Opened People from the header.');
    // No password or token of the session travels in a report.
    const bearers = suite.app.services.control
      .requests({ service: 'accountd' })
      .flatMap((r) => r.headers)
      .filter(([name, value]) => name.toLowerCase() === 'authorization' && value.startsWith('Bearer '))
      .map(([, value]) => value.slice('Bearer '.length));
    expect(bearers.length).toBeGreaterThan(0);
    const secrets = [DEMO_PASSWORD, bridge.storedRefreshToken!, ...bearers];
    for (const request of sent) for (const secret of secrets) expect(request.body).not.toContain(secret);

    await dialog.getByRole('button', { name: 'Close' }).first().click();
    await dialog.waitFor({ state: 'hidden' });
  } finally {
    await context.close();
  }
});
