// How long a sign-in lasts: this session only, or 7, 30 or 90 days. Kept in web storage; every
// access is guarded (an unreadable storage counts as empty, a failed write is skipped).

export const SESSION_DURATION_CHOICES = [0, 7, 30, 90] as const;
export type SessionDurationDays = (typeof SESSION_DURATION_CHOICES)[number];
export const DEFAULT_SESSION_DURATION_DAYS: SessionDurationDays = 30;

const DAY_MS = 86_400_000;
const DURATION_KEY = 'quillet.sessionDurationDays';
const SIGNED_IN_AT_KEY = 'quillet.signedInAt';
const SESSION_ALIVE_KEY = 'quillet.sessionAlive';

function read(storage: () => Storage, key: string): string | null {
  try {
    return storage().getItem(key);
  } catch {
    return null;
  }
}

function write(storage: () => Storage, key: string, value: string | null): void {
  try {
    if (value === null) storage().removeItem(key);
    else storage().setItem(key, value);
  } catch {
    // storage unavailable: skip
  }
}

const local = () => window.localStorage;
const session = () => window.sessionStorage;

export function readSessionDurationDays(): SessionDurationDays {
  const stored = read(local, DURATION_KEY);
  const match = SESSION_DURATION_CHOICES.find((d) => String(d) === stored);
  return match ?? DEFAULT_SESSION_DURATION_DAYS;
}

export function storeSessionDurationDays(days: SessionDurationDays): void {
  write(local, DURATION_KEY, String(days));
  if (days === 0) write(session, SESSION_ALIVE_KEY, '1');
}

export function readSignedInAt(): number | null {
  const value = Number(read(local, SIGNED_IN_AT_KEY) ?? NaN);
  return Number.isFinite(value) && value > 0 ? value : null;
}

export function markSignedIn(now: number = Date.now()): void {
  write(local, SIGNED_IN_AT_KEY, String(now));
  write(session, SESSION_ALIVE_KEY, '1');
}

export function markSessionAlive(): void {
  write(session, SESSION_ALIVE_KEY, '1');
}

export function clearSignInMarks(): void {
  write(local, SIGNED_IN_AT_KEY, null);
  write(session, SESSION_ALIVE_KEY, null);
}

/** True when the chosen session length has run out since the last sign-in. */
export function sessionLengthExpired(now: number = Date.now()): boolean {
  const signedInAt = readSignedInAt();
  if (signedInAt === null) return false;
  const days = readSessionDurationDays();
  if (days === 0) {
    if (read(session, SESSION_ALIVE_KEY) !== '1') return true;
    return now - signedInAt > DAY_MS;
  }
  return now - signedInAt > days * DAY_MS;
}
