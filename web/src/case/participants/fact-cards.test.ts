import { describe, expect, test } from 'vitest';
import type { RequirementEntry } from '../case-types';
import { buildFactCards, cardStatus, isOptionalEmptyCard, orderByNumbers, type FactCardInput } from './fact-cards';

const typeNames: Record<string, string> = {
  name: 'Name',
  birth: 'Birth',
  travel_document: 'Travel document',
  passport: 'Passport',
  residence: 'Address',
  email: 'Email',
  contact_method: 'Contact',
  professional_licence: 'Licence',
  office_address: 'Office address',
};

function field(
  factType: string,
  fact: string,
  extra: Partial<RequirementEntry['item']> = {},
  entry: Partial<Omit<RequirementEntry, 'display_name' | 'slot_display_name'>> & { display_name?: string; slot_display_name?: string } = {},
): FactCardInput {
  const { display_name, slot_display_name, ...rest } = entry;
  const names = {
    ...(display_name ? { display_name: { en: display_name } } : {}),
    ...(slot_display_name ? { slot_display_name: { en: slot_display_name } } : {}),
  };
  return {
    anchor: `fact/p1/${fact}`,
    requirement: {
      item: { kind: 'fact', fact_type: factType, fact, ...extra },
      status: 'known',
      display_name: { en: fact },
      ...rest,
      ...names,
    },
  };
}

const build = (fields: FactCardInput[], isRepresentative = false) =>
  buildFactCards({ fields, language: 'en', holder: 'person:p1', isRepresentative, typeName: (t) => typeNames[t] ?? null });

describe('buildFactCards', () => {
  test('one card per row of a type; items of the same row share it', () => {
    const cards = build([
      field('residence', 'address_street', { fact_id: 'r1' }),
      field('residence', 'address_city', { fact_id: 'r1' }),
      field('residence', 'address_street', { fact_id: 'r2' }),
    ]);
    expect(cards.map((c) => [c.factId, c.items.length])).toEqual([
      ['r1', 2],
      ['r2', 1],
    ]);
  });

  test('identity cards go in the order name, birth, passport whatever the requirement order', () => {
    const cards = build([
      field('travel_document', 'passport_number', { slot: 'passport' }),
      field('residence', 'address_street'),
      field('birth', 'birth_date'),
      field('name', 'family_name'),
    ]);
    // They take the places they held: the address stays second.
    expect(cards.map((c) => c.factType)).toEqual(['name', 'residence', 'birth', 'travel_document']);
    expect(cards.find((c) => c.passport)?.fixed).toEqual({ document_kind: 'passport' });
  });

  test('the representative follows its own order; an absence of fax sits after the fax', () => {
    const cards = build(
      [
        field('office_address', 'office_street'),
        field('fact_absence', 'fax_none', {}, { value: 'fax' }),
        field('contact_method', 'email', { slot: 'email' }),
        field('professional_licence', 'licence_number'),
        field('name', 'family_name'),
      ],
      true,
    );
    expect(cards.map((c) => c.factType)).toEqual(['name', 'professional_licence', 'contact_method', 'fact_absence', 'office_address']);
  });

  test.each([
    ['an invalid item makes the card invalid', [{ status: 'known' }, { status: 'invalid' }], 'invalid', false],
    ['an issue code makes the card invalid', [{ status: 'known', issue_codes: ['date_invalid'] }], 'invalid', false],
    ['the first open required item decides', [{ status: 'known' }, { status: 'missing' }, { status: 'unset' }], 'missing', false],
    ['all optional and empty: that status, optional', [{ status: 'unset', optional: true }], 'unset', true],
    ['some known', [{ status: 'known_none' }, { status: 'known' }], 'known', false],
    ['all known none', [{ status: 'known_none' }, { status: 'known_none' }], 'known_none', false],
  ] as const)('status: %s', (_name, items, status, optional) => {
    const [card] = build(
      items.map((e, i) =>
        field('residence', `f${i}`, { fact_id: 'r1' }, { ...e, issue_codes: [...(('issue_codes' in e && e.issue_codes) || [])] }),
      ),
    );
    expect([card!.status, card!.optional]).toEqual([status, optional]);
  });

  test.each([
    [
      'several slot names on one row are listed',
      [{ slot_display_name: 'Home' }, { slot_display_name: 'Work' }],
      'residence',
      'Home and Work',
    ],
    ['one slot name', [{ slot: 'a', slot_display_name: 'Home address' }], 'residence', 'Home address'],
    ['the type name without a slot', [{}], 'residence', 'Address'],
    ['the passport name for a passport card', [{ slot: 'passport' }], 'travel_document', 'Passport'],
    [
      'the shared label prefix without a type name',
      [{ display_name: 'Spouse name' }, { display_name: 'Spouse name (native)' }],
      'unnamed',
      'Spouse name',
    ],
  ] as const)('title: %s', (_name, items, factType, title) => {
    const fields = items.map((x, i) =>
      field(factType, `f${i}`, 'slot' in x ? { slot: x.slot } : {}, {
        ...('slot_display_name' in x ? { slot_display_name: x.slot_display_name } : {}),
        ...('display_name' in x ? { display_name: x.display_name } : {}),
      }),
    );
    const cards = build(fields);
    expect(cards[0]!.title).toBe(title);
  });

  test('title: several slot names are a list of the language', () => {
    const fields = [
      field('residence', 'f0', {}, { slot_display_name: 'Home' }),
      field('residence', 'f1', {}, { slot_display_name: 'Work' }),
    ];
    const cards = buildFactCards({ fields, language: 'zh-CN', holder: 'person:p1', typeName: (t) => typeNames[t] ?? null });
    expect(cards[0]!.title).toBe('Home和Work');
  });

  test('numbered cards go in number order among the places they take; the others keep theirs', () => {
    const cards = build([
      field('residence', 'a', { slot: 'a10' }, { slot_display_name: 'Alias 10' }),
      field('name', 'family_name'),
      field('residence', 'b', { slot: 'a2' }, { slot_display_name: 'Alias 2' }),
      field('residence', 'c', { slot: 'a1' }, { slot_display_name: 'Alias 1' }),
    ]);
    expect(cards.map((c) => c.title)).toEqual(['Alias 1', 'Name', 'Alias 2', 'Alias 10']);
  });

  test('a presence-only card without row joins its type card; a missing relative asks for the owner', () => {
    const cards = build([
      field('residence', 'has_address', {}, { presence_indicator: true }),
      field('residence', 'address_street', { fact_id: 'r1' }, { status: 'missing' }),
      field('relationship', 'spouse_name', { relative: { role: 'spouse' } }, { status: 'missing' }),
    ]);
    expect(cards).toHaveLength(2);
    expect(cards[0]!.items.map((i) => i.requirement.item.fact)).toEqual(['address_street', 'has_address']);
    expect(cards[1]!.missingRelativeOwnerId).toBe('person:p1');
  });

  test('an optional card with nothing recorded is offered, not drawn', () => {
    const [empty, filled] = build([
      field('email', 'email', {}, { status: 'unset', optional: true }),
      field('residence', 'address_street', { fact_id: 'r1' }, { status: 'unset', optional: true }),
    ]);
    expect(isOptionalEmptyCard(empty!)).toBe(true);
    expect(isOptionalEmptyCard(filled!)).toBe(false);
  });
});

describe('orderByNumbers', () => {
  test.each([
    [
      ['Child 2', 'Spouse', 'Child 1'],
      ['Child 1', 'Spouse', 'Child 2'],
    ],
    [
      ['Trip 2.10', 'Trip 2.2', 'Trip 1.1'],
      ['Trip 1.1', 'Trip 2.2', 'Trip 2.10'],
    ],
    [
      ['Visit 3', 'Alias 2', 'Alias 1'],
      ['Visit 3', 'Alias 1', 'Alias 2'],
    ],
  ])('%j → %j', (input, expected) => {
    expect(orderByNumbers(input, (x) => x)).toEqual(expected);
  });
});

describe('cardStatus', () => {
  test.each([
    ['a known answer with an issue code needs correction', [{ status: 'known', issue_codes: ['fact_invalid'] }], 'invalid'],
    ['an invalid answer needs correction', [{ status: 'invalid' }], 'invalid'],
    ['an empty answer with an issue code is missing', [{ status: 'missing', issue_codes: ['fact_missing'] }], 'missing'],
    ['an unanswered one with an issue code is unanswered', [{ status: 'unset', issue_codes: ['input_unset'] }], 'unset'],
    ['known answers are known', [{ status: 'known' }, { status: 'known' }], 'known'],
  ])('%s', (_name, entries, status) => {
    const items = entries.map((entry, i) => ({ ...field('passport', `f${i}`, {}, entry), subLabel: '' }));
    expect(cardStatus(items).status).toBe(status);
  });
});
