import { dayInTimeZone, formatCalendarDate, formatDateTimeParts } from './date-time.utils';

describe('formatDateTimeParts around midnight and month ends', () => {
  test.each([
    // Toronto 23:30 = Vancouver 20:30 the same day
    { at: '2026-03-11T03:30:00Z', zone: 'America/Toronto', localDay: '2026-03-10', formDay: '2026-03-10', day: false, month: false },
    // Toronto 01:30 = Vancouver 22:30 the day before
    { at: '2026-03-11T05:30:00Z', zone: 'America/Toronto', localDay: '2026-03-11', formDay: '2026-03-10', day: true, month: false },
    // the first of a month at that hour
    { at: '2026-04-01T05:30:00Z', zone: 'America/Toronto', localDay: '2026-04-01', formDay: '2026-03-31', day: true, month: true },
    // Shanghai is a day ahead of Vancouver for most of its day; a new year too
    { at: '2026-12-31T20:00:00Z', zone: 'Asia/Shanghai', localDay: '2027-01-01', formDay: '2026-12-31', day: true, month: true },
    // Vancouver itself never differs
    { at: '2026-07-01T06:59:00Z', zone: 'America/Vancouver', localDay: '2026-06-30', formDay: '2026-06-30', day: false, month: false },
  ])('$at in $zone', ({ at, zone, localDay, formDay, day, month }) => {
    const parts = formatDateTimeParts(at, 'en', 'short', zone);
    expect(parts).toMatchObject({ localDay, formDay, dayDiffers: day, monthDiffers: month, valid: true });
  });

  test('styles, the 24-hour clock and the forms zone', () => {
    const at = '2026-03-11T05:30:00Z';
    const full = formatDateTimeParts(at, 'en', 'full', 'America/Toronto');
    expect(full.local).toBe('Mar 11, 2026, 01:30');
    expect(full.form).toBe('Mar 10, 2026, 22:30');
    expect(formatDateTimeParts(at, 'en', 'short', 'America/Toronto').local).toBe('Mar 11, 01:30');
    expect(formatDateTimeParts('2026-03-11T04:00:00Z', 'en', 'short', 'UTC').local).toBe('Mar 11, 04:00');
    expect(formatDateTimeParts(at, 'en', 'date', 'America/Toronto').local).toBe('Mar 11, 2026');
    expect(formatDateTimeParts(Date.parse(at), 'en', 'short', 'UTC').local).toBe('Mar 11, 05:30');
  });

  test('Chinese uses Chinese month and day names', () => {
    const parts = formatDateTimeParts('2026-03-11T05:30:00Z', 'zh', 'full', 'America/Toronto');
    expect(parts.local).toContain('2026年3月11日');
    expect(parts.form).toContain('3月10日');
  });

  test('a value that names no moment gives empty parts instead of throwing', () => {
    expect(formatDateTimeParts('not a date', 'en')).toMatchObject({ valid: false, local: '', dayDiffers: false });
    expect(dayInTimeZone('nope', 'UTC')).toBe('');
  });
});

describe('formatCalendarDate keeps the day in every zone', () => {
  const zone = process.env.TZ;
  afterEach(() => {
    process.env.TZ = zone;
  });
  test.each(['Pacific/Kiritimati', 'Pacific/Pago_Pago', 'America/Vancouver', 'UTC'])('computer in %s', (tz) => {
    process.env.TZ = tz;
    expect(formatCalendarDate('2026-01-31', 'en')).toBe('Jan 31, 2026');
    expect(formatCalendarDate('2028-02-29', 'en')).toBe('Feb 29, 2028');
    expect(formatCalendarDate('2026-01-31', 'zh')).toBe('2026年1月31日');
  });

  test.each(['', '2026-02-30', '31/01/2026', 'x'])('%j is given back unchanged', (day) => {
    expect(formatCalendarDate(day, 'en')).toBe(day);
  });
});

test('dayInTimeZone', () => {
  expect(dayInTimeZone(new Date('2026-11-01T06:30:00Z'), 'America/Vancouver')).toBe('2026-10-31');
  expect(dayInTimeZone('2026-11-01T07:30:00Z', 'America/Vancouver')).toBe('2026-11-01');
});
