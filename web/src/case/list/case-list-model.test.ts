import { describe, expect, test } from 'vitest';
import { caseRows, initialSort, nextSort, visibleRows, type SortState } from './case-list-model';

const templates = [
  { template_id: 'tr_work_permit', display_name: { en: 'Work permit', zh: '工作许可' } },
  { template_id: 'pr_economic', display_name: { en: 'Permanent residence (economic)' } },
];
const cases = [
  {
    id: 'a',
    template_id: 'tr_work_permit',
    name: 'Zhang family',
    status: 'open',
    program_category: 'TR',
    people: ['Wei Zhang', 'Lin Li'],
    updated_at: '2026-12-20T10:00:00Z',
  },
  {
    id: 'b',
    template_id: 'pr_economic',
    name: null,
    status: 'submitted',
    program_category: 'PR',
    people: ['Ana Lucía Moreno'],
    updated_at: '2026-12-24T10:00:00Z',
  },
  {
    id: 'c',
    template_id: 'lmia_gone',
    name: 'Harbourline',
    status: 'closed',
    program_category: 'LMIA',
    people: [],
    updated_at: '2026-12-22T10:00:00Z',
  },
];
const rows = caseRows(cases, templates, 'en');
const ids = (query: string, status: 'all' | 'open' | 'submitted' | 'closed' = 'all', sort: SortState = initialSort) =>
  visibleRows(rows, query, status, sort).map((r) => r.id);

describe('case list', () => {
  test('type name falls back on the template id; the title on the type', () => {
    expect(rows.map((r) => [r.typeName, r.title])).toEqual([
      ['Work permit', 'Zhang family'],
      ['Permanent residence (economic)', 'Permanent residence (economic)'],
      ['lmia_gone', 'Harbourline'],
    ]);
  });

  test('in Chinese the type name is the Chinese one where the template gives it, else the English one', () => {
    expect(caseRows(cases, templates, 'zh-CN').map((r) => [r.typeName, r.title])).toEqual([
      ['工作许可', 'Zhang family'],
      ['Permanent residence (economic)', 'Permanent residence (economic)'],
      ['lmia_gone', 'Harbourline'],
    ]);
  });

  test.each([
    ['', ['b', 'c', 'a']],
    ['permit lin', ['a']],
    ['ECONOMIC lucia', ['b']],
    ['permit ana', []],
    ['lmia', ['c']],
    ['  ', ['b', 'c', 'a']],
  ])('search %j', (query, expected) => {
    expect(ids(query)).toEqual(expected);
  });

  test('status filter', () => {
    expect(ids('', 'submitted')).toEqual(['b']);
  });

  test('sorting: updated twice turns newest first into oldest first; other columns start ascending', () => {
    expect(nextSort(initialSort, 'updated')).toEqual({ key: 'updated', dir: 'asc' });
    expect(ids('', 'all', nextSort(initialSort, 'updated'))).toEqual(['a', 'c', 'b']);
    const byName = nextSort(initialSort, 'name');
    expect(byName).toEqual({ key: 'name', dir: 'asc' });
    expect(ids('', 'all', byName)).toEqual(['c', 'b', 'a']);
    expect(nextSort({ key: 'name', dir: 'asc' }, 'updated')).toEqual({ key: 'updated', dir: 'desc' });
    expect(ids('', 'all', { key: 'status', dir: 'desc' })).toEqual(['b', 'a', 'c']);
  });
});
