import '../../i18n/i18n';
import { act, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { getPendingSaveState } from '../../core/pending-saves/pending-saves';
import type { FactRowData, FactTypeDescriptor } from '../form-engine/types';
import { errorReply, fakeService, jsonReply, ServiceProvider, type SentRequest } from '../testing/fake-service';
import { mergeEditConflict } from './edit-conflict';
import { useInlineFactEditor } from './use-inline-fact-editor';

const descriptor: FactTypeDescriptor = {
  fact_type: 'employment',
  create: [
    { key: 'occupation', type: 'string', display_name: { en: 'Occupation' } },
    { key: 'city', type: 'string', display_name: { en: 'City' } },
    { key: 'kind', type: 'string', enum: ['full', 'part'] },
  ],
};

/** One stored row with a revision; PUT refuses a stale one; "elsewhere" changes it behind the editor's back. */
function store(initial: Record<string, unknown>) {
  let row: FactRowData = {
    fact_type: 'employment',
    fact_id: 'f1',
    revision: 1,
    source: 'user_stated',
    fields: { occupation: null, city: null, kind: null, ...initial },
  };
  const hold: { slow: boolean; release: (() => void) | null } = { slow: false, release: null };
  // Deleted elsewhere: a write answers not found, or (a change came first) stale.
  let gone: 'not_found' | 'stale' | null = null;
  const service = fakeService(async (s: SentRequest) => {
    if (s.method === 'GET') return jsonReply({ person_id: 'p1', fact_rows: gone ? [] : [row] });
    if (s.method === 'POST') return jsonReply({ fact_id: 'f2', revision: 1 }, 201);
    if (gone === 'not_found') return errorReply(404, 'not_found');
    if (gone === 'stale') return errorReply(409, 'stale_revision', 'stale', { current_revision: 9 });
    if (s.method === 'PUT') {
      if (hold.slow) {
        hold.slow = false;
        await new Promise<void>((done) => (hold.release = done));
      }
      const { expected_revision, ...fields } = s.body as Record<string, unknown>;
      if (expected_revision !== row.revision) return errorReply(409, 'stale_revision', 'stale', { current_revision: row.revision });
      row = { ...row, revision: Number(row.revision) + 1, fields: { ...row.fields, ...fields } };
      return jsonReply(row);
    }
    return errorReply(404, 'not_found');
  });
  return {
    ...service,
    hold,
    get row() {
      return row;
    },
    deleted(how: 'not_found' | 'stale') {
      gone = how;
    },
    elsewhere(fields: Record<string, unknown>) {
      row = { ...row, revision: Number(row.revision) + 1, fields: { ...row.fields, ...fields } };
    },
  };
}

function editorFor(s: ReturnType<typeof store>) {
  const wrapper = ({ children }: { children: ReactNode }) => <ServiceProvider client={s.client}>{children}</ServiceProvider>;
  const startRow = s.row;
  return renderHook(() => useInlineFactEditor({ holder: { kind: 'person', id: 'p1' }, descriptor, row: startRow }), { wrapper });
}

const puts = (s: ReturnType<typeof store>) => s.sent.filter((r) => r.method === 'PUT');

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('useInlineFactEditor', () => {
  test('typing saves once, 900 ms after the last change; a list saves after 300 ms', async () => {
    const s = store({ occupation: 'Cook' });
    const { result } = editorFor(s);
    act(() => result.current.handleChange('occupation', 'Chef'));
    await act(() => vi.advanceTimersByTimeAsync(500));
    act(() => result.current.handleChange('occupation', 'Chef de partie'));
    await act(() => vi.advanceTimersByTimeAsync(899));
    expect(puts(s)).toHaveLength(0);
    expect(getPendingSaveState().hasUnsaved).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(puts(s)).toHaveLength(1);
    expect(puts(s)[0]!.body).toMatchObject({ occupation: 'Chef de partie', expected_revision: 1 });
    expect(result.current.status).toBe('saved');

    act(() => result.current.handleChange('kind', 'part'));
    await act(() => vi.advanceTimersByTimeAsync(310));
    expect(puts(s)).toHaveLength(2);
    expect(puts(s)[1]!.body).toMatchObject({ kind: 'part', expected_revision: 2 });
    expect(getPendingSaveState().hasUnsaved).toBe(false);
  });

  test('a change made while a save is on its way goes in the next write, at the returned revision', async () => {
    const s = store({ occupation: 'Cook' });
    s.hold.slow = true;
    const { result } = editorFor(s);
    act(() => result.current.handleChange('occupation', 'Chef'));
    await act(() => vi.advanceTimersByTimeAsync(950));
    expect(result.current.status).toBe('saving');
    act(() => result.current.handleChange('city', 'Surrey'));
    // The first reply arrives only now; nothing else was sent meanwhile.
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(puts(s)).toHaveLength(1);
    await act(async () => s.hold.release?.());
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(puts(s)).toHaveLength(2);
    expect(puts(s)[1]!.body).toMatchObject({ occupation: 'Chef', city: 'Surrey', expected_revision: 2 });
    expect(result.current.status).toBe('saved');
    expect(s.row.fields).toMatchObject({ occupation: 'Chef', city: 'Surrey' });
  });

  test('a change elsewhere to another field is taken in and listed; the next save carries both', async () => {
    const s = store({ occupation: 'Cook', city: 'Burnaby' });
    const { result } = editorFor(s);
    s.elsewhere({ city: 'Richmond' });
    act(() => result.current.handleChange('occupation', 'Chef'));
    await act(() => vi.advanceTimersByTimeAsync(950));
    expect(result.current.conflict).toEqual({ clashes: [], taken: ['city'] });
    expect(result.current.values).toMatchObject({ occupation: 'Chef', city: 'Richmond' });
    await act(async () => {
      await result.current.saveNow();
    });
    expect(puts(s).at(-1)!.body).toMatchObject({ occupation: 'Chef', city: 'Richmond', expected_revision: 2 });
    expect(s.row.fields).toMatchObject({ occupation: 'Chef', city: 'Richmond' });
  });

  test.each([
    ['theirs', 'Baker'],
    ['mine', 'Chef'],
  ] as const)('both sides changing one field asks which to keep and sends nothing until chosen (%s)', async (picked, kept) => {
    const s = store({ occupation: 'Cook' });
    const { result } = editorFor(s);
    s.elsewhere({ occupation: 'Baker' });
    act(() => result.current.handleChange('occupation', 'Chef'));
    await act(() => vi.advanceTimersByTimeAsync(950));
    expect(result.current.conflict?.clashes).toEqual([{ field: 'occupation', theirs: 'Baker', mine: 'Chef', picked: null }]);
    const sentBefore = puts(s).length;
    act(() => result.current.handleChange('city', 'Surrey'));
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(puts(s).length).toBe(sentBefore);

    act(() => result.current.pickConflict('occupation', picked));
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(puts(s).at(-1)!.body).toMatchObject({ occupation: kept, city: 'Surrey', expected_revision: 2 });
    expect(s.row.fields?.occupation).toBe(kept);
  });

  test('a refused save stays visible and retryable; the typed value is kept', async () => {
    const s = store({ occupation: 'Cook' });
    let refuse = true;
    const original = s.client.send.bind(s.client);
    s.client.send = (async (...args: Parameters<typeof original>) => {
      if (refuse && args[0] === 'PUT') {
        refuse = false;
        throw Object.assign(new (await import('../../core/services/service-requester')).TovaneError(503, 'http_503', 'unavailable'));
      }
      return original(...args);
    }) as typeof s.client.send;
    const { result } = editorFor(s);
    act(() => result.current.handleChange('occupation', 'Chef'));
    await act(() => vi.advanceTimersByTimeAsync(950));
    expect(result.current.status).toBe('error');
    expect(result.current.values.occupation).toBe('Chef');
    expect(getPendingSaveState()).toMatchObject({ hasUnsaved: true, hasError: true });
    await act(async () => {
      expect(await result.current.saveNow()).toBe(true);
    });
    expect(result.current.status).toBe('saved');
    expect(s.row.fields?.occupation).toBe('Chef');
  });
});

test.each(['not_found', 'stale'] as const)(
  'a row deleted elsewhere (%s) keeps the typed values, sends nothing more, and saves them as a new row',
  async (how) => {
    const s = store({ occupation: 'Cook', city: 'Burnaby' });
    const { result } = editorFor(s);
    s.deleted(how);
    act(() => result.current.handleChange('occupation', 'Chef'));
    await act(() => vi.advanceTimersByTimeAsync(950));
    expect(result.current.errorMessage).toBe(
      "This record was deleted elsewhere while open here, so it can't be saved. Copy what you need before closing.",
    );
    expect(result.current.deletedElsewhere).toBe(true);
    expect(result.current.values).toMatchObject({ occupation: 'Chef', city: 'Burnaby' });
    const sent = s.sent.length;
    act(() => result.current.handleChange('city', 'Surrey'));
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(s.sent.length).toBe(sent);

    await act(async () => {
      expect(await result.current.saveAsNew()).toBe(true);
    });
    const post = s.sent.at(-1)!;
    expect(post.method).toBe('POST');
    expect(post.body).toMatchObject({ occupation: 'Chef', city: 'Surrey' });
    expect(result.current.status).toBe('saved');
    expect(result.current.activeRow?.fact_id).toBe('f2');
  },
);

describe('mergeEditConflict', () => {
  test.each([
    ['only mine changed', { a: 'x' }, { a: 'x' }, { a: 'y' }, { a: 'y' }, [], []],
    ['only theirs changed', { a: 'x' }, { a: 'z' }, { a: 'x' }, { a: 'z' }, [], ['a']],
    ['both changed alike', { a: 'x' }, { a: 'y' }, { a: 'y ' }, { a: 'y ' }, [], []],
    ['both changed apart', { a: 'x' }, { a: 'z' }, { a: 'y' }, { a: 'y' }, ['a'], []],
  ])('%s', (_name, base, theirs, mine, values, clashes, taken) => {
    const merged = mergeEditConflict(base, theirs, mine, ['a']);
    expect(merged.values).toEqual(values);
    expect(merged.conflict.clashes.map((c) => c.field)).toEqual(clashes);
    expect(merged.conflict.taken).toEqual(taken);
  });
});
