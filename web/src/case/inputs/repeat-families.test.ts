import { describe, expect, test } from 'vitest';
import { hiddenRows, parseFamilyRef, repeatFamilies, type FamilyMember } from './repeat-families';

const m = (ref: string, extra: Partial<FamilyMember> = {}): FamilyMember => ({
  ref,
  yesNo: false,
  grouped: false,
  optional: true,
  ...extra,
});

describe('repeat families', () => {
  test.each([
    ['trip_row2_city', { family: 'trip_row', row: 2, box: 'city', explicit: true }],
    ['child_rec10_name', { family: 'child_rec', row: 10, box: 'name', explicit: true }],
    ['school3_name', { family: 'school', row: 3, box: 'name', explicit: false }],
    ['ab3_name', null],
    ['visit_from', null],
  ])('%s', (ref, expected) => {
    expect(parseFamilyRef(ref)).toEqual(expected);
  });

  test('explicit families always repeat; implicit ones need two rows and more than yes/no boxes', () => {
    const families = repeatFamilies([
      m('trip_row1_city'),
      m('school1_name'),
      m('school2_name'),
      m('refusal1_yes', { yesNo: true }),
      m('refusal2_yes', { yesNo: true }),
      m('lonely1_name'),
    ]);
    expect(families.map((f) => [f.family, f.rows.map((r) => r.row)])).toEqual([
      ['trip_row', [1]],
      ['school', [1, 2]],
    ]);
  });

  test('row 3 stays hidden until row 2 has a value or it is revealed', () => {
    const [family] = repeatFamilies([1, 2, 3].flatMap((row) => [m(`trip_row${row}_city`), m(`trip_row${row}_country`)]));
    const values = new Set<string>(['trip_row1_city']);
    const filled = (ref: string) => values.has(ref);
    expect([...hiddenRows(family!, filled, new Set())]).toEqual([3]);
    values.add('trip_row2_country');
    expect([...hiddenRows(family!, filled, new Set())]).toEqual([]);
    values.clear();
    expect([...hiddenRows(family!, filled, new Set([2]))]).toEqual([3]);
    expect([...hiddenRows(family!, filled, new Set([2, 3]))]).toEqual([]);
  });

  test('a row with a required question is never hidden', () => {
    const [family] = repeatFamilies([m('trip_row1_city'), m('trip_row2_city', { optional: false })]);
    expect([...hiddenRows(family!, () => false, new Set())]).toEqual([]);
  });
});
