// Dates of the history ledgers: the gaps between recorded periods, typed ranges ("2020-01..2020-03")
// and ages.

/** A stretch of days no recorded period covers, both ends included (YYYY-MM-DD). */
export interface Gap {
  from: string;
  to: string;
}

/** A recorded period: its start and end (an empty end is still going on). */
export interface Period {
  from?: string | null;
  to?: string | null;
}

const DAY = 86_400_000;
/** Gaps of at most this many days are not gaps: a month between two periods is normal. */
const GAP_DAYS = 31;
const DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

/** The day number of a valid YYYY-MM-DD date, else null. */
function dayOf(text: string | null | undefined): number | null {
  const m = DATE.exec(text ?? '');
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const time = Date.UTC(y, mo - 1, d);
  const back = new Date(time);
  if (back.getUTCFullYear() !== y || back.getUTCMonth() !== mo - 1 || back.getUTCDate() !== d) return null;
  return time / DAY;
}

const dateOf = (day: number) => new Date(day * DAY).toISOString().slice(0, 10);

/** The stretches of more than a month that none of the periods covers, between the first start and the last end. */
export function presenceGaps(rows: readonly Period[], today: string): Gap[] {
  const now = dayOf(today);
  const periods = rows
    .map((r) => ({ start: dayOf(r.from), end: r.to ? dayOf(r.to) : now }))
    .filter((p): p is { start: number; end: number } => p.start !== null && p.end !== null && p.end >= p.start)
    .sort((a, b) => a.start - b.start);
  const gaps: Gap[] = [];
  let reached: number | null = null;
  for (const p of periods) {
    if (reached !== null && p.start - reached - 1 > GAP_DAYS) gaps.push({ from: dateOf(reached + 1), to: dateOf(p.start - 1) });
    if (reached === null || p.end > reached) reached = p.end;
  }
  return gaps;
}

const MONTH = /^(\d{4})-(\d{2})(?:-(\d{2}))?$/;

/** "YYYY-MM[-DD]..YYYY-MM[-DD]" as a range of days: a start without day is the 1st, an end without day the month's last; never past today. */
export function parseDateRange(text: string, today: string): Gap | null {
  const parts = text.trim().split('..');
  if (parts.length !== 2) return null;
  const [a, b] = parts.map((p) => MONTH.exec(p.trim()));
  if (!a || !b) return null;
  const from = `${a[1]}-${a[2]}-${a[3] ?? '01'}`;
  const lastDay = new Date(Date.UTC(Number(b[1]), Number(b[2]), 0)).getUTCDate();
  let to = `${b[1]}-${b[2]}-${b[3] ?? String(lastDay).padStart(2, '0')}`;
  const start = dayOf(from);
  const end = dayOf(to);
  const now = dayOf(today);
  if (start === null || end === null) return null;
  if (now !== null && end > now) to = today;
  return { from, to };
}

/** Whole years from a date (a text beginning with YYYY-MM-DD) to today; null outside 0–149. */
export function ageYears(date: string | null | undefined, today: string = new Date().toISOString().slice(0, 10)): number | null {
  const born = (date ?? '').slice(0, 10);
  if (dayOf(born) === null || dayOf(today) === null) return null;
  const [by, bm, bd] = born.split('-').map(Number) as [number, number, number];
  const [ty, tm, td] = today.split('-').map(Number) as [number, number, number];
  const years = ty - by - (tm < bm || (tm === bm && td < bd) ? 1 : 0);
  return years >= 0 && years <= 149 ? years : null;
}
