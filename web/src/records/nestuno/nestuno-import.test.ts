import { describe, expect, test } from 'vitest';
import { groupImportEntries, importProgress, type NestunoImportEntry } from './nestuno-import';

const counts = { representatives: 2, employers: 4, persons: 23, applications: 4 };
const entry = (over: Partial<NestunoImportEntry>): NestunoImportEntry => ({
  key: `${over.kind ?? 'person'}:${over.source_id ?? 's1'}`,
  kind: 'person',
  source_id: 's1',
  outcome: 'added',
  issues: [],
  ...over,
});
const skip = {
  code: 'invalid_value',
  outcome: 'skipped',
  reason: { en: 'Not a valid passport number' },
  label: { en: 'Passport' },
  original: 'X',
};

describe('importProgress', () => {
  test.each([
    { step: 'representatives', processed: 1, value: 1 },
    { step: 'employers', processed: 10, value: 2 + 4 },
    { step: 'families', processed: 7, value: 2 + 4 + 23 + 7 },
    { step: 'finish', processed: 0, value: 2 + 4 + 23 + 23 + 4 },
  ] as const)('$step after $processed → $value', ({ step, processed, value }) => {
    expect(importProgress({ step, processed }, counts)).toEqual({ value, max: 2 + 4 + 23 + 23 + 4 });
  });
});

describe('groupImportEntries', () => {
  test('an entry seen as updated in one batch and unchanged in another is listed as updated once, counts summed', () => {
    const { groups, unchanged } = groupImportEntries([
      entry({ outcome: 'unchanged', name: 'Old name', updated: 1 }),
      entry({ outcome: 'updated', name: 'Ana', updated: 2, target_id: 'p1' }),
    ]);
    expect(groups.updated).toEqual([expect.objectContaining({ name: 'Ana', target_id: 'p1', updated: 3, outcome: 'updated' })]);
    expect(unchanged).toBe(0);
  });

  test('two question entries of the same person and candidates make one question', () => {
    const q = (key: string) =>
      entry({
        key,
        status: 'question',
        name: 'Ana Lucia Moreno',
        issues: [{ ...skip, code: 'same_person', outcome: 'note', original: '1993-01-27' }],
        candidates: [{ person_id: 'b' }, { person_id: 'a' }],
      });
    const { questions } = groupImportEntries([q('person:1'), { ...q('person:2'), candidates: [{ person_id: 'a' }, { person_id: 'b' }] }]);
    expect(questions).toHaveLength(1);
    expect(questions[0]!.entries.map((e) => e.key)).toEqual(['person:1', 'person:2']);
  });

  test('issues go to their outcome groups without repeats; unchanged entries without issues are only counted', () => {
    const { groups, unchanged } = groupImportEntries([
      entry({ source_id: 'a', outcome: 'added', issues: [skip] }),
      entry({ source_id: 'a', outcome: 'unchanged', issues: [skip] }),
      entry({ source_id: 'b', outcome: 'skipped' }),
      entry({ source_id: 'c', kind: 'employer', outcome: 'removed_in_nestuno' }),
      entry({ source_id: 'd', outcome: 'unchanged' }),
      entry({ source_id: 'e', outcome: 'unchanged' }),
    ]);
    expect(groups.added.map((e) => e.source_id)).toEqual(['a']);
    expect(groups.added[0]!.issues).toHaveLength(1);
    expect(groups.skipped.map((e) => e.source_id)).toEqual(['a', 'b']);
    expect(groups.removed.map((e) => e.source_id)).toEqual(['c']);
    expect(unchanged).toBe(2);
  });
});
