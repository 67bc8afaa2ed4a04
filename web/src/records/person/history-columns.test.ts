import { describe, expect, it } from 'vitest';
import type { FactRowData, FactTypeDescriptor } from '../form-engine/types';
import { EMPLOYER_COLUMN, historyColumnKeys, historyColumns, historyInlineAdd } from './history-columns';

const employment: FactTypeDescriptor = {
  fact_type: 'employment',
  create: [
    { key: 'employer_id', refers_to: 'employer' },
    { key: 'employer_name' },
    { key: 'occupation', required: true },
    { key: 'city' },
    { key: 'country' },
    { key: 'valid_from', type: 'date', required: true },
    { key: 'valid_to', type: 'date', open_end: true },
  ],
};
const activity: FactTypeDescriptor = {
  fact_type: 'personal_activity',
  create: [
    { key: 'kind', enum: ['retired', 'other'], value_names: { retired: { en: 'Retired' }, other: { en: 'Other' } }, required: true },
    { key: 'activity' },
    { key: 'city' },
    { key: 'valid_from', type: 'date' },
  ],
};
const row = (type: string, fields: Record<string, unknown>, id = 'f1'): FactRowData => ({
  fact_type: type,
  fact_id: id,
  revision: 1,
  fields,
});

describe('historyColumnKeys', () => {
  it.each([
    [
      'no rows: the first five fields and the period',
      employment,
      [],
      ['employer_name', 'occupation', 'city', 'country', 'valid_from', 'valid_to'],
    ],
    [
      'rows: what some row holds, the required fields and the period',
      employment,
      [row('employment', { occupation: 'Welder', city: 'Delta', valid_from: '2020-01-01', employer_id: 'e1' })],
      ['occupation', 'city', 'valid_from', 'valid_to'],
    ],
    [
      'an unknown key a row holds is shown too',
      activity,
      [row('personal_activity', { kind: 'other', mood: 'calm' })],
      ['kind', 'valid_from', 'mood'],
    ],
  ])('%s', (_name, descriptor, rows, expected) => expect(historyColumnKeys(descriptor, rows)).toEqual(expected));
});

describe('historyColumns', () => {
  it('puts the employer first, dates as date columns with Present for an open end', () => {
    const columns = historyColumns(employment, [], { language: 'en' });
    expect(columns[0]!.key).toBe(EMPLOYER_COLUMN);
    const to = columns.find((c) => c.key === 'valid_to')!;
    expect([to.type, to.width, to.allowPresent]).toEqual(['date', 118, true]);
    expect(columns.find((c) => c.key === 'valid_from')!.allowPresent).toBe(false);
  });

  it('shows the name of a self-naming activity kind in place of the activity', () => {
    const rows = [
      row('personal_activity', { kind: 'retired', activity: null }),
      row('personal_activity', { kind: 'other', activity: 'Travel' }, 'f2'),
    ];
    const cell = historyColumns(activity, rows, { language: 'en' }).find((c) => c.key === 'activity')!;
    expect(cell.isCellHidden!({ id: 'f1', kind: 'retired' }, 0)).toBe(true);
    expect(typeof cell.hiddenText === 'function' && cell.hiddenText({ id: 'f1', kind: 'retired' }, 0)).toBe('Retired');
    expect(cell.isCellHidden!({ id: 'f2', kind: 'other' }, 1)).toBe(false);
  });

  it('disables a cell the row cannot change or does not show', () => {
    const descriptor: FactTypeDescriptor = {
      fact_type: 'education',
      create: [{ key: 'institution' }, { key: 'level' }, { key: 'note', shown_when: { field: 'level', values: ['other'] } }],
      correct: [{ key: 'level' }, { key: 'note', shown_when: { field: 'level', values: ['other'] } }],
    };
    const columns = historyColumns(descriptor, [], { language: 'en' });
    const disabled = (key: string, values: Record<string, string>) => columns.find((c) => c.key === key)!.isCellDisabled!(values, 0);
    expect(disabled('institution', { id: 'f1' })).toBe(true);
    expect(disabled('institution', {})).toBe(false);
    expect(disabled('note', { id: 'f1', level: 'bachelor' })).toBe(true);
    expect(disabled('note', { id: 'f1', level: 'other' })).toBe(false);
  });

  it('types new rows inline unless a required field refers to another record', () => {
    expect(historyInlineAdd(employment)).toBe(true);
    expect(historyInlineAdd({ fact_type: 'x', create: [{ key: 'employer_id', refers_to: 'employer', required: true }] })).toBe(false);
  });
});
