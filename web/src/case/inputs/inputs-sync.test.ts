import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createTovaneClient, type TovaneClient } from '../../core/services/tovane-client';
import type { RequirementEntry } from '../case-types';
import { InputsSync, type InputField } from './inputs-sync';

interface Sent {
  method: string;
  path: string;
  body: Record<string, unknown>;
}

/** A scripted inputs service: answers each PATCH after `delayMs` with the next revision. */
function service(options: { delayMs?: number; start?: number; reply?: (sent: Sent, revision: number) => Response | null } = {}) {
  const sent: Sent[] = [];
  let revision = options.start ?? 0;
  const client: TovaneClient = createTovaneClient({
    request: async (path, init) => {
      const s = { method: init.method ?? 'GET', path, body: init.body ? JSON.parse(init.body as string) : {} };
      sent.push(s);
      if (options.delayMs) await new Promise((r) => setTimeout(r, options.delayMs));
      const custom = options.reply?.(s, revision);
      if (custom) return custom;
      revision += 1;
      return new Response(JSON.stringify({ participant_id: s.body.participant_id, revision, values: {} }), { status: 200 });
    },
  });
  return { client, sent, patches: () => sent.filter((s) => s.method === 'PATCH') };
}

const field = (ref: string, kind: string, entry: Partial<RequirementEntry> = {}): InputField => ({
  ref,
  kind,
  entry: { item: { kind: 'input', participant_id: 'p1', ref }, status: 'unset', ...entry },
});

function editor(client: TovaneClient, fields: InputField[], revision = 0) {
  const sync = new InputsSync({
    client,
    applicationId: 'app_1',
    participantId: 'p1',
    revision,
    isLocked: () => false,
    refresh: () => {},
    describe: (e) => (e instanceof Error ? e.message : String(e)),
  });
  sync.setFields(fields);
  return sync;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('InputsSync', () => {
  test('a text answer is sent once, 3 s after the last keystroke; a choice 800 ms after it is made', async () => {
    const { client, patches } = service();
    const sync = editor(client, [field('task.city', 'text'), field('task.purpose', 'select')]);
    sync.change('task.city', { value: 'Van', none: false });
    await vi.advanceTimersByTimeAsync(2000);
    sync.change('task.city', { value: 'Vancouver', none: false });
    await vi.advanceTimersByTimeAsync(2999);
    expect(patches()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(patches().map((p) => p.body)).toEqual([
      { participant_id: 'p1', expected_revision: 0, set: { 'task.city': 'Vancouver' }, unset: [] },
    ]);

    sync.change('task.purpose', { value: 'tourism', none: false });
    await vi.advanceTimersByTimeAsync(799);
    expect(patches()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(patches()[1]!.body).toEqual({ participant_id: 'p1', expected_revision: 1, set: { 'task.purpose': 'tourism' }, unset: [] });
    await vi.advanceTimersByTimeAsync(5000);
    expect(patches()).toHaveLength(2);
    expect([sync.dirty, sync.phase.kind]).toEqual([false, 'saved']);
  });

  test('two editors of one participant chain their saves at the returned revision', async () => {
    const { client, patches } = service({ delayMs: 500, start: 4 });
    const a = editor(client, [field('task.a', 'select')], 4);
    const b = editor(client, [field('task.b', 'select')], 4);
    a.change('task.a', { value: 'yes', none: false }, { saveNow: true });
    b.change('task.b', { value: 'no', none: false }, { saveNow: true });
    await vi.advanceTimersByTimeAsync(100);
    expect(patches()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(500);
    expect(patches()).toHaveLength(2);
    expect(patches().map((p) => [p.body.expected_revision, p.body.set])).toEqual([
      [4, { 'task.a': 'yes' }],
      [5, { 'task.b': 'no' }],
    ]);
  });

  test('"Not applicable" is sent as the none status, and nothing when the service already holds it', async () => {
    const { client, patches } = service();
    const sync = editor(client, [
      field('task.uci', 'text', { none_allowed: true }),
      field('task.other', 'text', { none_allowed: true, status: 'known_none' }),
    ]);
    sync.change('task.uci', { value: '', none: true }, { saveNow: true });
    sync.change('task.other', { value: '', none: true }, { saveNow: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(patches().map((p) => p.body.set)).toEqual([{ 'task.uci': { status: 'none' } }]);
  });

  test('clearing a known answer unsets it; an invalid value is never sent and keeps the editor dirty', async () => {
    const { client, patches } = service();
    const sync = editor(client, [
      field('task.city', 'text', { status: 'known', value: 'Paris' }),
      field('task.year', 'number', { maximum: 2030 } as Partial<RequirementEntry>),
    ]);
    sync.change('task.city', { value: '', none: false });
    sync.change('task.year', { value: '3000', none: false });
    await vi.advanceTimersByTimeAsync(3000);
    expect(patches().map((p) => [p.body.set, p.body.unset])).toEqual([[{}, ['task.city']]]);
    expect(sync.dirty).toBe(true);
    expect(sync.report().invalidRefs).toEqual(['task.year']);
  });

  test('a stale revision reads the newer answers: a clash becomes a conflict, "keep mine" saves the local value', async () => {
    let stale = true;
    const { client, patches, sent } = service({
      reply: (s) => {
        if (s.method === 'GET') {
          return new Response(
            JSON.stringify({ id: 'app_1', inputs: [{ participant_id: 'p1', revision: 7, values: { 'task.city': 'Toronto' } }] }),
            { status: 200 },
          );
        }
        if (stale) {
          stale = false;
          return new Response(JSON.stringify({ error: { code: 'stale_revision', message: 'stale', details: { current_revision: 7 } } }), {
            status: 409,
          });
        }
        return null;
      },
      start: 7,
    });
    const sync = editor(client, [field('task.city', 'text', { status: 'known', value: 'Paris' })], 3);
    sync.change('task.city', { value: 'Vancouver', none: false }, { saveNow: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(sync.phase.kind).toBe('failed');
    expect(sent.some((s) => s.method === 'GET' && s.path === '/v0/applications/app_1')).toBe(true);
    expect([...sync.conflicts]).toEqual([['task.city', { value: 'Toronto', none: false }]]);
    expect(sync.answer('task.city').value).toBe('Vancouver');

    sync.resolve('task.city', 'mine');
    await vi.advanceTimersByTimeAsync(0);
    expect(patches().at(-1)!.body).toEqual({ participant_id: 'p1', expected_revision: 7, set: { 'task.city': 'Vancouver' }, unset: [] });
    expect([sync.conflicts.size, sync.phase.kind]).toEqual([0, 'saved']);
  });

  test('the service’s answers are taken in without overwriting a local edit', () => {
    const { client } = service();
    const sync = editor(client, [
      field('task.a', 'text', { status: 'known', value: 'one' }),
      field('task.b', 'text', { status: 'known', value: 'x' }),
    ]);
    sync.change('task.a', { value: 'mine', none: false });
    sync.setFields([
      field('task.a', 'text', { status: 'known', value: 'theirs' }),
      field('task.b', 'text', { status: 'known', value: 'y' }),
    ]);
    expect([sync.answer('task.a').value, sync.answer('task.b').value]).toEqual(['mine', 'y']);
    expect(sync.conflicts.get('task.a')).toEqual({ value: 'theirs', none: false });
  });
});
