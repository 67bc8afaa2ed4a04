import { describe, expect, test } from 'vitest';
import type { TFunction } from 'i18next';
import {
  addSlotFor,
  exportParty,
  firstSlotOf,
  holderName,
  holderOf,
  inputsPatch,
  isItemSatisfied,
  issueAnchor,
  issueItem,
  issueTarget,
  issueText,
  itemFieldKeys,
  itemHolder,
  neededFieldsFor,
  nextFreeOrdinal,
  relativeSlotInfo,
  selectionSlots,
  staleChoiceText,
  usedFieldsFor,
} from './case-items';
import type { Issue, RequirementEntry } from './case-types';

const t = ((key: string) => key) as unknown as TFunction;
const fact = (over: Partial<RequirementEntry['item']>, entry: Partial<RequirementEntry> = {}): RequirementEntry => ({
  item: { kind: 'fact', participant_id: 'p1', person_id: 'wei', ...over },
  status: 'missing',
  ...entry,
});
const wei = { kind: 'person' as const, id: 'wei' };

describe('isItemSatisfied', () => {
  test.each([
    ['known', {}, true],
    ['known_none', {}, true],
    ['missing', {}, false],
    ['missing', { optional: true }, true],
    ['unknown', { optional: true }, true],
    ['inactive', { optional: true }, false],
    ['known', { issue_codes: ['value_too_long'] }, false],
  ])('%s %o → %s', (status, extra, expected) => {
    expect(isItemSatisfied({ item: {}, status, ...extra })).toBe(expected);
  });
});

describe('inputsPatch', () => {
  test('sends only what changes', () => {
    expect(
      inputsPatch([
        { ref: 'a', requirement: { status: 'known_none' }, value: null, none: true },
        { ref: 'b', requirement: { status: 'unset' }, value: null, none: true },
        { ref: 'c', requirement: { status: 'known', value: 'x' }, value: '' },
        { ref: 'd', requirement: { status: 'unset' }, value: '' },
        { ref: 'e', requirement: { status: 'known', value: 'same' }, value: 'same' },
        { ref: 'f', requirement: { status: 'known', value: 'old' }, value: 'new' },
        { ref: 'g', requirement: { status: 'known_none' }, value: null },
        { ref: 'h', requirement: null, value: ['x', 'y'] },
      ]),
    ).toEqual({ set: { b: { status: 'none' }, f: 'new', h: ['x', 'y'] }, unset: ['c', 'g'] });
  });
});

describe('issueAnchor', () => {
  const issue = (code: string, fix: Issue['fix']): Issue => ({ code, fix });
  test.each([
    [issue('input_unset', { kind: 'input', participant_id: 'p1', ref: 'task.visit_purpose' }), 'input/p1/task.visit_purpose'],
    [issue('input_unset', { kind: 'input', ref: 'task.rep_fee' }), 'input/application/task.rep_fee'],
    [issue('selection_required', { kind: 'selection', participant_id: 'p1', slot: 'passport', ordinal: 2 }), 'selection/p1/passport/2'],
    [issue('participant_missing', { kind: 'participant', role: 'applicant', ordinal: 1 }), 'participant/applicant/1'],
    [issue('history_gap', { kind: 'fact', participant_id: 'p1', fact_type: 'residence' }), 'gap/p1/address'],
    [issue('history_gap', { kind: 'fact', participant_id: 'p1', fact: 'address_history' }), 'gap/p1/address'],
    [issue('history_gap', { kind: 'fact', participant_id: 'p1', fact_type: 'employment' }), 'gap/p1/history'],
    [
      issue('fact_missing', { kind: 'fact', participant_id: 'p1', fact: 'birth_date', relative: { role: 'mother' } }),
      'fact/p1/mother.birth_date',
    ],
    [
      issue('portal_credential_missing', { kind: 'portal_credential', holder_kind: 'representative', holder_id: 'r1' }),
      'portal-login/gov/representative/r1',
    ],
    [issue('x', { kind: 'representation' }), 'representation'],
    [issue('x', { kind: 'telepathy' }), null],
  ])('%o → %s', (i, expected) => {
    expect(issueAnchor(i, { defaultPortalSite: 'gov' })).toBe(expected);
  });
});

describe('issueText', () => {
  test.each([
    [{ code: 'value_invalid', detail: 'invalid_printed_characters' }, 'en', 'applications.issueCodes.invalid_printed_characters'],
    [{ code: 'fact_missing', message: { en: 'Add it', zh: '请添加' } }, 'zh', '请添加'],
    [{ code: 'fact_missing', message: { en: 'Add it' }, detail: 'fallback' }, 'zh', 'fallback'],
    [{ code: 'value_invalid', detail: 'must be a date' }, 'en', 'must be a date'],
    [{ code: 'value_invalid', detail: 'bad_code' }, 'en', null],
  ] as [Issue, string, string | null][])('%o in %s', (i, lang, expected) => {
    expect(issueText(t, i, lang)).toBe(expected);
  });
});

describe('items and holders', () => {
  test.each([
    ['a person', 'person:pers_1', { kind: 'person', id: 'pers_1' }],
    ['an employer', 'employer:emp_1', { kind: 'employer', id: 'emp_1' }],
    ['an id that holds a colon itself', 'person:a:b', { kind: 'person', id: 'a:b' }],
    ["a relative's card holder", 'relative:mother', null],
    ['a kind without an id', 'person:', null],
    ['no kind', 'pers_1', null],
    ['nothing', null, null],
  ])('holderOf: %s', (_name, text, holder) => {
    expect(holderOf(text)).toEqual(holder);
  });

  test.each([
    ['a participant by the name the case gives', { kind: 'person', id: 'p1' }, { given_name: { value: 'Other' } }, 'Wei Zhang'],
    [
      'a relative by the names on the record',
      { kind: 'person', id: 'r1' },
      { given_name: { value: 'Mei' }, family_name: { value: 'Chen' } },
      'Mei Chen',
    ],
    // The bundle gives the legal name as a value object: it is read, not shown as an object.
    [
      'an employer by its legal name',
      { kind: 'employer', id: 'e9' },
      { legal_name: { value: 'Harbour Foods Ltd.' } },
      'Harbour Foods Ltd.',
    ],
    ['an unread record as "—"', { kind: 'employer', id: 'e9' }, null, '—'],
  ] as const)('holderName names %s', (_case, holder, bundle, name) => {
    const participants = [{ person_id: 'p1', employer_id: null, display_name: 'Wei Zhang' }];
    expect(holderName(holder, participants, bundle)).toBe(name);
  });

  test('itemHolder prefers the employer, then the person, of the item then of the participant', () => {
    expect(itemHolder({ person_id: 'a' }, { employer_id: 'e' })).toEqual({ kind: 'employer', id: 'e' });
    expect(itemHolder({}, { person_id: 'b' })).toEqual({ kind: 'person', id: 'b' });
    expect(itemHolder({}, null)).toBeNull();
  });

  test.each([
    [{ field: 'number', missing_fields: ['x'] }, 'missing', ['number']],
    [{ missing_fields: ['expires_on'], fields: ['a', 'b'] }, 'missing', ['expires_on']],
    [{ fields: ['a', 'b'] }, 'known', []],
    [{ fields: ['a', 'b'] }, 'missing', ['a', 'b']],
  ])('itemFieldKeys %o %s', (item, status, expected) => {
    expect(itemFieldKeys(item, status)).toEqual(expected);
  });

  test('firstSlotOf falls back on a slot name', () => {
    expect(firstSlotOf([fact({ slot: 'passport', ordinal: 2 })])).toEqual({ participantId: 'p1', slot: 'passport', ordinal: 2 });
    expect(firstSlotOf([fact({}, { slot_display_name: { en: 'Trip 1' } })])).toEqual({
      participantId: 'p1',
      slot: null,
      ordinal: 1,
      name: { en: 'Trip 1' },
    });
  });

  test('addSlotFor picks the slot that can add, else the lowest ordinal', () => {
    const trips = [
      fact({ fact_type: 'trip', slot: 'trip_3', ordinal: 3 }),
      fact({ fact_type: 'trip', slot: 'trip_2', ordinal: 2 }),
      fact({ fact_type: 'trip', slot: 'trip_1', fact_id: 'f1', ordinal: 1 }),
    ];
    expect(addSlotFor(trips, wei, 'trip')?.slot).toBe('trip_2');
    expect(addSlotFor([...trips, fact({ fact_type: 'trip', slot: 'trip_4', ordinal: 4 }, { can_add: true })], wei, 'trip')?.slot).toBe(
      'trip_4',
    );
    expect(addSlotFor(trips, { kind: 'person', id: 'lin' }, 'trip')).toBeNull();
  });

  test('neededFieldsFor: a row keeps its own fields and the unrowed ones no row covers; residence drops "line"', () => {
    const entries = [
      fact({ fact_type: 'travel_document', fact_id: 'f1', field: 'expires_on' }),
      fact({ fact_type: 'travel_document', fact_id: 'f2', field: 'number' }),
      fact({ fact_type: 'travel_document', fields: ['number', 'issued_on'] }),
      fact({ fact_type: 'travel_document', field: 'country' }, { optional: true }),
    ];
    expect(neededFieldsFor(entries, wei, 'travel_document', 'f1').sort()).toEqual(['expires_on', 'issued_on']);
    expect(neededFieldsFor(entries, wei, 'travel_document', null).sort()).toEqual(['expires_on', 'issued_on', 'number']);
    const residence = [fact({ fact_type: 'residence', fields: ['line', 'locality'] })];
    expect(neededFieldsFor(residence, wei, 'residence', null)).toEqual(['locality']);
  });

  test('neededFieldsFor a new row in a slot asks for the slot’s missing fields and its row fields', () => {
    const entries = [
      fact({ fact_type: 'trip', slot: 'trip_1', missing_fields: ['from_date'] }),
      fact(
        { fact_type: 'trip', slot: 'trip_1', fact: 'trip_present' },
        {
          presence_indicator: true,
          status: 'known',
          row_fields: [{ fact_type: 'trip', required: ['country'], fields: ['country', 'city'] }],
        },
      ),
    ];
    expect(neededFieldsFor(entries, wei, 'trip', null, { slot: 'trip_1', ordinal: 1 }).sort()).toEqual(['country', 'from_date']);
  });

  test('usedFieldsFor: null when an item names no field', () => {
    expect(
      usedFieldsFor([fact({ fact_type: 'name', field: 'given_name' }), fact({ fact_type: 'name', fields: ['family_name'] })], wei, 'name'),
    ).toEqual(['given_name', 'family_name']);
    expect(usedFieldsFor([fact({ fact_type: 'name' })], wei, 'name')).toBeNull();
  });

  test('relativeSlotInfo falls back on the spouse presets', () => {
    const entries = [
      fact(
        { fact_type: 'birth_date', relative: { slot: 'relative_former_spouse', role: 'former_spouse' } },
        { slot_display_name: { en: 'Former spouse' } },
      ),
    ];
    expect(relativeSlotInfo(entries, ['relative_former_spouse'])).toEqual({
      place: { en: 'Former spouse' },
      newRow: { values: { kind: 'spouse' }, required: ['valid_to'], choices: { kind: ['spouse', 'common_law', 'conjugal_partner'] } },
    });
    expect(relativeSlotInfo(entries, ['relative_mother'])).toBeNull();
  });
});

describe('roles and parties', () => {
  test.each([
    [{ role: 'applicant', min: 1, max: 1 }, [], 1],
    [{ role: 'dependant', min: 0, max: 2 }, [{ role: 'dependant', ordinal: 1 }], 2],
    [
      { role: 'dependant', min: 0, max: 2 },
      [
        { role: 'dependant', ordinal: 1 },
        { role: 'dependant', ordinal: 2 },
      ],
      null,
    ],
  ])('nextFreeOrdinal %o', (role, held, expected) => {
    expect(nextFreeOrdinal(role, held)).toBe(expected);
  });

  test('exportParty names the holder, else the role; never the representative', () => {
    expect(
      exportParty({ participant_id: 'p', role: 'dependant', ordinal: 2, person_id: 'yu', display_name: 'Yu Zhang' }, 'Dependent child'),
    ).toEqual({
      role: 'dependant',
      ordinal: 2,
      name: 'Yu Zhang',
      label: 'Dependent child 2',
      holder: { kind: 'person', id: 'yu' },
    });
    expect(exportParty({ participant_id: 'p', role: 'spouse', ordinal: 1, person_id: 'x', display_name: '—' }, 'Spouse')?.name).toBe(
      'Spouse',
    );
    expect(exportParty({ participant_id: 'p', role: 'representative', ordinal: 1, person_id: 'r' }, 'Rep')).toBeNull();
    expect(exportParty({ participant_id: 'p', role: 'spouse', ordinal: 1 }, 'Spouse')).toBeNull();
  });
});

describe('selection slots', () => {
  test('one record per slot from selections and selection issues; a settled choice is skipped unless it declares none', () => {
    const slots = selectionSlots({
      selections: [
        { participant_id: 'p1', slot: 'passport', ordinal: 1, state: 'stale' },
        { participant_id: 'p1', slot: 'residence', ordinal: 1, state: 'chosen' },
        { participant_id: 'p1', slot: 'marriage', ordinal: 1, state: 'chosen', options: [{ relationship_id: 'r1' }] },
      ],
      inputs: [{ participant_id: 'p1', slot: 'marriage', ordinal: 1, explicit_none: true }],
      issues: [
        { code: 'selection_duplicate', fix: { kind: 'selection', participant_id: 'p1', slot: 'passport', ordinal: 1 } },
        { code: 'selection_required', fix: { kind: 'selection', participant_id: 'p2', slot: 'job', ordinal: 2, employer_id: 'e1' } },
      ],
      participants: [{ participant_id: 'p1', role: 'applicant', ordinal: 1, person_id: 'wei' }],
      entries: [fact({ fact_type: 'travel_document', slot: 'passport' }, { display_name: { en: 'Passport number' } })],
    });
    expect(slots.map((s) => [s.key, s.state, s.factType, s.issueCodes, s.holder?.id])).toEqual([
      ['selection/p1/passport/1', 'stale', 'travel_document', ['selection_duplicate'], 'wei'],
      ['selection/p1/marriage/1', 'chosen', 'relationship', [], 'wei'],
      ['selection/p2/job/2', 'choose', null, ['selection_required'], 'e1'],
    ]);
  });

  test('staleChoiceText tells a record that no longer fits from a deleted one', () => {
    expect(staleChoiceText(t, { fact_id: 'f1' }, { fact_rows: [{ fact_id: 'f1' }] })).toBe('applications.staleKept');
    expect(staleChoiceText(t, { fact_id: 'f1' }, { relationships: [{ id: 'f1' }] })).toBe('applications.staleKept');
    expect(staleChoiceText(t, { fact_id: 'gone' }, { fact_rows: [] })).toBe('applications.staleChoice');
  });
});

describe('issue targets', () => {
  const entries = [
    fact({ fact: 'birth_date', relative: { role: 'mother' } }),
    { item: { kind: 'input', participant_id: 'p1', ref: 'father.birth_date' }, status: 'unset' },
  ];
  test('an input ref role.field names the relative’s fact item when that role has facts', () => {
    expect(issueItem({ code: 'x', fix: { kind: 'input', participant_id: 'p1', ref: 'mother.birth_date' } }, entries)).toBe(entries[0]);
    expect(issueItem({ code: 'x', fix: { kind: 'input', participant_id: 'p1', ref: 'father.birth_date' } }, entries)).toBe(entries[1]);
  });

  test('issueTarget opens an input’s anchor, else the holder’s record', () => {
    const participants = [{ participant_id: 'p1', role: 'applicant', ordinal: 1, person_id: 'wei' }];
    expect(issueTarget({ code: 'x', fix: { kind: 'input', participant_id: 'p1', ref: 'r' } }, participants)).toEqual({
      anchor: 'input/p1/r',
    });
    expect(issueTarget({ code: 'x', fix: { kind: 'fact', participant_id: 'p1', fact_type: 'trip', fact_id: 'f9' } }, participants)).toEqual(
      {
        record: { entity: { kind: 'person', id: 'wei' }, factType: 'trip', factId: 'f9' },
      },
    );
  });
});
