import type { Requirements } from '../case-types';
import { mergeCheckResult } from './check-result';

const cached: Requirements = {
  items: [{ item: { kind: 'fact' } } as never],
  issues: [{ code: 'old_issue' }],
  notices: ['old notice' as never],
  truncations: ['old truncation' as never],
  tasks: [
    { task_id: 't1', status: 'blocked', ready: false, form_id: 'f1' },
    { task_id: 't2', status: 'ready', ready: true },
  ],
  summary: { blocking: 3, ready_tasks: 1 },
  ready: false,
  evaluation_revision: 'r1',
};

describe('mergeCheckResult', () => {
  test('the result replaces the issues, notices and counts, merges its tasks by id and keeps the rest', () => {
    const merged = mergeCheckResult(cached, {
      ready: true,
      issues: [],
      tasks: [
        { task_id: 't1', status: 'ready', ready: true },
        { task_id: 't3', status: 'ready', ready: true },
      ],
      summary: { blocking: 0, ready_tasks: 3 },
    });
    expect(merged).toEqual({
      items: cached.items,
      evaluation_revision: 'r1',
      ready: true,
      issues: [],
      notices: [],
      truncations: [],
      tasks: [
        { task_id: 't1', status: 'ready', ready: true, form_id: 'f1' },
        { task_id: 't2', status: 'ready', ready: true },
        { task_id: 't3', status: 'ready', ready: true },
      ],
      summary: { blocking: 0, ready_tasks: 3 },
    });
    expect(cached.tasks![0]!.status).toBe('blocked');
  });

  test('nothing cached yet: the result alone', () => {
    expect(mergeCheckResult(undefined, { ready: false, issues: [{ code: 'missing' }], summary: { blocking: 1 } })).toEqual({
      ready: false,
      issues: [{ code: 'missing' }],
      notices: [],
      truncations: [],
      tasks: [],
      summary: { blocking: 1, ready_tasks: undefined },
    });
  });
});
