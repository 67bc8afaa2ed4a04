import { describe, expect, test } from 'vitest';
import { groupImportEntries, importProgress, openSamePersonQuestions, type NestunoImportEntry } from './nestuno-import';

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

describe('openSamePersonQuestions', () => {
  const report = [
    entry({ key: 'person:n1', status: 'question', target_id: 'p1', relation: 'child', name: 'Mia Li', candidates: [{ person_id: 'c1' }] }),
    entry({ key: 'person:n2', status: 'question', target_id: 'p1', relation: 'spouse', name: 'Bo Li' }),
    entry({ key: 'person:n3', status: 'question', target_id: 'p2', relation: 'child' }),
    entry({ key: 'person:n4', target_id: 'p1', relation: 'child', outcome: 'added' }),
  ];
  test.each([
    { name: 'without served questions: the open ones of that person and relation', served: [], keys: ['person:n1'] },
    { name: 'a served question the report holds: the report entry', served: [{ key: 'person:n2' }], keys: ['person:n2'] },
    { name: 'a served question without a key names nothing', served: [{ name: 'x' }], keys: [] },
  ])('$name', ({ served, keys }) => {
    expect(openSamePersonQuestions(report, 'p1', 'child', served).map((e) => e.key)).toEqual(keys);
  });

  test('a served question the report lacks becomes an open question about the person', () => {
    const [made] = openSamePersonQuestions(report, 'p1', 'child', [
      { key: 'person:n9', name: 'Kai Li', candidates: [{ person_id: 'c4', name: 'Kai Li', date_of_birth: '2015-03-01' }, { bad: 1 }] },
    ]);
    expect(made).toMatchObject({
      key: 'person:n9',
      kind: 'person',
      name: 'Kai Li',
      target_id: 'p1',
      status: 'question',
      added: 0,
      updated: 0,
      relation: 'child',
      issues: [{ code: 'maybe_same_person' }],
      candidates: [{ person_id: 'c4', name: 'Kai Li', date_of_birth: '2015-03-01' }],
    });
  });
});
