// Date entry: what a date input shows while typing, which entries are dates, and the days that
// count as "today".
import { dayInTimeZone, defaultTimeZone } from '../../design/date-time.utils';

export { dayInTimeZone, defaultTimeZone, formatCalendarDate, formatDateTimeParts } from '../../design/date-time.utils';

const MIN_YEAR = 1900;
const MAX_YEAR = 2100;

const pad2 = (n: number) => String(n).padStart(2, '0');

function isoIfValid(year: number, month: number, day: number): string | null {
  if (year < MIN_YEAR || year > MAX_YEAR || month < 1 || month > 12 || day < 1) return null;
  const days = new Date(Date.UTC(year, month, 0)).getUTCDate();
  if (day > days) return null;
  return `${String(year).padStart(4, '0')}-${pad2(month)}-${pad2(day)}`;
}

/**
 * The "YYYY-MM-DD" day an entry names, or null: eight digits, or a four-digit year, month and day
 * separated by "-" or "/" (one or two digits each), a real calendar day from 1900 to 2100.
 */
export function parseDateEntry(entry: string): string | null {
  const text = entry.trim();
  let match = /^(\d{4})(\d{2})(\d{2})$/.exec(text);
  if (!match) match = /^(\d{4})[-/](\d{1,2})[-/](\d{1,2})$/.exec(text);
  if (!match) return null;
  return isoIfValid(Number(match[1]), Number(match[2]), Number(match[3]));
}

/** True for a "YYYY-MM-DD" text that names a real day from 1900 to 2100. */
export function isValidIsoDate(value: string): boolean {
  return /^\d{4}-\d{2}-\d{2}$/.test(value) && parseDateEntry(value) === value;
}

export const PRESENT_TEXT = 'Present';

/** True when the entry is the word "present" (any case, trimmed). */
export const isPresentEntry = (entry: string) => entry.trim().toLowerCase() === 'present';

/**
 * What the input shows while the entry is typed: an entry beginning with four digits (and
 * optionally "-MM", "-D"...) is reduced to at most eight digits and shown as "YYYY", "YYYY-MM" or
 * "YYYY-MM-DD"; a complete valid entry in eight digits or with two-digit month and day shows as
 * "YYYY-MM-DD"; everything else is kept as typed.
 */
export function formatDateWhileTyping(entry: string, allowPresent = false): string {
  if (allowPresent && isPresentEntry(entry)) return PRESENT_TEXT;
  if (/^\d{4}[-/]\d{2}[-/]\d{2}$/.test(entry)) {
    const valid = parseDateEntry(entry);
    if (valid) return valid;
  }
  if (!REDUCIBLE.test(entry)) return entry;
  const digits = entry.replace(/\D/g, '').slice(0, 8);
  if (digits.length <= 4) return digits;
  if (digits.length <= 6) return `${digits.slice(0, 4)}-${digits.slice(4)}`;
  return `${digits.slice(0, 4)}-${digits.slice(4, 6)}-${digits.slice(6)}`;
}

const REDUCIBLE = /^\d{4}(?:-\d{2})?(?:-\d{0,2})?\d*$/;

/**
 * The day a typed entry names, judged on what was typed (not on its display): an entry reduced to
 * digits names a day only with all eight digits, or when typed in full as year-month-day.
 */
export function dateEntryDay(entry: string): string | null {
  const text = entry.trim();
  if (REDUCIBLE.test(text)) {
    const digits = text.replace(/\D/g, '');
    if (digits.length === 8 && !text.includes('-')) return parseDateEntry(digits);
    return /^\d{4}-\d{1,2}-\d{1,2}$/.test(text) ? parseDateEntry(text) : null;
  }
  return parseDateEntry(text);
}

/** Today in the computer's own zone, as "YYYY-MM-DD". */
export function todayLocal(now: Date = new Date()): string {
  return `${now.getFullYear()}-${pad2(now.getMonth() + 1)}-${pad2(now.getDate())}`;
}

/** "Today" on the government forms: the day in Vancouver. */
export function todayOnForms(now: Date = new Date()): string {
  return dayInTimeZone(now, defaultTimeZone);
}

/** Hours (24-hour), minutes and seconds of a moment in a zone, as six digits. */
export function timeInTimeZone(moment: Date | string | number, timeZone?: string): string {
  const date = moment instanceof Date ? moment : new Date(moment);
  if (Number.isNaN(date.getTime())) return '';
  const parts = new Intl.DateTimeFormat('en-GB', {
    timeZone,
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hourCycle: 'h23',
  }).formatToParts(date);
  const get = (type: Intl.DateTimeFormatPartTypes) => parts.find((p) => p.type === type)?.value ?? '00';
  return `${get('hour')}${get('minute')}${get('second')}`;
}
