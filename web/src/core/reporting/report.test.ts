import app from '../../../../config/app.json';
import { failureBase, type FailureRecord } from '../failures/failure';
import { buildBugReport, createFeedbackSender, reportWhat, resetCrashSignalsForTests, scrubSignalText, sendCrashSignal } from './report';

function record(over: Partial<FailureRecord> = {}): FailureRecord {
  return { ...failureBase('save', 'tovane'), route: '/persons/:id', at: '2026-12-21T12:00:00.000Z', ...over };
}

describe('buildBugReport', () => {
  test('title and description of a record with a status, extra and a note', () => {
    const report = buildBugReport(record({ status: 409, code: 'stale_revision', requestId: 'r-1', extra: { form: 'IMM5257' } }), {
      what: reportWhat('save'),
      language: 'en',
      note: '  clicked save  ',
      key: 'k-1',
    });
    expect(report.title).toBe("Couldn't save: stale_revision (HTTP 409)");
    expect(report.description).toBe(
      [
        "What failed: Couldn't save",
        'Where: /persons/:id',
        'Source: tovane (HTTP 409)',
        'Code: stale_revision',
        'Reference: r-1',
        'form: IMM5257',
        `Client: Quillet ${app.version} (desktop), UI en`,
        'At: 2026-12-21T12:00:00.000Z',
        '',
        'Note from the user: clicked save',
      ].join('\n'),
    );
    expect(Object.keys(report)).toEqual(['type', 'title', 'description', 'url', 'context', 'client_version', 'idempotency_key']);
    expect(report.context).toMatchObject({ surface: 'desktop', request_id: 'r-1', form: 'IMM5257', ui_language: 'en' });
  });

  test('without status the title ends with the code; a blank note adds no line', () => {
    const report = buildBugReport(record({ code: 'network_error', source: 'network' }), {
      what: 'Couldn’t load this',
      language: 'zh',
      note: '   ',
      key: 'k',
    });
    expect(report.title).toBe('Couldn’t load this: network_error');
    expect(report.description).not.toContain('Note from the user');
  });
});

describe('feedback sender', () => {
  const accountd = () => ({ getAppToken: vi.fn(async () => 'tok'), invalidate: vi.fn() });
  const report = buildBugReport(record(), { what: 'x', language: 'en', key: 'k' });

  test('a 401 is retried once with a fresh token', async () => {
    const a = accountd();
    const statuses = [401, 200];
    const fetchImpl = vi.fn(async () => new Response(JSON.stringify({ id: 'FB-1', status: 'new' }), { status: statuses.shift() }));
    const sender = createFeedbackSender({ accountd: a, baseUrl: 'http://acc.test/', fetchImpl: fetchImpl as unknown as typeof fetch });
    expect(await sender.send(report)).toEqual({ id: 'FB-1', status: 'new' });
    expect(fetchImpl).toHaveBeenCalledTimes(2);
    expect(a.invalidate).toHaveBeenCalledWith('quillet');
    expect((fetchImpl.mock.calls[0] as unknown[])[0]).toBe('http://acc.test/v1/products/quillet/feedback');
  });

  test.each([
    ['a reply without id', 200, {}, 'No report id came back.'],
    ['an error reply', 500, { error: { code: 'down', message: 'Down.' } }, 'Down.'],
  ])('%s fails', async (_name, status, body, message) => {
    const sender = createFeedbackSender({
      accountd: accountd(),
      baseUrl: 'http://acc.test',
      fetchImpl: (async () => new Response(JSON.stringify(body), { status })) as typeof fetch,
    });
    await expect(sender.send(report)).rejects.toMatchObject({ name: 'AccountdError', message });
  });
});

describe('crash signals', () => {
  beforeEach(() => resetCrashSignalsForTests());

  test('the same crash sends once; the sixth distinct crash sends nothing', () => {
    const fetchImpl = vi.fn(async () => new Response(null)) as unknown as typeof fetch;
    expect(sendCrashSignal(new Error('a'), 'c', 'op', fetchImpl)).toBe(true);
    expect(sendCrashSignal(new Error('a'), 'c', 'op', fetchImpl)).toBe(false);
    for (const m of ['b', 'c', 'd', 'e']) expect(sendCrashSignal(new Error(m), 'c', 'op', fetchImpl)).toBe(true);
    expect(sendCrashSignal(new Error('f'), 'c', 'op', fetchImpl)).toBe(false);
    expect(fetchImpl).toHaveBeenCalledTimes(5);
  });

  test('a thrown text is sent scrubbed, without authorization', () => {
    const fetchImpl = vi.fn(async () => new Response(null));
    sendCrashSignal('Bearer abc.def failed for rep@example.com in /home/rep/x', 'window', '', fetchImpl as unknown as typeof fetch);
    const [url, init] = fetchImpl.mock.calls[0] as unknown as [string, RequestInit];
    expect(url.endsWith('/v1/signals/public-web-error')).toBe(true);
    expect(new Headers(init.headers).has('Authorization')).toBe(false);
    const body = JSON.parse(init.body as string);
    expect(body).toMatchObject({
      plugin_id: 'quillet',
      surface: 'desktop',
      app_version: '0.1.0',
      error_code: 'WEB_RUNTIME_ERROR',
      error_message: 'Bearer [redacted] failed for <email> in ~/x',
    });
    expect(body).not.toHaveProperty('error_stack');
  });

  test('scrubSignalText removes the maker token prefix and cuts', () => {
    expect(scrubSignalText('key DV_abcdef123 end', 100)).toBe('key [redacted] end');
    expect(scrubSignalText('x'.repeat(10), 4)).toBe('xxxx');
  });
});
