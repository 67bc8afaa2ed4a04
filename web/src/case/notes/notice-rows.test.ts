import { describe, expect, test } from 'vitest';
import { localizedValues } from '../../core/data/localized';
import { i18nInstance } from '../../i18n/i18n';
import type { RequirementEntry } from '../case-types';
import { noticeRows } from './notice-rows';

const t = i18nInstance.getFixedT('en');
const values = localizedValues('en', '(unnamed)');
const personOf = (id: string) => (id === 'p1' ? 'Wei Zhang' : null);
const items: RequirementEntry[] = [
  { item: { kind: 'fact', participant_id: 'p1', fact: 'birth' }, status: 'known', display_name: { en: 'Date of birth' } },
  { item: { kind: 'input', participant_id: null, ref: 'birth' }, status: 'known', display_name: { en: 'Case birth' } },
];
const form = { form_id: 'imm5257', form_name: { en: 'Visitor visa' } };

describe('noticeRows', () => {
  test.each([
    {
      name: 'a row of a group nested in an address row names the outer row in brackets',
      truncation: {
        ...form,
        task_id: 't1',
        field_id: 'f1',
        section: 'addr',
        section_name: { en: 'Addresses' },
        title: 'Street & no.',
        limit: 40,
        length: 52,
        rows: [
          { row: 2, name: { en: 'Address' }, collection: 'addresses' },
          { row: 3, collection: 'lines' },
        ],
      },
      key: 'truncation/0/t1/f1/2.3',
      text: 'Visitor visa · Addresses (Address #2) row 3 "Street & no.": the portal takes 40 characters (yours 52); the PDF keeps all of it.',
    },
    {
      name: 'a single box, the form by its id and the section by its key',
      truncation: { form_id: 'imm5645', task_id: 't2', field_id: 'f2', section: 'family', title: 'Name', limit: 30, length: 31 },
      key: 'truncation/0/t2/f2/',
      text: 'imm5645 · family "Name": the portal takes 30 characters (yours 31); the PDF keeps all of it.',
    },
  ])('$name', ({ truncation, key, text }) => {
    expect(noticeRows(t, values, { truncations: [truncation] }, personOf, items)).toEqual([{ key, kind: 'adjusted', text }]);
  });

  test.each([
    ['a row overflow record', { task_id: 't1', code: 'continuation_rows', slot: 'addresses', ordinals: [4, 5] }],
    ['no limit or length', { ...form, title: 'Name' }],
    ['no title', { ...form, limit: 30, length: 31 }],
  ])('a truncation the note cannot be written from is not drawn, and said once as a defect: %s', (_name, truncation) => {
    const defects: string[] = [];
    const notes = noticeRows(t, values, { truncations: [truncation] }, personOf, items, (m) => defects.push(m));
    expect(notes).toEqual([]);
    expect(defects).toHaveLength(1);
  });

  test.each([
    {
      notice: { ...form, code: 'date_joined', task_id: 't', ordinals: [1, 3], dates: [null, '2020-05-01'] },
      kind: 'adjusted',
      text: 'Visitor visa · Address history (rows 1 and 2 and rows 3 and 4 (the day 2020-05-01)): end date joined to next start date for portal.',
    },
    {
      notice: { ...form, code: 'source_max_length', participant_id: 'p1', slot: 'birth' },
      kind: 'shorten',
      about: 0,
      text: 'Visitor visa · Wei Zhang · A box on this form prints fewer characters than this text; the rest is cut off.',
    },
    {
      notice: { ...form, code: 'source_date_rule', participant_id: 'p1', slot: 'birth' },
      kind: 'review',
      about: 0,
      text: 'Visitor visa · Wei Zhang · Date of birth: Verify date (form expects a different range).',
    },
    {
      notice: { ...form, code: 'source_date_rule', slot: 'birth' },
      kind: 'review',
      about: 1,
      text: 'Visitor visa · Case birth: Verify date (form expects a different range).',
    },
    {
      notice: { ...form, code: 'child_not_in_application', participant_id: 'p1', message: 'Li is not on the case.' },
      kind: 'review',
      text: 'Visitor visa · Li is not on the case.',
    },
    {
      notice: { ...form, code: 'partner_date_differs', participant_id: 'p9', message: 'Dates differ.' },
      kind: 'review',
      text: 'Visitor visa · Dates differ.',
    },
    { notice: { code: 'brand_new_code' }, kind: 'adjusted', text: 'The system made an adjustment (code brand_new_code).' },
    { notice: { code: 'partner_date_unlikely' }, kind: 'adjusted', text: 'The system made an adjustment (code partner_date_unlikely).' },
    {
      notice: { kind: 'weird', message: { en: 'A <b> tag', zh: '标签' } },
      kind: 'adjusted',
      text: 'The system made an adjustment (code weird). A <b> tag',
    },
  ])('$notice.code → $kind: $text', ({ notice, kind, text, about }) => {
    const [note] = noticeRows(t, values, { notices: [notice] }, personOf, items);
    expect(note).toMatchObject({ kind, text });
    expect(note!.about).toBe(about === undefined ? undefined : items[about]);
  });

  test('continuation and signing notices are no notes; truncations come first; keys carry the index', () => {
    const notes = noticeRows(
      t,
      values,
      {
        notices: [{ code: 'continuation_rows' }, { kind: 'sign_declaration' }, { code: 'x', task_id: 't', slot: 's', ordinals: [1, 2] }],
        truncations: [{ task_id: 'a', field_id: 'b', title: 'T', limit: 1, length: 2 }],
      },
      personOf,
      items,
    );
    expect(notes.map((n) => n.key)).toEqual(['truncation/0/a/b/', 'notice/2/x/t/s/1.2']);
  });

  test('an open import question carries the relation without its prefix', () => {
    const [note] = noticeRows(
      t,
      values,
      {
        notices: [
          { code: 'import_question_open', participant_id: 'p1', slot: 'relative_spouse', message: 'Same?', questions: [{ key: 'q' }] },
        ],
      },
      personOf,
      items,
    );
    expect(note).toMatchObject({
      kind: 'review',
      text: 'Wei Zhang · Same?',
      importQuestion: { participantId: 'p1', relation: 'spouse', questions: [{ key: 'q' }] },
    });
  });
});
