import { describe, expect, test } from 'vitest';
import { i18nInstance } from '../../i18n/i18n';
import { ageOn, evaluateCondition, fieldOptions, isFieldRequired, isFieldShown, valueNamesFor } from './conditions';
import { dateEntryDay, formatDateWhileTyping, isValidIsoDate, parseDateEntry, todayOnForms } from './dates';
import { orderFields } from './order';
import { employerDisplayName, findTargetRow } from './rows';
import type { FactField, FactRowData, FactTypeDescriptor } from './types';
import { issueMessage, validateFactValues } from './validate';
import { applyFieldChange, buildFactValues, correctedFactValues, normalizeFieldValue } from './values';

const t = i18nInstance.getFixedT('en');
const str = (key: string, extra: Partial<FactField> = {}): FactField => ({ key, type: 'string', display_name: { en: key }, ...extra });
const date = (key: string, extra: Partial<FactField> = {}): FactField => ({
  key,
  type: 'date',
  format: 'date',
  display_name: { en: key },
  ...extra,
});

describe('conditions', () => {
  const values = { kind: 'spouse', flag: true, blank: '  ', n: 3 };
  test.each([
    ['no condition', undefined, true],
    ['values holds', { field: 'kind', values: ['spouse', 'child'] }, true],
    ['values misses', { field: 'kind', values: ['child'] }, false],
    ['boolean read as text', { field: 'flag', values: ['true'] }, true],
    ['number read as text', { field: 'n', values: [3] }, true],
    ['not_values with another value', { field: 'kind', not_values: ['child'] }, true],
    ['not_values with the value', { field: 'kind', not_values: ['spouse'] }, false],
    ['not_values on empty does not hold', { field: 'blank', not_values: ['x'] }, false],
    ['present true on white space', { field: 'blank', present: true }, false],
    ['present false on white space', { field: 'blank', present: false }, true],
    [
      'all',
      {
        all: [
          { field: 'kind', values: ['spouse'] },
          { field: 'missing', present: false },
        ],
      },
      true,
    ],
    [
      'all with one false',
      {
        all: [
          { field: 'kind', values: ['spouse'] },
          { field: 'missing', present: true },
        ],
      },
      false,
    ],
    ['unknown shape', { weird: 1 }, false],
  ])('%s', (_name, condition, expected) => {
    expect(evaluateCondition(condition as never, values)).toBe(expected);
  });

  test('a key declared none reads empty; context and dotted paths are read; age counts the birthday', () => {
    expect(evaluateCondition({ field: 'kind', present: true }, values, { none: ['kind'] })).toBe(false);
    expect(evaluateCondition({ field: 'fixed', values: ['x'] }, {}, { context: { fixed: 'x' } })).toBe(true);
    const context = { personal: { dob: '2008-06-15' } };
    expect(evaluateCondition({ field: 'personal.age', values: ['17'] }, {}, { context, today: '2026-06-14' })).toBe(true);
    expect(evaluateCondition({ field: 'personal.age', values: ['18'] }, {}, { context, today: '2026-06-15' })).toBe(true);
    expect(ageOn('2000-02-29', '2026-02-28')).toBe(25);
  });

  test('shown_when of an unknown shape shows; required needs shown', () => {
    expect(isFieldShown(str('a', { shown_when: { odd: true } as never }), {})).toBe(true);
    const f = str('a', { required: true, shown_when: { field: 'k', values: ['y'] } });
    expect(isFieldRequired(f, { k: 'n' })).toBe(false);
    expect(isFieldRequired(f, { k: 'y' })).toBe(true);
    expect(isFieldRequired(str('b', { required_when: { field: 'k', values: ['y'] } }), { k: 'y' })).toBe(true);
  });

  test('options come from enum_by, without placeholders; names follow the case', () => {
    const f = str('region', {
      enum: ['-', 'X'],
      enum_by: { field: 'country', cases: { CAN: ['BC', 'ON', '—'], USA: ['WA'] } },
      value_names: { BC: { en: 'British Columbia' }, WA: { en: 'Washington' } },
    });
    expect(fieldOptions(f, { country: 'CAN' })).toEqual(['BC', 'ON']);
    expect(fieldOptions(f, { country: 'MEX' })).toEqual(['X']);
    expect(fieldOptions(str('free'), {})).toBeNull();
    expect(Object.keys(valueNamesFor(f, { country: 'USA' }))).toEqual(['WA']);
  });
});

describe('date entry', () => {
  test.each([
    ['20240229', '2024-02-29'],
    ['2024-02-29', '2024-02-29'],
    ['2024/3/5', '2024-03-05'],
    ['2024-3-5', '2024-03-05'],
    [' 1900-01-01 ', '1900-01-01'],
    ['2023-02-29', null],
    ['1899-12-31', null],
    ['2101-01-01', null],
    ['2024-13-01', null],
    ['24-03-05', null],
    ['2024030', null],
    ['', null],
  ])('parseDateEntry(%j)', (entry, expected) => {
    expect(parseDateEntry(entry)).toBe(expected);
  });

  test.each([
    ['2024', '2024'],
    ['20240', '2024-0'],
    ['202403', '2024-03'],
    ['2024031', '2024-03-1'],
    ['20240315', '2024-03-15'],
    ['202403159', '2024-03-15'],
    ['2024-03-15', '2024-03-15'],
    ['2024/03/15', '2024-03-15'],
    ['2024/3/1', '2024/3/1'],
    ['15/03/2024', '15/03/2024'],
    ['abc', 'abc'],
  ])('while typing %j shows %j', (entry, shown) => {
    expect(formatDateWhileTyping(entry)).toBe(shown);
  });

  test('"present" shows as Present only where an open end is allowed', () => {
    expect(formatDateWhileTyping(' PRESENT ', true)).toBe('Present');
    expect(formatDateWhileTyping('present', false)).toBe('present');
  });

  test('isValidIsoDate needs the padded form', () => {
    expect(isValidIsoDate('2024-03-05')).toBe(true);
    expect(isValidIsoDate('2024-3-5')).toBe(false);
  });

  test('the forms are dated in Vancouver', () => {
    // 06:00 UTC on 1 March is still 28 February in Vancouver (UTC-8).
    expect(todayOnForms(new Date('2025-03-01T06:00:00Z'))).toBe('2025-02-28');
  });
});

describe('validateFactValues', () => {
  const period: FactTypeDescriptor = {
    fact_type: 'employment',
    create: [
      str('occupation', { required: true, max_length: 5 }),
      str('code', { pattern: '^[A-Z]{2}$', pattern_note: { en: 'Two capitals.' } }),
      { key: 'hours', type: 'integer', minimum: 1, maximum: 80, display_name: { en: 'Hours' } },
      date('valid_from', { display_name: { en: 'From' } }),
      date('valid_to', { display_name: { en: 'To' } }),
      str('country', { enum: ['CAN', 'USA'] }),
      str('note', { shown_when: { field: 'country', values: ['USA'] } }),
    ],
    date_order: [{ start: 'valid_from', end: 'valid_to' }],
  };
  const fields = period.create!;
  const byKey = new Map(fields.map((f) => [f.key, f]));
  const messages = (values: Record<string, string>, options = {}) => {
    const result = validateFactValues(period, fields, values, { today: '2026-01-01', ...options });
    return result.issues.map((issue) => issueMessage(issue, t, byKey, 'en'));
  };

  test.each([
    ['required', {}, ['Required.']],
    ['max length', { occupation: 'Welder' }, ['Must be at most 5 characters.']],
    ['pattern note', { occupation: 'Cook', code: 'ab' }, ['Two capitals.']],
    ['minimum', { occupation: 'Cook', hours: '0' }, ['Must be at least 1.']],
    ['maximum', { occupation: 'Cook', hours: '81' }, ['Must be at most 80.']],
    ['invalid date', { occupation: 'Cook', valid_from: '2024-02-30' }, ['Not a valid date. Use YYYY-MM-DD, 1900 or later.']],
    [
      'date order on the end field',
      { occupation: 'Cook', valid_from: '2024-05-01', valid_to: '2024-04-01' },
      ['Must be on or after From.'],
    ],
    [
      'hidden stored value',
      { occupation: 'Cook', country: 'CAN', note: 'old' },
      ['Saved value "old" for note does not apply to the current selection.'],
    ],
    ['value outside the list is not checked unless touched', { occupation: 'Cook', country: 'MEX' }, []],
  ])('%s', (_name, values, expected) => {
    expect(messages(values as Record<string, string>)).toEqual(expected);
  });

  test('a touched field outside its list, a date the input marked invalid, and dates in the future', () => {
    expect(messages({ occupation: 'Cook', country: 'MEX' }, { touchedKeys: ['country'] })).toEqual(['Choose from the list.']);
    const result = validateFactValues(
      period,
      fields,
      { occupation: 'Cook', valid_from: '2024-05-01', valid_to: '' },
      { invalidDates: ['valid_to'] },
    );
    expect(result.issues).toEqual([{ kind: 'date_invalid', key: 'valid_to' }]);
    const birth: FactTypeDescriptor = { fact_type: 'birth_date', create: [date('born_on')] };
    expect(validateFactValues(birth, birth.create!, { born_on: '2026-01-02' }, { today: '2026-01-01' }).issues[0]?.kind).toBe(
      'date_future',
    );
    expect(validateFactValues(birth, birth.create!, { born_on: '2026-01-01' }, { today: '2026-01-01' }).valid).toBe(true);
  });

  test('an invalid date suppresses the order check; an unreadable pattern is ignored', () => {
    const result = validateFactValues(
      period,
      fields,
      { occupation: 'Cook', valid_from: '2024-05-01', valid_to: '2024-04-01' },
      { invalidDates: ['valid_from'] },
    );
    expect(result.issues.map((i) => i.kind)).toEqual(['date_invalid']);
    const odd: FactTypeDescriptor = { fact_type: 'x', create: [str('a', { pattern: '([' })] };
    expect(validateFactValues(odd, odd.create!, { a: 'anything' }).valid).toBe(true);
  });

  test('require_one_of names the shown keys; the name and residence skip their one-line field', () => {
    const residence: FactTypeDescriptor = {
      fact_type: 'residence',
      create: [str('street_name'), str('locality'), str('line', { required: true })],
      require_one_of: [['street_name', 'locality', 'line']],
    };
    const empty = validateFactValues(residence, residence.create!, {});
    expect(empty.rowIssues).toEqual([{ kind: 'require_one_of', keys: ['street_name', 'locality', 'line'] }]);
    expect(validateFactValues(residence, residence.create!, { street_name: 'Main' }).valid).toBe(true);
    const name: FactTypeDescriptor = {
      fact_type: 'name',
      create: [str('family_name'), str('given_name'), str('name_text', { required: true })],
    };
    expect(validateFactValues(name, name.create!, { family_name: 'Li' }).valid).toBe(true);
  });
});

describe('applyFieldChange', () => {
  const fields: FactField[] = [
    str('kind', { enum: ['spouse', 'child'] }),
    date('valid_to', { shown_when: { field: 'kind', values: ['spouse'] } }),
    str('dissolution', { shown_when: { field: 'valid_to', present: true } }),
    str('country'),
    str('region', {
      enum_by: { field: 'country', cases: { CAN: ['BC', 'ON'], GBR: ['SCT', 'ENG'] } },
      value_names: { SCT: { en: 'Scotland' }, ENG: { en: 'England' } },
    }),
  ];

  test('hiding a field empties it and whatever it alone showed', () => {
    const next = applyFieldChange(fields, { kind: 'spouse', valid_to: '2020-01-01', dissolution: 'divorce' }, 'kind', 'child');
    expect(next).toMatchObject({ kind: 'child', valid_to: '', dissolution: '' });
  });

  test.each([
    ['a value allowed before is emptied', { country: 'CAN', region: 'BC' }, 'GBR', ''],
    ['a value matching a new name is taken over', { country: 'XXX', region: 'scotland' }, 'GBR', 'SCT'],
    ['a value never allowed is kept', { country: 'XXX', region: 'Somewhere' }, 'CAN', 'Somewhere'],
  ])('%s', (_name, values, country, region) => {
    expect(applyFieldChange(fields, values, 'country', country).region).toBe(region);
  });

  test('rules of passports and activities', () => {
    const passport = [str('no_expiry', { type: 'boolean' }), date('expires_on')];
    expect(
      applyFieldChange(passport, { expires_on: '2030-01-01' }, 'no_expiry', 'true', {}, { factType: 'travel_document' }).expires_on,
    ).toBe('');
    const activity = [str('kind'), str('activity')];
    const retired = applyFieldChange(activity, { kind: '', activity: '' }, 'kind', 'retired', {}, { factType: 'personal_activity' });
    expect(retired.activity).toBe('Retired');
    expect(applyFieldChange(activity, retired, 'kind', 'student', {}, { factType: 'personal_activity' }).activity).toBe('');
    expect(
      applyFieldChange(activity, { kind: 'retired', activity: 'Golf' }, 'kind', 'student', {}, { factType: 'personal_activity' }).activity,
    ).toBe('Golf');
  });
});

describe('buildFactValues and correctedFactValues', () => {
  test('a new fact: normalised values, check boxes, context, and the type rules', () => {
    const d: FactTypeDescriptor = {
      fact_type: 'residence',
      create: [
        str('address_kind'),
        str('street_name'),
        str('line'),
        { key: 'rooms', type: 'integer' },
        { key: 'also_mailing', type: 'boolean', checkbox: true },
        str('hidden', { shown_when: { field: 'address_kind', values: ['mailing'] } }),
      ],
    };
    expect(buildFactValues(d, { street_name: ' Main ', line: '1 Main', rooms: '3', hidden: 'x' }, { address_kind: 'residential' })).toEqual(
      {
        street_name: 'Main',
        rooms: 3,
        also_mailing: false,
        address_kind: 'residential',
      },
    );
    const name: FactTypeDescriptor = { fact_type: 'name', create: [str('family_name'), str('given_name'), str('name_text')] };
    expect(buildFactValues(name, { family_name: 'Li', given_name: '', name_text: 'Li Wei' })).toEqual({ family_name: 'Li' });
    const contact: FactTypeDescriptor = {
      fact_type: 'employer_contact',
      create: [{ key: 'also_signing_officer', type: 'boolean', checkbox: true }],
    };
    expect(buildFactValues(contact, {})).toEqual({});
    expect(buildFactValues(contact, { also_signing_officer: 'false' })).toEqual({ also_signing_officer: false });
  });

  test('a correction clears what no longer applies and keeps the residence kind of the row', () => {
    const fields: FactField[] = [
      str('address_kind'),
      str('kind', { enum: ['spouse', 'child'] }),
      date('valid_to', { shown_when: { field: 'kind', values: ['spouse'] } }),
      { key: 'current', type: 'boolean', checkbox: true, shown_when: { field: 'kind', values: ['spouse'] } },
    ];
    const row: FactRowData = {
      fact_type: 'relationship',
      fact_id: 'f1',
      revision: 2,
      fields: { kind: 'spouse', valid_to: '2020-01-01', current: true, other: 'kept' },
    };
    expect(correctedFactValues(row, { kind: 'child', valid_to: '' }, fields)).toEqual({
      kind: 'child',
      valid_to: null,
      current: null,
      other: 'kept',
    });
    expect(correctedFactValues(row, { current: '' }, fields)).toMatchObject({ current: false });
    const residence: FactRowData = {
      fact_type: 'residence',
      fact_id: 'r1',
      revision: 1,
      fields: { address_kind: 'mailing', street_name: 'Old', line: 'Old line' },
      residence: { kind: 'mailing' },
    };
    const res = correctedFactValues(residence, { address_kind: 'residential', street_name: 'New' }, [
      str('address_kind'),
      str('street_name'),
      str('line'),
    ]);
    expect(res).toEqual({ address_kind: 'mailing', street_name: 'New' });
  });

  test.each([
    [str('a'), '  x ', 'x'],
    [str('a'), '   ', undefined],
    [{ key: 'b', type: 'boolean' }, 'true', true],
    [{ key: 'n', type: 'number' }, '2.5', 2.5],
    [{ key: 'n', type: 'integer' }, '2a', '2a'],
  ] as [FactField, string, unknown][])('normalizeFieldValue %#', (field, value, expected) => {
    expect(normalizeFieldValue(field, value)).toBe(expected);
  });
});

describe('orderFields', () => {
  test.each([
    [
      'a dependent field before its trigger moves after it',
      [str('detail', { shown_when: { field: 'kind', values: ['x'] } }), str('kind'), str('z')],
      [],
      ['kind', 'detail', 'z'],
    ],
    [
      'a chain moves together',
      [
        str('c', { shown_when: { field: 'b', present: true } }),
        str('b', { shown_when: { field: 'a', present: true } }),
        str('a'),
        str('z'),
      ],
      [],
      ['a', 'b', 'c', 'z'],
    ],
    ['valid_to after valid_from when no pairs', [date('valid_to'), date('valid_from')], [], ['valid_from', 'valid_to']],
    ['an end date after its start date', [date('ends'), date('starts')], [{ start: 'starts', end: 'ends' }], ['starts', 'ends']],
    ['fields in order stay', [str('kind'), str('detail', { shown_when: { field: 'kind', values: ['x'] } })], [], ['kind', 'detail']],
  ] as [string, FactField[], { start: string; end: string }[], string[]][])('%s', (_name, fields, pairs, expected) => {
    expect(orderFields(fields, pairs).map((f) => f.key)).toEqual(expected);
  });
});

describe('rows and employer names', () => {
  const rows: FactRowData[] = [
    { fact_type: 'residence', fact_id: 'a', revision: 1, fields: { locality: 'Surrey' }, residence: { kind: 'residential' } },
    { fact_type: 'residence', fact_id: 'b', revision: 1, fields: { locality: 'Surrey' }, residence: { kind: 'mailing' } },
  ];
  test.each([
    ['by id', { factId: 'b' }, 'b'],
    ['single row takes the first', { factId: 'zz', singleRow: true }, 'a'],
    ['the only row with those values, kind included', { placeless: true, values: { locality: 'Surrey', address_kind: 'mailing' } }, 'b'],
    ['two rows match: none', { placeless: true, values: { locality: 'Surrey' } }, null],
    ['a presence target: none', { placeless: true, presence: 'yes', values: { address_kind: 'mailing' } }, null],
  ])('%s', (_name, target, expected) => {
    expect(findTargetRow(rows, target)?.fact_id ?? null).toBe(expected);
  });

  test('employer display name', () => {
    expect(employerDisplayName({ legal_name: { value: 'Acme Ltd' } })).toBe('Acme Ltd');
    expect(
      employerDisplayName({
        fact_rows: [{ fact_type: 'employer_profile', fact_id: 'p', revision: 1, fields: { operating_name: 'Acme' } }],
      }),
    ).toBe('Acme');
    expect(employerDisplayName(null)).toBe('—');
  });
});

describe('dateEntryDay', () => {
  test.each([
    ['20240229', '2024-02-29'],
    ['2024022', null],
    ['2024-02-2', '2024-02-02'],
    ['2024-013', null],
    ['2024/3/5', '2024-03-05'],
    ['2024-03-05', '2024-03-05'],
  ])('%j', (entry, day) => {
    expect(dateEntryDay(entry)).toBe(day);
  });
});
