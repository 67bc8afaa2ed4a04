import { frameAnswer, installFakeShell, type FakeShell } from '../../testing/fake-shell';
import { serviceBaseUrls } from '../../app-config';
import { decodeFramedAnswer, machineIdentity, matchServiceUrl, nativeFetch, requestBodyBytes, resetNativeCachesForTests } from './native';
import { loadMachineIdentity, loadRecommendedConcurrency, resetNativeLoaderForTests } from './native-loader';

const account = serviceBaseUrls.accountd;
const tovane = serviceBaseUrls.tovane;

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
  resetNativeCachesForTests();
  resetNativeLoaderForTests();
});
afterEach(() => shell.uninstall());

describe('matchServiceUrl', () => {
  test.each([
    ['base alone', tovane, 'tovane', '/'],
    ['path', `${tovane}/v0/persons?q=a`, 'tovane', '/v0/persons?q=a'],
    ['bare query', `${tovane}?a=1`, 'tovane', '/?a=1'],
    ['account', `${account}/v1/login`, 'accountd', '/v1/login'],
  ])('%s', (_name, url, service, pathAndQuery) => {
    expect(matchServiceUrl(url)).toEqual({ service, pathAndQuery });
  });

  test.each([
    ['another host', 'http://203.0.113.9/v1/login?secret=1', 'Disallowed nativeFetch URL: http://203.0.113.9/v1/login'],
    ['another scheme', `${account.replace(/^http/, 'ftp')}/x?token=t`, 'Disallowed nativeFetch URL: '],
    ['a prefix that is not a path', `${tovane}0/x`, 'Disallowed nativeFetch URL: '],
    ['not a URL', 'nonsense?token=abc', 'Disallowed nativeFetch URL: nonsense'],
  ])('refuses %s without the query', (_name, url, message) => {
    expect(() => matchServiceUrl(url)).toThrow(message);
    try {
      matchServiceUrl(url);
    } catch (e) {
      expect((e as Error).message).not.toContain('secret');
      expect((e as Error).message).not.toContain('token');
    }
  });
});

describe('requestBodyBytes', () => {
  test.each([
    ['null', null, null],
    ['text', 'héllo', [104, 195, 169, 108, 108, 111]],
    ['bytes', new Uint8Array([1, 2]), [1, 2]],
    ['typed view', new Uint16Array([0x0102]), [2, 1]],
    ['array buffer', new Uint8Array([7]).buffer, [7]],
    ['search params', new URLSearchParams({ a: '1 2' }), [...new TextEncoder().encode('a=1+2')]],
  ])('%s', async (_name, body, expected) => {
    const got = await requestBodyBytes(body);
    expect(got === null ? null : [...got]).toEqual(expected);
  });

  test('blob', async () => {
    expect([...(await requestBodyBytes(new Blob(['ab'])))!]).toEqual([97, 98]);
  });

  test.each([
    ['form data', new FormData()],
    ['plain object', { a: 1 }],
  ])('refuses %s', async (_n, body) => {
    await expect(requestBodyBytes(body)).rejects.toThrow('Unsupported request body type for nativeFetch');
  });
});

describe('nativeFetch', () => {
  test('sends the four bridge headers and decodes the framed answer', async () => {
    shell.on('api_request', () =>
      frameAnswer(
        201,
        [
          ['content-type', 'application/json'],
          ['x-a', '1'],
        ],
        '{"ok":true}',
      ),
    );
    const request = new Request(`${tovane}/v0/persons`, { headers: { 'X-Both': 'request', 'X-Only': 'r' } });
    const response = await nativeFetch(request, { method: 'post', headers: { 'x-both': 'init' }, body: 'hi' });

    expect(response.status).toBe(201);
    expect(response.headers.get('x-a')).toBe('1');
    expect(await response.json()).toEqual({ ok: true });
    const [call] = shell.calls;
    expect(call!.command).toBe('api_request');
    expect([...(call!.payload as Uint8Array)]).toEqual([104, 105]);
    expect(call!.headers['x-quillet-service']).toBe('tovane');
    expect(call!.headers['x-quillet-method']).toBe('POST');
    expect(decodeURIComponent(call!.headers['x-quillet-path']!)).toBe('/v0/persons');
    expect(JSON.parse(decodeURIComponent(call!.headers['x-quillet-headers']!))).toEqual([
      ['x-both', 'init'],
      ['x-only', 'r'],
    ]);
  });

  test('adds no content type for a text body and sends an empty raw body for GET', async () => {
    shell.on('api_request', () => frameAnswer(200, []));
    await nativeFetch(`${account}/v1/x`, { method: 'POST', body: 'text' });
    await nativeFetch(`${account}/v1/x`);
    expect(JSON.parse(decodeURIComponent(shell.calls[0]!.headers['x-quillet-headers']!))).toEqual([]);
    expect((shell.calls[1]!.payload as Uint8Array).byteLength).toBe(0);
    expect(shell.calls[1]!.headers['x-quillet-method']).toBe('GET');
  });

  test('null-body statuses give no body even when bytes follow the head', async () => {
    shell.on('api_request', () => frameAnswer(204, [], 'ignored'));
    const response = await nativeFetch(`${tovane}/v0/x`, { method: 'DELETE' });
    expect(response.status).toBe(204);
    expect(response.body).toBeNull();
  });

  test('a refused URL makes no shell call', async () => {
    await expect(nativeFetch('http://203.0.113.9/x')).rejects.toThrow('Disallowed nativeFetch URL');
    expect(shell.calls).toHaveLength(0);
  });

  test('the shell failure text reaches the caller unchanged', async () => {
    shell.on('api_request', () => Promise.reject('network request failed'));
    await expect(nativeFetch(`${tovane}/v0/x`)).rejects.toBe('network request failed');
  });

  test('an abort after the call rejects at once; the late answer is dropped', async () => {
    let answer!: (v: ArrayBuffer) => void;
    shell.on('api_request', () => new Promise<ArrayBuffer>((resolve) => (answer = resolve)));
    const controller = new AbortController();
    const pending = nativeFetch(`${tovane}/v0/x`, { signal: controller.signal });
    await vi.waitFor(() => expect(shell.calls).toHaveLength(1));
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError', message: 'The operation was aborted.' });
    answer(frameAnswer(200, []));
  });

  test('an already aborted signal never calls the shell', async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(nativeFetch(`${tovane}/v0/x`, { signal: controller.signal })).rejects.toMatchObject({ name: 'AbortError' });
    expect(shell.calls).toHaveLength(0);
  });

  test('a malformed frame is an error', () => {
    expect(() => decodeFramedAnswer(new Uint8Array([0, 0, 0, 9, 1]))).toThrow('malformed bridge answer');
  });
});

describe('cached answers', () => {
  test('machine identity is kept after success and asked again after a failure', async () => {
    let fail = true;
    shell.on('machine_identity', () => {
      if (fail) return Promise.reject('unavailable');
      return { machineId: 'a'.repeat(64), label: 'pc (Linux)', clientKind: 'desktop' };
    });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(await loadMachineIdentity()).toBeNull();
    fail = false;
    expect((await loadMachineIdentity())?.clientKind).toBe('desktop');
    expect(await machineIdentity()).toMatchObject({ label: 'pc (Linux)' });
    await loadMachineIdentity();
    expect(shell.calls.filter((c) => c.command === 'machine_identity')).toHaveLength(2);
  });

  test('recommended concurrency falls back to 3 and keeps it', async () => {
    shell.on('recommended_concurrency', () => Promise.reject('boom'));
    expect(await loadRecommendedConcurrency()).toBe(3);
    shell.on('recommended_concurrency', () => 8);
    expect(await loadRecommendedConcurrency()).toBe(3);
  });
});
