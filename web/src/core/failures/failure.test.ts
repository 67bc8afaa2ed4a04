import type { TFunction } from 'i18next';
import { AccountdError } from '../account/accountd-client';
import { TovaneError } from '../services/service-requester';
import {
  describeError,
  errorSummary,
  failureFromCrash,
  failureFromError,
  failureFromNeedsFacts,
  failureFromPortalStatus,
  isNetworkFailureText,
  isNotFoundError,
  isSessionError,
  reportableFailure,
} from './failure';

const t = ((key: string) => key) as unknown as TFunction;
const tovane = (status: number, code: string, message = 'm', details: unknown = null) =>
  new TovaneError(status, code, message, details, 'PUT /v0/persons/:id', 'req-1');

describe('describeError', () => {
  test.each([
    ['http_503', tovane(503, 'http_503'), 'tovaneErrors.unreachable'],
    ['http_418', tovane(418, 'http_418'), 'tovaneErrors.generic'],
    ['known code', tovane(409, 'stale_revision'), 'tovaneErrors.stale_revision'],
    ['unknown code', tovane(409, 'weird'), 'tovaneErrors.generic'],
    ['withheld code without a message', tovane(400, 'invalid_request'), 'tovaneErrors.invalid_request'],
    ['bridge failure text', 'network request failed', 'tovaneErrors.network'],
    ['plain error', new Error('x'), 'tovaneErrors.network'],
    ['device swap', new AccountdError(403, 'device_swap_cooldown', 'Own message.'), 'Own message.'],
    ['forbidden', new AccountdError(403, 'forbidden', 'no'), 'tovaneErrors.app_session_required'],
    ['accountd 502', new AccountdError(502, 'unknown', 'x'), 'tovaneErrors.unreachable'],
    ['accountd 400', new AccountdError(400, 'bad', 'x'), 'tovaneErrors.generic'],
  ])('%s', (_name, error, expected) => expect(describeError(t, error)).toBe(expected));

  test('the server message of a withheld code in the interface language', () => {
    const error = tovane(400, 'input_invalid', 'echo of input', [
      { loc: ['body', 'birth_date'], message: { en: 'Bad date', zh: '日期错误' } },
    ]);
    document.documentElement.lang = 'zh-CN';
    expect(describeError(t, error)).toBe('日期错误');
    document.documentElement.lang = 'en';
    expect(describeError(t, error)).toBe('Bad date');
  });
});

describe('failureFromError', () => {
  test('a withheld Tovane code keeps the field and drops the message', () => {
    const record = failureFromError(
      tovane(400, 'input_invalid', 'you typed rep@x.com', [{ loc: ['body', 'birth_date'], message: { en: 'a', zh: 'b' } }]),
      'save',
    );
    expect(record).toMatchObject({
      operation: 'save',
      source: 'tovane',
      status: 400,
      code: 'input_invalid',
      field: 'birth_date',
      message: null,
      request: 'PUT /v0/persons/:id',
      requestId: 'req-1',
    });
    expect(record.at).toMatch(/Z$/);
  });

  test.each([
    ['bridge text', 'network request failed', { source: 'network', code: 'network_error', message: 'network request failed' }],
    [
      'shell failure text',
      'path contains disallowed fragment',
      { source: 'app', code: 'path contains disallowed fragment', message: null },
    ],
    ['type error of fetch', new TypeError('Failed to fetch'), { source: 'network', code: 'network_error' }],
    ['other error', new RangeError('bad at rep@example.com'), { source: 'app', code: 'RangeError', message: 'bad at [email]' }],
    ['accountd', new AccountdError(401, 'invalid_token', 'Bearer abc'), { source: 'accountd', status: 401, message: '[token]' }],
    ['number', 42, { source: 'app', code: 'unknown' }],
  ])('%s', (_name, error, expected) => expect(failureFromError(error, 'load')).toMatchObject(expected));
});

test('reportableFailure skips plain app errors', () => {
  expect(reportableFailure(new Error('x'), 'load')).toBeNull();
  expect(reportableFailure('failed reading response body', 'load')?.source).toBe('network');
});

test('a failed portal fill', () => {
  const record = failureFromPortalStatus(
    {
      reason: 'fill_failed',
      stage: 'fill',
      form: 'IMM5257',
      create: true,
      support_ref: 'S-1',
      trace: { ended: 'failed', task_ref: 'tk', run_ref: 'rn' },
    },
    'ircc',
  );
  expect(record).toMatchObject({ code: 'fill_failed', requestId: 'S-1' });
  expect(record.extra).toEqual({
    reason: 'fill_failed',
    stage: 'fill',
    form: 'IMM5257',
    task: 'create',
    site: 'ircc',
    executor_status: 'failed',
    task_ref: 'tk',
    run_ref: 'rn',
  });
});

test('needs facts', () => {
  const record = failureFromNeedsFacts({ support_ref: 'S', missing: 2, labels: ['Passport', 'Birth date'] });
  expect(record.extra).toEqual({ missing: '2', labels: 'Passport; Birth date' });
});

test('a crash keeps the first eight component names', () => {
  const stack = Array.from({ length: 12 }, (_, i) => `    at Component${i} (http://x/assets/a.js:1:2)`).join('\n');
  expect(failureFromCrash(new Error('boom'), stack).extra.components).toBe(
    Array.from({ length: 8 }, (_, i) => `Component${i}`).join(' < '),
  );
});

test('predicates and summary', () => {
  expect(isNetworkFailureText('Network Request Failed')).toBe(true);
  expect(isNetworkFailureText(new Error('network request failed'))).toBe(false);
  expect(isNotFoundError(tovane(404, 'http_404'))).toBe(true);
  expect(isNotFoundError(tovane(410, 'not_found'))).toBe(true);
  expect(isSessionError(tovane(403, 'app_session_required'))).toBe(true);
  expect(isSessionError(new AccountdError(401, 'x', 'y'))).toBe(true);
  expect(isSessionError(tovane(403, 'scope_forbidden'))).toBe(false);
  expect(errorSummary(tovane(409, 'stale_revision', 'Changed.'))).toBe('stale_revision · Changed.');
  expect(errorSummary(new AccountdError(500, 'unknown', 'x'))).toBe('accountd unknown · HTTP 500');
});
