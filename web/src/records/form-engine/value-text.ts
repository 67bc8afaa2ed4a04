// A fact's value in words, as a card shows it: option codes by their names, days in the
// interface's date style, the parts of a composite fact with their labels, a name given name first.
import { formatCalendarDate } from '../../design/date-time.utils';
import { listText } from '../../i18n/i18n';
import { fieldLabel } from './validate';
import { valueNameOf } from './values';
import { isBooleanField, isDateField, type FactField, type FactTypeDescriptor } from './types';

export interface ValueWords {
  yes: string;
  no: string;
}

const EMPTY = '—';
const isEmpty = (value: unknown) => value === null || value === undefined || (typeof value === 'string' && value.trim() === '');

function fieldOf(descriptor: FactTypeDescriptor | null | undefined, key: string | null): FactField | undefined {
  if (!key) return undefined;
  return [...(descriptor?.create ?? []), ...(descriptor?.correct ?? [])].find((f) => f.key === key);
}

function partText(
  descriptor: FactTypeDescriptor | null | undefined,
  key: string | null,
  value: unknown,
  language: string,
  words: ValueWords,
): string {
  if (isEmpty(value)) return EMPTY;
  const field = fieldOf(descriptor, key);
  if (typeof value === 'boolean') return value ? words.yes : words.no;
  if (Array.isArray(value))
    return listText(
      value.filter((v) => !isEmpty(v)).map((v) => partText(descriptor, key, v, language, words)),
      language,
    );
  if (typeof value === 'object') return String(JSON.stringify(value));
  const text = String(value).trim();
  if (field && isBooleanField(field) && (text === 'true' || text === 'false')) return text === 'true' ? words.yes : words.no;
  const named = key ? valueNameOf(descriptor, key, text, language) : null;
  if (named) return named;
  if ((field && isDateField(field)) || /^\d{4}-\d{2}-\d{2}$/.test(text)) return formatCalendarDate(text, language);
  return text;
}

/**
 * The value of one field (`key`) or, for an object, of several fields of a fact, in words: "—"
 * when empty; a name fact's parts as one name, given name first; other parts each with their
 * field's label, joined by " · ".
 */
export function factValueText(
  descriptor: FactTypeDescriptor | null | undefined,
  key: string | null,
  value: unknown,
  language: string,
  words: ValueWords,
): string {
  if (isEmpty(value)) return EMPTY;
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return partText(descriptor, key, value, language, words);
  const parts = Object.entries(value as Record<string, unknown>).filter(([, v]) => !isEmpty(v));
  if (!parts.length) return EMPTY;
  const names = value as { given_name?: unknown; family_name?: unknown };
  if (descriptor?.fact_type === 'name' && parts.every(([k]) => k === 'given_name' || k === 'family_name')) {
    return [names.given_name, names.family_name]
      .filter((v) => !isEmpty(v))
      .map(String)
      .join(' ');
  }
  if (parts.length === 1) return partText(descriptor, parts[0]![0], parts[0]![1], language, words);
  const colon = language.startsWith('zh') ? '：' : ': ';
  return parts
    .map(([k, v]) => `${fieldLabel(fieldOf(descriptor, k), k, language)}${colon}${partText(descriptor, k, v, language, words)}`)
    .join(' · ');
}
