import { describe, expect, test } from 'vitest';
import { ageYears, parseDateRange, presenceGaps } from './history-dates';

const TODAY = '2026-12-26';

describe('presenceGaps', () => {
  test.each([
    [
      'a one-day hole is no gap',
      [
        { from: '2019-01-01', to: '2020-01-31' },
        { from: '2020-02-02', to: null },
      ],
      [],
    ],
    [
      'a hole of 31 days counts as none',
      [
        { from: '2019-01-01', to: '2020-01-31' },
        { from: '2020-03-03', to: '2021-01-01' },
      ],
      [],
    ],
    [
      'a hole of 43 days is one gap',
      [
        { from: '2019-01-01', to: '2020-01-31' },
        { from: '2020-03-15', to: null },
      ],
      [{ from: '2020-02-01', to: '2020-03-14' }],
    ],
    [
      'an open period covers up to today, and an older one inside it changes nothing',
      [
        { from: '2015-01-01', to: null },
        { from: '2016-01-01', to: '2016-06-01' },
        { from: '2026-12-01', to: null },
      ],
      [],
    ],
    [
      "the end only moves forward: a short period inside a long one leaves the long one's end",
      [
        { from: '2018-01-01', to: '2020-12-31' },
        { from: '2019-01-01', to: '2019-02-01' },
        { from: '2021-06-01', to: null },
      ],
      [{ from: '2021-01-01', to: '2021-05-31' }],
    ],
    [
      'rows without valid dates are left out, and the order of rows does not matter',
      [
        { from: '2024-05-01', to: null },
        { from: 'soon', to: null },
        { from: '2020-01-01', to: '2020-13-01' },
        { from: '2022-01-01', to: '2023-12-31' },
      ],
      [{ from: '2024-01-01', to: '2024-04-30' }],
    ],
  ])('%s', (_name, rows, gaps) => {
    expect(presenceGaps(rows, TODAY)).toEqual(gaps);
  });

  test('a gap up to a period that starts today ends yesterday', () => {
    expect(
      presenceGaps(
        [
          { from: '2020-01-01', to: '2025-12-31' },
          { from: TODAY, to: null },
        ],
        TODAY,
      ),
    ).toEqual([{ from: '2026-01-01', to: '2026-12-25' }]);
  });
});

describe('parseDateRange', () => {
  test.each([
    ['2020-02..2020-03', { from: '2020-02-01', to: '2020-03-31' }],
    ['2020-02-10..2024-02', { from: '2020-02-10', to: '2024-02-29' }],
    ['2026-11..2027-05', { from: '2026-11-01', to: TODAY }],
    ['2020-02', null],
    ['2020-02..later', null],
    ['2020-02-30..2020-03', null],
  ])('%s', (text, range) => {
    expect(parseDateRange(text, TODAY)).toEqual(range);
  });
});

describe('ageYears', () => {
  test.each([
    ['1990-12-26', 36],
    ['1990-12-27', 35],
    ['2000-02-29T00:00:00Z', 26],
    ['2027-01-01', null],
    ['1850-01-01', null],
    ['not a date', null],
  ])('%s', (date, years) => {
    expect(ageYears(date, TODAY)).toBe(years);
  });
});
