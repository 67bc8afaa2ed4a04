// Details that tell records with the same name apart: a person's birth date and, when that does
// not separate them, when the record was added; an employer's operating name, numbers and added date.
import type { TFunction } from 'i18next';
import { localeFor } from '../../design/date-time.utils';
import { personDisplayName } from '../../design/display-names';
import { employerListName } from '../record-helpers';

/** A person as the records service lists them. */
export interface PersonSummary {
  person_id: string;
  name_text?: string | null;
  given_name?: string | null;
  family_name?: string | null;
  date_of_birth?: string | null;
  created_at?: string | null;
}

/** An employer as the records service lists them. */
export interface EmployerSummary {
  employer_id: string;
  legal_name?: string | null;
  operating_name?: string | null;
  cra_business_number?: string | null;
  bc_incorporation_number?: string | null;
  created_at?: string | null;
}

export interface PersonEntry {
  id: string;
  name: string;
  born?: string | null;
  added?: string | null;
  pending?: boolean;
}

export interface EmployerEntry {
  id: string;
  name: string;
  operatingName?: string | null;
  bn?: string | null;
  incorp?: string | null;
  added?: string | null;
  pending?: boolean;
}

export const personEntryOf = (p: PersonSummary): PersonEntry => ({
  id: p.person_id,
  name: personDisplayName(p),
  born: p.date_of_birth,
  added: p.created_at,
});

export const employerEntryOf = (e: EmployerSummary): EmployerEntry => ({
  id: e.employer_id,
  name: employerListName(e),
  operatingName: e.operating_name,
  bn: e.cra_business_number,
  incorp: e.bc_incorporation_number,
  added: e.created_at,
});

export interface SameNameDetails {
  name: string;
  extras: string[];
  pending: boolean;
}

const fold = (s: string) => s.trim().toLocaleLowerCase();
const text = (s: string | { en?: string | null } | null | undefined) => (typeof s === 'string' ? s : (s?.en ?? '')).trim();

function addedTexts(ids: readonly { id: string; added?: string | null }[], language: string): Map<string, string> {
  const format = (value: string, seconds: boolean) => {
    const date = new Date(value);
    if (Number.isNaN(date.getTime())) return '';
    return new Intl.DateTimeFormat(localeFor(language), {
      year: 'numeric',
      month: 'short',
      day: 'numeric',
      hour: '2-digit',
      minute: '2-digit',
      second: seconds ? '2-digit' : undefined,
      hourCycle: 'h23',
    }).format(date);
  };
  const minutes = ids.map((e) => format(text(e.added), false));
  const clash = minutes.some((m, i) => m !== '' && minutes.indexOf(m) !== i);
  return new Map(ids.map((e, i) => [e.id, clash ? format(text(e.added), true) : minutes[i]!]));
}

function groups<T extends { id: string; name: string }>(entries: readonly T[]): T[][] {
  const byName = new Map<string, T[]>();
  for (const entry of entries) {
    const key = fold(entry.name);
    byName.set(key, [...(byName.get(key) ?? []), entry]);
  }
  return [...byName.values()];
}

/** Per person: the name and, when another has the same name, "born …" and if needed "added …". */
export function personSameNameDetails(entries: readonly PersonEntry[], t: TFunction, language: string): Map<string, SameNameDetails> {
  const out = new Map<string, SameNameDetails>();
  for (const group of groups(entries)) {
    const unseparated = group.filter((e) => !text(e.born) || group.some((o) => o !== e && text(o.born) === text(e.born)));
    const added = addedTexts(unseparated, language);
    for (const entry of group) {
      const extras: string[] = [];
      if (group.length > 1) {
        if (text(entry.born)) extras.push(t('persons.bornOn', { date: text(entry.born) }));
        const when = added.get(entry.id);
        if (when) extras.push(t('persons.addedOn', { date: when }));
      }
      out.set(entry.id, { name: entry.name, extras, pending: !!entry.pending });
    }
  }
  return out;
}

/** Per employer: the name and, when another has the same name, its operating name, numbers and if needed the added date. */
export function employerSameNameDetails(
  entries: readonly EmployerEntry[],
  t: TFunction,
  language: string,
  { withOperatingName = true }: { withOperatingName?: boolean } = {},
): Map<string, SameNameDetails> {
  const out = new Map<string, SameNameDetails>();
  for (const group of groups(entries)) {
    const base = (e: EmployerEntry) => {
      const extras: string[] = [];
      const operating = text(e.operatingName);
      if (withOperatingName && operating && fold(operating) !== fold(e.name)) extras.push(operating);
      if (text(e.bn)) extras.push(t('employers.bnMark', { bn: text(e.bn) }));
      if (text(e.incorp)) extras.push(t('employers.incorpMark', { number: text(e.incorp) }));
      return extras;
    };
    const keyOf = (e: EmployerEntry) => base(e).join('|');
    const unseparated = group.filter((e) => group.some((o) => o !== e && keyOf(o) === keyOf(e)));
    const added = addedTexts(unseparated, language);
    for (const entry of group) {
      const extras = group.length > 1 ? base(entry) : [];
      const when = group.length > 1 ? added.get(entry.id) : undefined;
      if (when) extras.push(t('persons.addedOn', { date: when }));
      out.set(entry.id, { name: entry.name, extras, pending: !!entry.pending });
    }
  }
  return out;
}

export interface Candidate {
  person_id?: string | null;
  employer_id?: string | null;
  display_name?: string | null;
  birth_date?: string | null;
  relation_label?: string | { en?: string | null } | null;
  fit?: string | null;
  reason?: string | { en?: string | null } | null;
  is_current?: boolean | null;
}

export const candidateFitOrder: Readonly<Record<string, number>> = { match: 0, unlinked: 1, on_case: 2, mismatch: 3, deceased: 4 };

const fitRank = (c: Candidate) => (c.is_current ? -1 : (candidateFitOrder[c.fit ?? ''] ?? 5));

/** Candidates in fit order, the current choice first of all. */
export function sortCandidates<T extends Candidate>(candidates: readonly T[]): T[] {
  return [...candidates].sort((a, b) => fitRank(a) - fitRank(b));
}

/** A candidate's label: name, "born …", the relation and, when it tells why it does not fit, the reason. */
export function candidateLabel(c: Candidate, t: TFunction): string {
  const parts = [text(c.display_name) || '—'];
  if (text(c.birth_date)) parts.push(t('persons.bornOn', { date: text(c.birth_date) }));
  if (text(c.relation_label)) parts.push(text(c.relation_label));
  if (!c.is_current && c.fit !== 'match' && c.fit !== 'unlinked' && text(c.reason)) parts.push(text(c.reason));
  return parts.join(' · ');
}

/** Whether a candidate can be chosen here (the current choice always can). */
export const candidateChoosable = (c: Candidate) => !!c.is_current || (c.fit !== 'on_case' && c.fit !== 'deceased');
