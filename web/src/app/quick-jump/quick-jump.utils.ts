// The rows of the quick jump, built from the three sources, and its key rules.
import { seg } from '../../core/data/keys';
import { personDisplayName } from '../../design/display-names';
import { employerListName, templateEnglishName } from '../../records/record-helpers';
import { matchesSearch } from '../../design/search-match';

export type QuickJumpKind = 'cases' | 'people' | 'employers';

export interface QuickJumpResult {
  kind: QuickJumpKind;
  id: string;
  label: string;
  detail?: string;
  to: string;
}

/** At most this many rows of each kind are shown. */
export const ROWS_PER_KIND = 6;
/** How long the typed text must stay the same before it is searched. */
export const QUICK_JUMP_DEBOUNCE_MS = 250;

type Json = Record<string, unknown>;

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const idOf = (value: unknown) => (typeof value === 'string' || typeof value === 'number' ? String(value) : '');

/** One case as a row: its name (else its template's English name, else the bare template id). */
export function caseRow(app: Json, templates: readonly Json[] | undefined, unnamed: string): QuickJumpResult {
  const id = idOf(app.id);
  const templateName = templateEnglishName(templates, app.template_id, unnamed);
  const name = text(app.name);
  const label = name || templateName || text(app.template_id);
  const people = Array.isArray(app.people) ? app.people.filter((p): p is string => typeof p === 'string' && p !== '') : [];
  const detail = [people.join(', '), templateName ?? ''].filter(Boolean).join(' · ');
  return { kind: 'cases', id, label, detail, to: `/applications/${seg(id)}` };
}

/** The first six cases whose label and detail match the query; with no query, the first six. */
export function caseRows(apps: readonly Json[] | undefined, templates: readonly Json[] | undefined, query: string, unnamed: string) {
  const rows: QuickJumpResult[] = [];
  for (const app of apps ?? []) {
    if (rows.length === ROWS_PER_KIND) break;
    const row = caseRow(app, templates, unnamed);
    if (!row.id) continue;
    if (query === '' || matchesSearch(`${row.label} ${row.detail}`, query)) rows.push(row);
  }
  return rows;
}

export function personRow(person: Json, metaLine: (meta: { born: string; added: string }) => string[]): QuickJumpResult {
  const id = idOf(person.person_id);
  const detail = metaLine({ born: text(person.date_of_birth), added: text(person.created_at) }).join(' · ');
  return { kind: 'people', id, label: personDisplayName(person), detail, to: `/persons/${seg(id)}` };
}

export function employerRow(employer: Json): QuickJumpResult {
  const id = idOf(employer.employer_id);
  return { kind: 'employers', id, label: employerListName(employer), to: `/employers/${seg(id)}` };
}

/** The first six records of the first page of a record search. */
export function firstRecords(pages: readonly unknown[] | undefined, field: 'persons' | 'employers'): Json[] {
  const first = pages?.[0] as Record<string, unknown> | undefined | null;
  const list = first?.[field];
  if (!Array.isArray(list)) return [];
  return list.filter((r): r is Json => typeof r === 'object' && r !== null).slice(0, ROWS_PER_KIND);
}

/** The active index after an arrow key, wrapping at both ends; 0 when there are no rows. */
export function movedIndex(index: number, step: 1 | -1, count: number): number {
  if (count === 0) return 0;
  return (index + step + count) % count;
}

/** Whether a key press is the quick jump's shortcut: K with exactly one of Ctrl and Cmd, no Alt or Shift. */
export function isQuickJumpShortcut(event: Pick<KeyboardEvent, 'key' | 'altKey' | 'shiftKey' | 'ctrlKey' | 'metaKey'>): boolean {
  return (
    typeof event.key === 'string' && event.key.toLowerCase() === 'k' && !event.altKey && !event.shiftKey && event.ctrlKey !== event.metaKey
  );
}
