import { QueryClient } from '@tanstack/react-query';
import { act, renderHook, waitFor } from '@testing-library/react';
import { TovaneError } from '../services/service-requester';
import type { TovaneClient } from '../services/tovane-client';
import { aiImportMediaType, buildAiImportRequest, updateCachedRepresentatives, useImportApply, useRequirements } from './applications';
import { createEmployerBundleLoader, createPersonBundleLoader } from './bundle-loader';
import { formatByteSize } from '../platform/file-bytes';
import { localizedText, localizedValues } from './localized';
import { markRequirementsDirty, resetFreshnessForTests } from './freshness';
import { personKeys, representativeKeys } from './keys';
import { retryDelay, shouldRetryRead } from './query-client';
import { personFactChangeKeys, useFactMutations } from './records';
import { fakeService } from '../../testing/fake-service';
import { providersWrapper } from '../../testing/render';

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });

const wrapper = (client: TovaneClient, queryClient?: QueryClient) => providersWrapper({ tovane: client, queryClient });

beforeEach(() => resetFreshnessForTests());

describe('retry policy', () => {
  test.each([
    ['not found', new TovaneError(404, 'not_found', 'x'), 0, false],
    ['session', new TovaneError(401, 'invalid_token', 'x'), 0, false],
    ['server error, first failure', new TovaneError(500, 'http_500', 'x'), 1, true],
    ['server error, third failure', new TovaneError(500, 'http_500', 'x'), 3, false],
    ['bridge failure', 'network request failed', 2, true],
  ])('%s', (_name, error, count, retried) => expect(shouldRetryRead(count, error)).toBe(retried));

  test('back-off 1, 2, 4 s', () => expect([0, 1, 2, 10].map(retryDelay)).toEqual([1000, 2000, 4000, 30000]));
});

describe('bundle loaders', () => {
  test('120 ids of one turn make three requests of 50, 50 and 20; one id reads the record itself', async () => {
    const { client, sent } = fakeService((s) => {
      const ids = new URL('http://x' + s.path).searchParams.getAll('id');
      return json(ids.length ? { bundles: ids.map((id) => ({ person_id: id })) } : { person_id: s.path.split('/').pop() });
    });
    const loader = createPersonBundleLoader(client);
    const ids = Array.from({ length: 120 }, (_, i) => `p/${i}`);
    const bundles = await Promise.all(ids.map((id) => loader.load(id)));
    expect(bundles.map((b) => b.person_id)).toEqual(ids);
    expect(sent.map((s) => new URL('http://x' + s.path).searchParams.getAll('id').length)).toEqual([50, 50, 20]);
    expect(sent[0]!.path).toContain('id=p%2F0');
    sent.length = 0;
    await loader.load('solo one');
    expect(sent.map((s) => s.path)).toEqual(['/v0/persons/solo%20one']);
  });

  test('an id missing from the reply fails only its own callers', async () => {
    const { client } = fakeService(() => json({ bundles: [{ person_id: 'a' }] }));
    const loader = createPersonBundleLoader(client);
    const [a, b, b2] = await Promise.allSettled([loader.load('a'), loader.load('b'), loader.load('b')]);
    expect(a.status).toBe('fulfilled');
    expect(b).toMatchObject({ status: 'rejected', reason: { code: 'not_found', status: 404 } });
    expect(b2.status).toBe('rejected');
  });

  test('employer bundles answering 404 fall back to one read per employer', async () => {
    const { client, sent } = fakeService((s) => {
      if (s.path.startsWith('/v0/employers/bundles')) return json({ error: { code: 'not_found' } }, 404);
      if (s.path.endsWith('/gone')) return json({ error: { code: 'not_found' } }, 404);
      return json({ employer_id: s.path.split('/').pop() });
    });
    const loader = createEmployerBundleLoader(client);
    const results = await Promise.allSettled([loader.load('e1'), loader.load('e2'), loader.load('gone')]);
    expect(results.map((r) => r.status)).toEqual(['fulfilled', 'fulfilled', 'rejected']);
    expect(sent.map((s) => s.path).sort()).toEqual([
      '/v0/employers/bundles?id=e1&id=e2&id=gone',
      '/v0/employers/e1',
      '/v0/employers/e2',
      '/v0/employers/gone',
    ]);
  });
});

describe('invalidation', () => {
  test('a failed fact correction still refreshes its keys; a name change refreshes the person lists', async () => {
    const { client } = fakeService(() => json({ error: { code: 'stale_revision' } }, 409));
    const { wrapper: w, queryClient } = wrapper(client);
    const spy = vi.spyOn(queryClient, 'invalidateQueries');
    const { result } = renderHook(() => useFactMutations({ kind: 'person', id: 'p1' }), { wrapper: w });
    await act(async () => {
      await result.current.correct
        .mutateAsync({ row: { fact_id: 'f1', fact_type: 'name', revision: 3 }, values: { given: 'A' } })
        .catch(() => undefined);
    });
    const keys = spy.mock.calls.map((c) => c[0]?.queryKey);
    expect(keys).toContainEqual(personKeys.bundle('p1'));
    expect(keys).toContainEqual(personKeys.lists());
    expect(keys).toContainEqual(['tovane', 'applications', 'requirements']);
  });

  test('a relationship change refreshes the other person, or all bundles when none is named', () => {
    expect(personFactChangeKeys('p1', 'relationship', { other_person_id: 'p2' })).toContainEqual(personKeys.bundle('p2'));
    expect(personFactChangeKeys('p1', 'relationship', { other_person_id: 'p1' })).toContainEqual(personKeys.bundles());
  });
});

test('a write settled while requirements were being read makes one more read', async () => {
  let release!: () => void;
  let reads = 0;
  const { client } = fakeService(async () => {
    reads += 1;
    if (reads === 1) await new Promise<void>((r) => (release = r));
    return json({ requirements: [reads] });
  });
  const { wrapper: w } = wrapper(client);
  const { result } = renderHook(() => useRequirements('a1'), { wrapper: w });
  await waitFor(() => expect(reads).toBe(1));
  markRequirementsDirty('a1');
  release();
  await waitFor(() => expect(reads).toBe(2));
  await waitFor(() => expect(result.current.data).toEqual({ requirements: [2] }));
});

test('import-apply keys: new after success, kept after a failure, new for a changed plan', async () => {
  const statuses = [200, 200, 503, 503, 503];
  const { client, sent } = fakeService(() => json({}, statuses.shift()));
  const { wrapper: w } = wrapper(client);
  const { result } = renderHook(() => useImportApply('a1'), { wrapper: w });
  for (const plan of [{ v: 1 }, { v: 1 }, { v: 1 }, { v: 1 }, { v: 2 }]) {
    await act(async () => void (await result.current.mutateAsync(plan).catch(() => undefined)));
  }
  const [k1, k2, k3, k4, k5] = sent.map((s) => s.key);
  expect(k1).not.toBe(k2);
  expect(k3).toBe(k4);
  expect(k5).not.toBe(k4);
});

test('updating representatives rewrites every cached list', () => {
  const queryClient = new QueryClient();
  const r = (id: string, over: Record<string, unknown> = {}) => ({ representative_id: id, is_default: false, is_active: true, ...over });
  queryClient.setQueryData(representativeKeys.list(false), [r('a', { is_default: true }), r('b')]);
  queryClient.setQueryData(representativeKeys.list(true), [r('a', { is_default: true }), r('b')]);
  updateCachedRepresentatives(queryClient, 'b', r('b', { is_active: false }));
  expect(queryClient.getQueryData(representativeKeys.list(false))).toEqual([r('a', { is_default: true })]);
  updateCachedRepresentatives(queryClient, 'b', r('b', { is_default: true }));
  expect(queryClient.getQueryData(representativeKeys.list(true))).toEqual([r('a'), r('b', { is_default: true })]);
});

describe('helpers', () => {
  test.each([
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [5 * 1048576, '5.0 MB'],
  ])('formatByteSize(%i)', (n, text) => expect(formatByteSize(n)).toBe(text));

  test('media types and the AI import request', async () => {
    expect(aiImportMediaType('scan.JPG')).toBe('image/jpeg');
    expect(aiImportMediaType('noext')).toBeUndefined();
    expect(await buildAiImportRequest({ text: '   ', files: [] })).toEqual({});
    const request = await buildAiImportRequest({ text: ' hi ', files: [new File(['ab'], 'a.pdf')], confirmTarget: true });
    expect(request).toEqual({
      text: 'hi',
      files: [{ name: 'a.pdf', media_type: 'application/pdf', data_base64: 'YWI=' }],
      confirm_target: true,
    });
  });

  test('localizedValues', () => {
    const zh = localizedValues('zh-CN', 'Unnamed');
    expect(zh.of({ en: 'A', zh: '甲' })).toBe('甲');
    expect(zh.of({ en: 'A', zh: '' })).toBe('A');
    expect(localizedValues('en', 'Unnamed').of(null)).toBe('Unnamed');
  });

  test.each([
    ['a plain text stays as it is', 'No', 'zh', 'No'],
    ['a localized text in Chinese', { en: 'No', zh: '否' }, 'zh-CN', '否'],
    ['a localized text in English', { en: 'No', zh: '否' }, 'en', 'No'],
    ['English when the Chinese is missing', { en: 'No' }, 'zh', 'No'],
    ['nothing', null, 'en', ''],
  ] as const)('localizedText: %s', (_name, value, language, text) => {
    expect(localizedText(value, language)).toBe(text);
  });
});
