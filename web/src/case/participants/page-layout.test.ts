import { describe, expect, test } from 'vitest';
import type { FactRowData } from '../../records';
import type { RequirementEntry } from '../case-types';
import { buildFactCards, type FactCard, type FactCardInput } from './fact-cards';
import { baseTitle, layoutCards, type LayoutArgs } from './page-layout';

const OWN = 'person:ana';

function field(
  factType: string,
  fact: string,
  item: Partial<RequirementEntry['item']> = {},
  entry: Partial<Omit<RequirementEntry, 'display_name' | 'slot_display_name'>> & { title?: string; slotTitle?: string } = {},
): FactCardInput {
  const { title, slotTitle, ...rest } = entry;
  return {
    anchor: `fact/p1/${fact}`,
    requirement: {
      item: { kind: 'fact', participant_id: 'p1', fact_type: factType, fact, ...item },
      status: 'known',
      display_name: { en: title ?? fact },
      ...(slotTitle ? { slot_display_name: { en: slotTitle } } : {}),
      ...rest,
    },
  };
}

const row = (factType: string, id: string, fields: Record<string, unknown> = {}): FactRowData => ({
  fact_type: factType,
  fact_id: id,
  revision: 1,
  fields,
});

function layout(fields: FactCardInput[], rows: FactRowData[] = [], over: Partial<LayoutArgs> = {}) {
  const cards = buildFactCards({ fields, language: 'en', holder: OWN, typeName: () => null });
  return layoutCards({
    cards,
    rowOf: (c: FactCard) => rows.find((r) => r.fact_id === c.factId) ?? null,
    rowsOf: (_h, type) => rows.filter((r) => r.fact_type === type),
    holder: OWN,
    isRepresentative: false,
    singleRow: (type) => type === 'name',
    addressGaps: false,
    opened: new Set(),
    ...over,
  });
}

const kinds = (l: ReturnType<typeof layout>) =>
  l.pieces.map((p) =>
    p.kind === 'card' ? `card:${p.card.title}` : p.kind === 'run' ? `${p.run}:${p.title}:${p.cards.length}` : `${p.kind}:${p.cards.length}`,
  );

describe('layoutCards', () => {
  test('three numbered alias cards answered none are one line', () => {
    const alias = (n: number) =>
      field('alias', `alias_${n}_present`, { slot: 'alias', ordinal: n }, { slotTitle: `Alias ${n}`, status: 'known_none' });
    expect(kinds(layout([field('name', 'name', {}, { title: 'Name' }), alias(1), alias(2), alias(3)]))).toEqual([
      'card:Name',
      'none:Alias:3',
    ]);
  });

  test('a single "none" card stays a card unless it is an absence', () => {
    const none = field('alias', 'alias_1_present', { slot: 'alias', ordinal: 1 }, { slotTitle: 'Alias 1', status: 'known_none' });
    expect(kinds(layout([none]))).toEqual(['card:Alias 1']);
    const absence = field('fact_absence', 'membership', { fact_id: 'x1' }, { title: 'Memberships', value: 'membership' });
    expect(kinds(layout([absence], [row('fact_absence', 'x1', { kind: 'membership' })]))).toEqual(['absence:Memberships:1']);
  });

  test('three address rows are one ledger table, one address with one card stays a card', () => {
    const address = (id: string) => field('residence', `home_${id}`, { fact_id: id }, { title: `Address ${id}` });
    const rows = ['a1', 'a2', 'a3'].map((id) => row('residence', id));
    expect(kinds(layout(['a1', 'a2', 'a3'].map(address), rows))).toEqual(['ledger:3']);
    expect(kinds(layout([address('a1')], rows.slice(0, 1)))).toEqual(['card:Address a1']);
    // Gaps in one's own addresses make even one card a ledger.
    expect(kinds(layout([address('a1')], rows.slice(0, 1), { addressGaps: true }))).toEqual(['ledger:1']);
  });

  test('work and study history of the participant is one history ledger, placed where its first card stood', () => {
    const l = layout([
      field('name', 'name', {}, { title: 'Name' }),
      field('employment', 'employment_history', { fact_id: 'e1' }, { title: 'Employment history' }),
      field('education', 'education_history', { fact_id: 'd1' }, { title: 'Education' }),
      field('person_sex', 'sex', {}, { title: 'Sex' }),
    ]);
    expect(kinds(l)).toEqual(['card:Name', 'history:2', 'card:Sex']);
  });

  test('optional empty cards become chips; quiet answered cards are hidden with their anchors', () => {
    const l = layout([
      field('person_uci', 'uci', {}, { title: 'Client identifier', optional: true, status: 'missing', value: null }),
      field('military_service', 'military_rec1_present', {}, { title: 'Military', presence_indicator: true, status: 'known_none' }),
    ]);
    expect(l.optional.map((c) => c.title)).toEqual(['Client identifier']);
    expect(l.pieces).toEqual([]);
    expect(l.hiddenAnchors).toEqual(['fact/p1/military_rec1_present']);
  });

  test('a card opened from a run is drawn by itself', () => {
    const alias = (n: number) =>
      field('alias', `alias_${n}_present`, { slot: 'alias', ordinal: n }, { slotTitle: `Alias ${n}`, status: 'known_none' });
    const first = buildFactCards({ fields: [alias(1)], language: 'en', holder: OWN })[0]!;
    expect(kinds(layout([alias(1), alias(2), alias(3)], [], { opened: new Set([first.key]) }))).toEqual(['card:Alias 1', 'none:Alias:2']);
  });
});

test.each([
  ['Alias 2', 'Alias'],
  ['Child 1 passport', 'Child passport'],
  ['Email', 'Email'],
])('baseTitle(%s) = %s', (title, base) => expect(baseTitle(title)).toBe(base));
