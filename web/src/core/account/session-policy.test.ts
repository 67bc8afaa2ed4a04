import { markSignedIn, readSessionDurationDays, sessionLengthExpired, storeSessionDurationDays } from './session-policy';

const DAY = 86_400_000;
const NOW = Date.UTC(2026, 11, 21, 12);

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});

test.each([
  [null, 30],
  ['0', 0],
  ['7', 7],
  ['90', 90],
  ['14', 30],
  ['abc', 30],
])('stored length %s reads as %i', (stored, days) => {
  if (stored !== null) localStorage.setItem('quillet.sessionDurationDays', stored);
  expect(readSessionDurationDays()).toBe(days);
});

test.each([
  ['30 days, signed in 31 days ago', 30, 31 * DAY, true, true],
  ['30 days, signed in 29 days ago', 30, 29 * DAY, true, false],
  ['7 days, 8 days ago', 7, 8 * DAY, true, true],
  ['session only, same browser session, an hour ago', 0, DAY / 24, true, false],
  ['session only, after a restart', 0, DAY / 24, false, true],
  ['session only, same session but over a day', 0, DAY + 1, true, true],
] as const)('%s', (_name, days, ago, sameSession, expired) => {
  storeSessionDurationDays(days);
  markSignedIn(NOW - ago);
  if (!sameSession) sessionStorage.clear();
  expect(sessionLengthExpired(NOW)).toBe(expired);
});

test('no recorded sign-in never expires', () => {
  expect(sessionLengthExpired(NOW)).toBe(false);
  localStorage.setItem('quillet.signedInAt', 'garbage');
  expect(sessionLengthExpired(NOW)).toBe(false);
});
