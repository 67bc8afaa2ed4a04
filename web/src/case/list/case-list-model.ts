// Search, status filter and sort of the case list.
import { localizedText } from '../../core/data/localized';
import { matchesSearch } from '../../design/search-match';
import type { CaseSummary, CaseTemplate } from '../case-types';

export type SortKey = 'name' | 'template' | 'status' | 'updated';
export interface SortState {
  key: SortKey;
  dir: 'asc' | 'desc';
}
export type StatusFilter = 'all' | 'open' | 'submitted' | 'closed';

export const initialSort: SortState = { key: 'updated', dir: 'desc' };

/** A click on a column: the sorted one flips; another sorts ascending, except "updated", newest first. */
export function nextSort(current: SortState, key: SortKey): SortState {
  if (current.key === key) return { key, dir: current.dir === 'asc' ? 'desc' : 'asc' };
  return { key, dir: key === 'updated' ? 'desc' : 'asc' };
}

/** A case's type name: its template's display name in the language, else the template id. */
export function caseTypeName(templates: readonly CaseTemplate[] | undefined, templateId: string, language: string): string {
  return localizedText(templates?.find((t) => t.template_id === templateId)?.display_name, language) || templateId;
}

export interface CaseRow extends CaseSummary {
  typeName: string;
  /** The case name, else its type. */
  title: string;
}

export function caseRows(cases: readonly CaseSummary[], templates: readonly CaseTemplate[] | undefined, language: string): CaseRow[] {
  return cases.map((c) => {
    const typeName = caseTypeName(templates, c.template_id, language);
    return { ...c, typeName, title: c.name || typeName };
  });
}

const sortText = (row: CaseRow, key: SortKey): string => {
  switch (key) {
    case 'name':
      return (row.name || row.typeName).toLowerCase();
    case 'template':
      return row.typeName.toLowerCase();
    case 'status':
      return row.status;
    case 'updated':
      return row.updated_at ?? '';
  }
};

export function visibleRows(rows: readonly CaseRow[], query: string, status: StatusFilter, sort: SortState): CaseRow[] {
  const q = query.trim();
  const shown = rows.filter(
    (row) =>
      (status === 'all' || row.status === status) &&
      matchesSearch([row.name ?? '', row.typeName, row.program_category ?? '', ...(row.people ?? [])].join(' '), q),
  );
  const factor = sort.dir === 'asc' ? 1 : -1;
  return shown
    .map((row, index) => ({ row, index }))
    .sort((a, b) => factor * sortText(a.row, sort.key).localeCompare(sortText(b.row, sort.key)) || a.index - b.index)
    .map(({ row }) => row);
}
