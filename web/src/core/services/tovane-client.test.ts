import app from '../../../../config/app.json';
import { createTovaneClient } from './tovane-client';

interface Sent {
  path: string;
  method: string;
  headers: Headers;
  body: unknown;
}

function harness(reply: (sent: Sent) => Response | Promise<Response>) {
  const sent: Sent[] = [];
  let keyNo = 0;
  const client = createTovaneClient({
    request: async (path, init) => {
      const s = { path, method: init.method ?? 'GET', headers: new Headers(init.headers), body: init.body };
      sent.push(s);
      return reply(s);
    },
    makeKey: () => `k${++keyNo}`,
  });
  return { client, sent };
}

const ok = (body: unknown, headers: Record<string, string> = {}) => new Response(JSON.stringify(body), { status: 200, headers });

describe('ETag cache', () => {
  test('the second read sends If-None-Match and a 304 answers the cached data', async () => {
    const { client, sent } = harness((s) =>
      s.headers.get('If-None-Match') === '"v1"' ? new Response(null, { status: 304 }) : ok({ templates: [1] }, { ETag: '"v1"' }),
    );
    expect(await client.get('/v0/templates')).toEqual({ templates: [1] });
    expect(await client.get('/v0/templates')).toEqual({ templates: [1] });
    expect(sent[1]!.headers.get('If-None-Match')).toBe('"v1"');
    expect(sent[0]!.headers.get('X-DV-Client-Version')).toBe(app.version);
  });

  test('entries are keyed by path and query; replies without ETag and other paths are not cached', async () => {
    const { client, sent } = harness((s) => (s.path.includes('nocache') ? ok({}) : ok({}, { ETag: '"e"' })));
    await client.get('/v0/applications/a1/requirements', { v: 1 });
    await client.get('/v0/applications/a1/requirements', { v: 2 });
    await client.get('/v0/applications/a1/requirements', { v: 1 });
    await client.get('/v0/fact-types', { nocache: 1 });
    await client.get('/v0/fact-types', { nocache: 1 });
    await client.get('/v0/persons');
    await client.get('/v0/persons');
    expect(sent.map((s) => s.headers.get('If-None-Match'))).toEqual([null, null, '"e"', null, null, null, null]);
  });

  test('the 33rd URL evicts the least recently used; a 304 counts as a use', async () => {
    const { client, sent } = harness((s) =>
      s.headers.get('If-None-Match') ? new Response(null, { status: 304 }) : ok({}, { ETag: '"e"' }),
    );
    for (let i = 0; i < 32; i++) await client.get('/v0/applications/a1/requirements', { i });
    await client.get('/v0/applications/a1/requirements', { i: 0 }); // use: 1 is now the oldest
    await client.get('/v0/applications/a1/requirements', { i: 32 }); // evicts i=1
    sent.length = 0;
    await client.get('/v0/applications/a1/requirements', { i: 0 });
    await client.get('/v0/applications/a1/requirements', { i: 1 });
    expect(sent.map((s) => s.headers.get('If-None-Match'))).toEqual(['"e"', null]);
  });

  test('clearCache forgets the entries', async () => {
    const { client, sent } = harness(() => ok({}, { ETag: '"e"' }));
    await client.get('/v0/fact-types');
    client.clearCache();
    await client.get('/v0/fact-types');
    expect(sent[1]!.headers.get('If-None-Match')).toBeNull();
  });
});

describe('idempotency keys', () => {
  test('a write that failed in the bridge is repeated with the same key; after a 201 the next gets a new key', async () => {
    let fail = true;
    const { client, sent } = harness(() => {
      if (fail) return Promise.reject('network request failed');
      return new Response('{}', { status: 201 });
    });
    await expect(client.send('POST', '/v0/persons', { a: 1 })).rejects.toBe('network request failed');
    fail = false;
    await client.send('POST', '/v0/persons', { a: 1 });
    await client.send('POST', '/v0/persons', { a: 1 });
    expect(sent.map((s) => s.headers.get('Idempotency-Key'))).toEqual(['k1', 'k1', 'k2']);
    expect(sent[0]!.headers.get('Content-Type')).toBe('application/json');
  });

  test.each([
    [503, ['k1', 'k1']],
    [409, ['k1', 'k2']],
  ])('a %i reply', async (status, keys) => {
    const { client, sent } = harness(() => new Response('{}', { status }));
    await client.send('PUT', '/v0/x', { b: 1 }).catch(() => undefined);
    await client.send('PUT', '/v0/x', { b: 1 }).catch(() => undefined);
    expect(sent.map((s) => s.headers.get('Idempotency-Key'))).toEqual(keys);
  });

  test('a successful DELETE forgets every key', async () => {
    const { client, sent } = harness((s) =>
      s.method === 'DELETE' ? new Response(null, { status: 204 }) : new Response('{}', { status: 503 }),
    );
    await client.send('POST', '/v0/a', { x: 1 }).catch(() => undefined);
    await client.send('DELETE', '/v0/b');
    await client.send('POST', '/v0/a', { x: 1 }).catch(() => undefined);
    expect(sent.map((s) => s.headers.get('Idempotency-Key'))).toEqual(['k1', 'k2', 'k3']);
  });

  test('explicit keys, non-idempotent writes and portal credentials', async () => {
    const { client, sent } = harness(() => new Response('{}', { status: 503 }));
    await client.send('POST', '/v0/a', undefined, { idempotent: false }).catch(() => undefined);
    await client.send('POST', '/v0/a', undefined, { key: 'mine' }).catch(() => undefined);
    await client.send('PUT', '/v0/portal-credentials/ircc', { p: 1 }).catch(() => undefined);
    await client.send('PUT', '/v0/portal-credentials/ircc', { p: 1 }).catch(() => undefined);
    expect(sent.map((s) => s.headers.get('Idempotency-Key'))).toEqual([null, 'mine', 'k1', 'k2']);
    expect(sent[0]!.headers.get('Content-Type')).toBeNull();
  });
});

test('getBytes and uploadBytes', async () => {
  const { client, sent } = harness((s) =>
    s.method === 'GET'
      ? new Response(new Uint8Array([1, 2]), { headers: { 'Content-Disposition': 'attachment; filename="a.pdf"' } })
      : ok({ id: 'x' }),
  );
  const file = await client.getBytes('/v0/exports/e1', undefined, 'application/pdf');
  expect([...file.bytes]).toEqual([1, 2]);
  expect(file.filename).toBe('a.pdf');
  expect(sent[0]!.headers.get('Accept')).toBe('application/pdf');
  expect(await client.uploadBytes('/v0/imports', new Uint8Array([3]), '表.xlsx', '', { kind: 'x' })).toEqual({ id: 'x' });
  expect(sent[1]!.path).toBe('/v0/imports?kind=x');
  expect(sent[1]!.headers.get('Content-Type')).toBe('application/octet-stream');
  expect(sent[1]!.headers.get('X-Filename')).toBe(encodeURIComponent('表.xlsx'));
  expect(sent[1]!.headers.get('Idempotency-Key')).toBeNull();
});
