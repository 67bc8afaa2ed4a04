import { htmlLangFor } from '../i18n/i18n';

/** The time zone in which the government forms are dated. */
export const defaultTimeZone = 'America/Vancouver';

export type DateTimeStyle = 'short' | 'full' | 'date';

const STYLES: Record<DateTimeStyle, Intl.DateTimeFormatOptions> = {
  short: { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' },
  full: { year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' },
  date: { year: 'numeric', month: 'short', day: 'numeric' },
};

/** The formatting locale of an interface language: Chinese for any code beginning with "zh". */
export function localeFor(language: string | null | undefined): string {
  return htmlLangFor(language);
}

export interface DateTimeParts {
  /** The moment in the computer's time zone (or the zone given). */
  local: string;
  /** The same moment in the forms' time zone. */
  form: string;
  localDay: string;
  formDay: string;
  dayDiffers: boolean;
  monthDiffers: boolean;
  /** False when the value names no moment; every text is then empty. */
  valid: boolean;
}

function toDate(value: Date | string | number): Date {
  return value instanceof Date ? value : new Date(value);
}

/** The "YYYY-MM-DD" day of a moment in a zone (the computer's own when none is given). */
export function dayInTimeZone(moment: Date | string | number, timeZone?: string): string {
  const date = toDate(moment);
  if (Number.isNaN(date.getTime())) return '';
  const parts = new Intl.DateTimeFormat('en-CA', {
    timeZone,
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
  }).formatToParts(date);
  const get = (type: Intl.DateTimeFormatPartTypes) => parts.find((p) => p.type === type)?.value ?? '';
  return `${get('year')}-${get('month')}-${get('day')}`;
}

/**
 * The moment in the representative's zone and in the forms' zone, with both calendar days. A
 * value that names no moment gives empty texts instead of throwing.
 */
export function formatDateTimeParts(
  value: Date | string | number,
  language: string | null | undefined,
  style: DateTimeStyle = 'full',
  timeZone?: string,
): DateTimeParts {
  const date = toDate(value);
  if (Number.isNaN(date.getTime())) {
    return { local: '', form: '', localDay: '', formDay: '', dayDiffers: false, monthDiffers: false, valid: false };
  }
  const locale = localeFor(language);
  const local = new Intl.DateTimeFormat(locale, { ...STYLES[style], timeZone }).format(date);
  const form = new Intl.DateTimeFormat(locale, { ...STYLES[style], timeZone: defaultTimeZone }).format(date);
  const localDay = dayInTimeZone(date, timeZone);
  const formDay = dayInTimeZone(date, defaultTimeZone);
  return {
    local,
    form,
    localDay,
    formDay,
    dayDiffers: localDay !== formDay,
    monthDiffers: localDay.slice(0, 7) !== formDay.slice(0, 7),
    valid: true,
  };
}

/**
 * A "YYYY-MM-DD" calendar day in the date style, with no time-zone shift: the day is read and
 * formatted in UTC. A text that is no such day is given back unchanged.
 */
export function formatCalendarDate(day: string, language: string | null | undefined): string {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!match) return day;
  const date = new Date(Date.UTC(Number(match[1]), Number(match[2]) - 1, Number(match[3])));
  if (Number.isNaN(date.getTime()) || date.toISOString().slice(0, 10) !== day) return day;
  return new Intl.DateTimeFormat(localeFor(language), { ...STYLES.date, timeZone: 'UTC' }).format(date);
}
