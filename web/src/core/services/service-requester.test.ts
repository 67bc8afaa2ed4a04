import { failureRoute, redactFailureText } from '../failures/failure-text';
import { getClientUpgradeNotice } from './client-upgrade';
import { filenameFromContentDisposition, uploadFilenameHeader, withQuery } from './request-text';
import {
  createServiceRequester,
  isEtagCacheable,
  normalizeRequestPath,
  randomUuid,
  readErrorResponse,
  TovaneError,
} from './service-requester';

test.each([
  ['GET', '/v0/persons/pers-12ab/facts?x=1', 'GET /v0/persons/:id/facts'],
  ['get', '/v0/persons/bundles?id=a', 'GET /v0/persons/bundles'],
  ['POST', '/v0/applications/abc/check', 'POST /v0/applications/:id/check'],
  ['PUT', '/v0/persons/p/facts/address/12345', 'PUT /v0/persons/:id/facts/address/:id'],
  ['GET', '/v0/things/0f1e2d3c4b5a69788796a5b4', 'GET /v0/things/:id'],
  ['PUT', '/v0/portal-credentials/ircc/user', 'PUT /v0/portal-credentials/:param/:param'],
  ['GET', '/v0/x/550E8400-E29B-41D4-A716-446655440000', 'GET /v0/x/:id'],
  ['GET', '/v0/templates/lmia', 'GET /v0/templates/:id'],
])('normalizeRequestPath(%s %s)', (method, path, expected) => {
  expect(normalizeRequestPath(method, path)).toBe(expected);
});

test.each([
  ['/v0/persons', { q: '', page: 2, x: null }, '/v0/persons?page=2'],
  ['/v0/persons', { q: 'é b' }, '/v0/persons?q=%C3%A9+b'],
  ['/v0/persons', { id: ['a', 'b'] }, '/v0/persons?id=a&id=b'],
  ['/v0/persons', {}, '/v0/persons'],
  ['/v0/persons', undefined, '/v0/persons'],
])('withQuery(%s, %j)', (path, query, expected) => {
  expect(withQuery(path, query)).toBe(expected);
});

test.each([
  [`attachment; filename="plain.pdf"; filename*=UTF-8''Caf%C3%A9.pdf`, 'Café.pdf'],
  [`attachment; filename*=UTF-8''bad%E0%A4%A`, 'bad%E0%A4%A'],
  ['attachment; filename="a \\"q\\".pdf"', 'a "q".pdf'],
  ['attachment; filename=bare.pdf; size=3', 'bare.pdf'],
  ['attachment', null],
  ['', null],
])('filenameFromContentDisposition(%s)', (header, expected) => {
  expect(filenameFromContentDisposition(header)).toBe(expected);
});

test.each([
  ['', 'upload.xlsx'],
  [' \r\n ', 'upload.xlsx'],
  ['plain name.xlsx', 'plain name.xlsx'],
  ['表格.xlsx', encodeURIComponent('表格.xlsx')],
])('uploadFilenameHeader(%j)', (name, expected) => expect(uploadFilenameHeader(name)).toBe(expected));

test('isEtagCacheable', () => {
  expect(isEtagCacheable('/v0/templates')).toBe(true);
  expect(isEtagCacheable('/v0/fact-types?x=1')).toBe(true);
  expect(isEtagCacheable('/v0/applications/a1/requirements')).toBe(true);
  expect(isEtagCacheable('/v0/applications/a/b/requirements')).toBe(false);
  expect(isEtagCacheable('/v0/persons')).toBe(false);
});

test('randomUuid is a version 4 UUID', () => {
  expect(randomUuid()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
});

describe('redactFailureText', () => {
  test.each([
    ['Bearer abc.def-ghi failed', '[token] failed'],
    ['token DV_live_abcdef1234 leaked', 'token [token] leaked'],
    ['mail rep@example.com now', 'mail [email] now'],
    ['value "secret" and “this” and ‘that’ and «ça»', 'value "…" and “…” and ‘…’ and «…»'],
    ["it's 'quoted' here", "it's '…' here"],
    ['open /home/rep/case.pdf failed\nnext', 'open ~ next'],
    ['C:\\Users\\rep\\x.pdf', '~'],
    ['id 1234 and 123456', 'id 1234 and [number]'],
    ['  many   spaces  ', 'many spaces'],
  ])('%s', (text, expected) => expect(redactFailureText(text)).toBe(expected));

  test('cuts to the limit with an ellipsis, after redacting', () => {
    const out = redactFailureText('x'.repeat(200) + ' rep@example.com ' + 'y'.repeat(200));
    expect([...out]).toHaveLength(300);
    expect(out.endsWith('…')).toBe(true);
    expect(out).toContain('[email]');
  });
});

test('failureRoute keeps only a step parameter', () => {
  window.location.hash = '#/applications/a1?step=forms&x=1';
  expect(failureRoute()).toBe('/applications/a1?step=forms');
  window.location.hash = '';
  expect(failureRoute()).toBe('/');
});

describe('readErrorResponse', () => {
  test('a 426 without a JSON body raises the upgrade notice and throws http_426', async () => {
    const response = new Response('upgrade', { status: 426, statusText: 'Upgrade Required' });
    await expect(readErrorResponse(response, 'get', '/v0/persons/pers-1')).rejects.toMatchObject({
      name: 'TovaneError',
      status: 426,
      code: 'http_426',
      message: 'Upgrade Required',
      request: 'GET /v0/persons/:id',
    });
    expect(getClientUpgradeNotice()).toEqual({ minVersion: null, message: null });
  });

  test('reads code, message, details and the request id', async () => {
    const body = { error: { code: 'stale_revision', message: 'Changed.', details: { request_id: 'r-from-body' } } };
    const response = new Response(JSON.stringify(body), { status: 409, headers: { 'X-Request-Id': 'r-header' } });
    const error: TovaneError = await readErrorResponse(response, 'PUT', '/v0/x').catch((e) => e);
    expect(error).toMatchObject({ code: 'stale_revision', message: 'Changed.', requestId: 'r-header' });
    const noHeader = await readErrorResponse(new Response(JSON.stringify(body), { status: 409 }), 'PUT', '/v0/x').catch((e) => e);
    expect(noHeader.requestId).toBe('r-from-body');
  });

  test('client_upgrade_required carries the version and message', async () => {
    const body = { error: { code: 'client_upgrade_required', details: { min_version: '0.2.0', message: { en: 'Update', zh: '更新' } } } };
    await readErrorResponse(new Response(JSON.stringify(body), { status: 400 }), 'GET', '/v0/x').catch(() => undefined);
    expect(getClientUpgradeNotice()).toEqual({ minVersion: '0.2.0', message: { en: 'Update', zh: '更新' } });
  });
});

describe('request', () => {
  test('a 401 makes one new exchange and one repeat; a second 401 is handed back', async () => {
    let tokenNo = 0;
    const accountd = { getAppToken: vi.fn(async () => `t${++tokenNo}`), invalidate: vi.fn() };
    const seen: string[] = [];
    const requester = createServiceRequester({
      accountd,
      bases: { tovane: 'http://tovane.test', morvex: 'http://morvex.test' },
      fetchImpl: (async (url: string, init: RequestInit) => {
        seen.push(`${url} ${new Headers(init.headers).get('Authorization')} ${new Headers(init.headers).get('Accept')}`);
        return new Response(null, { status: 401 });
      }) as typeof fetch,
    });
    const response = await requester.request('tovane', '/v0/persons');
    expect(response.status).toBe(401);
    expect(seen).toEqual([
      'http://tovane.test/v0/persons Bearer t1 application/json',
      'http://tovane.test/v0/persons Bearer t2 application/json',
    ]);
    expect(accountd.invalidate).toHaveBeenCalledWith('tovane');
    expect(accountd.getAppToken).toHaveBeenCalledTimes(2);
  });
});
