// Case notes: the softer things the service reports about the forms it prepares (boxes the portal
// cuts short, adjustments made while filling, dates worth a second look, open import questions).
import type { TFunction } from 'i18next';
import type { Localized } from '../../core/data/localized';
import type { RequirementEntry } from '../case-types';

export type CaseNoteKind = 'review' | 'shorten' | 'adjusted';

export interface ImportQuestion {
  participantId: string;
  relation: string;
  questions: unknown[];
}

export interface CaseNote {
  key: string;
  kind: CaseNoteKind;
  text: string;
  about?: RequirementEntry;
  importQuestion?: ImportQuestion;
}

export interface Truncation {
  task_id?: string | null;
  field_id?: string | null;
  form_id?: string | null;
  form_name?: Localized | null;
  section?: string | null;
  section_name?: Localized | null;
  title?: string | null;
  limit?: number | null;
  length?: number | null;
  rows?: { row: number; name?: Localized | null; collection?: string | null }[] | null;
}

export interface Notice {
  code?: string | null;
  /** The code under the name some services give it. */
  kind?: string | null;
  task_id?: string | null;
  participant_id?: string | null;
  slot?: string | null;
  ordinals?: number[] | null;
  dates?: (string | null)[] | null;
  form_id?: string | null;
  form_name?: Localized | null;
  section_name?: Localized | null;
  message?: Localized | string | null;
  questions?: unknown[] | null;
}

/** The few helpers of the interface's localized values that the notes need. */
export interface NoteValues {
  of: (x: Localized | null | undefined) => string;
  list: (items: string[]) => string;
}

const NOT_NOTES = new Set(['continuation_rows', 'sign_declaration']);

const noticeCode = (n: Notice) => n.code || n.kind || '';

const formName = (x: { form_name?: Localized | null; form_id?: string | null }) => x.form_name?.en || x.form_id || '';

const join = (...parts: (string | null | undefined)[]) => parts.filter((p) => p).join(' · ');

function itemOf(notice: Notice, items: RequirementEntry[]): RequirementEntry | undefined {
  if (!notice.slot) return undefined;
  const participant = notice.participant_id || null;
  return items.find(
    (e) => (e.item.participant_id || null) === participant && (e.item.kind === 'input' ? e.item.ref : e.item.fact) === notice.slot,
  );
}

/** A truncation the note can be written from: the box's title, the limit and the length. */
const fillable = (row: Truncation) => !!row && !!row.title && typeof row.limit === 'number' && typeof row.length === 'number';

function truncationNote(t: TFunction, row: Truncation, index: number): CaseNote {
  const rows = row.rows ?? [];
  const key = ['truncation', index, row.task_id ?? '', row.field_id ?? '', rows.map((r) => r.row).join('.')].join('/');
  const common = {
    form: formName(row),
    section: row.section_name?.en || row.section || '',
    field: row.title ?? '',
    limit: row.limit,
    length: row.length,
    interpolation: { escapeValue: false },
  };
  if (!rows.length) return { key, kind: 'adjusted', text: t('applications.notes.truncatedBox', common) };
  const outerRows = rows.slice(0, -1);
  const outer = outerRows.length ? ` (${outerRows.map((r) => `${r.name?.en || r.collection || ''} #${r.row}`).join(' › ')})` : '';
  return { key, kind: 'adjusted', text: t('applications.notes.truncated', { ...common, outer, row: rows[rows.length - 1]!.row }) };
}

function noticeNote(
  t: TFunction,
  values: NoteValues,
  notice: Notice,
  index: number,
  personOf: (participantId: string) => string | null,
  items: RequirementEntry[],
): CaseNote {
  const code = noticeCode(notice);
  const key = ['notice', index, code, notice.task_id ?? '', notice.slot ?? '', (notice.ordinals ?? []).join('.')].join('/');
  const form = formName(notice);
  const person = notice.participant_id ? personOf(notice.participant_id) : null;
  const message = typeof notice.message === 'string' ? notice.message : notice.message ? values.of(notice.message) : '';
  const about = itemOf(notice, items);
  const opts = { interpolation: { escapeValue: false } };
  switch (code) {
    case 'date_joined': {
      const dates = notice.dates ?? [];
      const rows = (notice.ordinals ?? []).map((n, i) =>
        dates[i]
          ? t('applications.notes.joinedRowOn', { from: n, to: n + 1, date: dates[i], ...opts })
          : t('applications.notes.joinedRow', { from: n, to: n + 1, ...opts }),
      );
      const section = notice.section_name?.en || 'Address history';
      return { key, kind: 'adjusted', text: t('applications.notes.dateJoined', { form, section, rows: values.list(rows), ...opts }) };
    }
    case 'source_max_length':
      return { key, kind: 'shorten', about, text: join(form, person, message || t('applications.notes.sourceMaxLength')) };
    case 'source_date_rule': {
      const name = about ? values.of(about.display_name) : '';
      return {
        key,
        kind: 'review',
        about,
        text: join(form, person, (name ? `${name}: ` : '') + t('applications.notes.sourceDateRule')),
      };
    }
    case 'child_not_in_application':
      if (message) return { key, kind: 'review', text: join(form, message) };
      break;
    case 'partner_date_differs':
    case 'partner_date_unlikely':
      if (message) return { key, kind: 'review', about, text: join(form, person, message) };
      break;
    case 'import_question_open':
      if (message)
        return {
          key,
          kind: 'review',
          text: join(form, person, message),
          importQuestion: {
            participantId: notice.participant_id ?? '',
            relation: (notice.slot ?? '').replace(/^relative_/, ''),
            questions: notice.questions ?? [],
          },
        };
      break;
  }
  return { key, kind: 'adjusted', text: t('applications.notes.unknown', { code, message, ...opts }).trim() };
}

/**
 * One note per truncation, then one per notice that is a note, in the order the service sent them.
 * A truncation that lacks what its note says (title, limit, length) is not drawn: `onDefect`
 * hears of it, since the service sent a shape the interface cannot read.
 */
export function noticeRows(
  t: TFunction,
  values: NoteValues,
  source: { notices?: unknown[] | null; truncations?: unknown[] | null },
  personOf: (participantId: string) => string | null,
  items: RequirementEntry[],
  onDefect?: (message: string) => void,
): CaseNote[] {
  const notes: CaseNote[] = [];
  ((source.truncations ?? []) as Truncation[]).forEach((row, i) => {
    if (fillable(row)) notes.push(truncationNote(t, row, i));
    else onDefect?.('a truncation without its title, limit or length');
  });
  ((source.notices ?? []) as Notice[]).forEach((notice, i) => {
    if (!notice || NOT_NOTES.has(noticeCode(notice))) return;
    notes.push(noticeNote(t, values, notice, i, personOf, items));
  });
  return notes;
}
