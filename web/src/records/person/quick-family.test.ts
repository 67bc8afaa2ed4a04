import { describe, expect, it, vi } from 'vitest';
import type { FactRowData } from '../form-engine/types';
import type { RelationshipBundle } from '../rules/relationships';
import {
  childrenOf,
  currentPartners,
  maritalValues,
  partnerStartDate,
  planQuickSteps,
  quickFamilyBasics,
  QuickStepError,
  runQuickSteps,
  siblingsOfNewChild,
  type QuickStep,
} from './quick-family';
import type { ResolvedSection } from '../choosers/basic-sections';

const marital = (fields: Record<string, unknown>): FactRowData => ({ fact_type: 'marital_status', fact_id: 'm', revision: 1, fields });
const link = (other: string, kind: string, extra: { inverse?: boolean; to?: string } = {}) => ({
  id: `${other}-${kind}`,
  other_person_id: other,
  inverse: extra.inverse ?? false,
  kind: { value: kind },
  to_date: { value: extra.to ?? null },
});

describe('partnerStartDate', () => {
  it.each([
    ['spouse', [marital({ status: 'married', valid_from: '2012-06-09' })], '2012-06-09'],
    ['common_law', [marital({ status: 'common_law', valid_from: '2019-01-01' })], '2019-01-01'],
    ['child', [marital({ status: 'married', valid_from: '2012-06-09' })], null],
    ['spouse', [marital({ status: 'married' })], null],
    ['spouse', [], null],
    // Two current rows leave it open which one the link started with.
    ['spouse', [marital({ valid_from: '2010-01-01' }), marital({ valid_from: '2012-01-01' })], null],
  ])('%s with %j', (kind, rows, expected) => expect(partnerStartDate(kind, rows)).toBe(expected));
});

describe('maritalValues', () => {
  const holder = [marital({ status: 'married', valid_from: '2012-06-09', married_in_person: true })];
  it.each([
    [
      'the same status, date taken over',
      { status: 'married' },
      true,
      { status: 'married', valid_from: '2012-06-09', married_in_person: 'true' },
    ],
    ['another status', { status: 'separated' }, true, { status: 'separated' }],
    ['the date not taken over', { status: 'married' }, false, { status: 'married' }],
  ])('%s', (_name, typed, took, expected) => expect(maritalValues(typed, holder, took)).toEqual(expected));
});

describe('family links of a bundle', () => {
  const bundle: RelationshipBundle = {
    person_id: 'h',
    relationships: [
      link('p1', 'spouse'),
      link('p0', 'spouse', { to: '2010-01-01' }),
      link('p2', 'common_law', { inverse: true }),
      link('c1', 'child'),
      // Recorded on c2: "h is c2's parent".
      link('c2', 'parent', { inverse: true }),
      // Recorded on x: "h is x's child" — x is no child of h.
      link('x', 'child', { inverse: true }),
    ],
  };
  it('reads current partners either way round, never ended ones', () => expect(currentPartners(bundle)).toEqual(['p1', 'p2']));
  it('reads children either way round', () => expect(childrenOf(bundle)).toEqual(['c1', 'c2']));
  it('gives a new child every other child of the holder and of the partners it also belongs to', () => {
    const partner: RelationshipBundle = {
      person_id: 'p1',
      relationships: [link('c3', 'child'), link('c1', 'child'), link('new', 'child')],
    };
    expect(siblingsOfNewChild(bundle, [partner], 'new')).toEqual(['c1', 'c2', 'c3']);
    expect(siblingsOfNewChild(bundle, [], null)).toEqual(['c1', 'c2']);
  });
});

describe('quick family steps', () => {
  const plan = planQuickSteps({ partners: ['p1'], siblings: ['c1', 'c2'], basics: ['birth'], sections: [], residence: true });

  it('are saved in order: person, link, partners, siblings, basics, sections, address, life', () =>
    expect(plan.map((s) => s.id)).toEqual([
      'person',
      'relationship',
      'partner:p1',
      'sibling:c1',
      'sibling:c2',
      'basic:birth',
      'residence',
      'life',
    ]));

  it('a failure at a sibling stops there; the retry starts at that sibling and redoes nothing before it', async () => {
    const done = new Set<string>();
    const sent: string[] = [];
    let failOnce = true;
    const exec = vi.fn(async (step: QuickStep) => {
      if (step.id === 'sibling:c2' && failOnce) {
        failOnce = false;
        throw new Error('unavailable');
      }
      sent.push(step.id);
    });
    const first = runQuickSteps(plan, done, exec, (s) => done.add(s.id));
    await expect(first).rejects.toBeInstanceOf(QuickStepError);
    await expect(first).rejects.toMatchObject({ step: { id: 'sibling:c2' }, message: 'unavailable' });
    expect(sent).toEqual(['person', 'relationship', 'partner:p1', 'sibling:c1']);

    await runQuickSteps(plan, done, exec, (s) => done.add(s.id));
    expect(sent).toEqual(plan.map((s) => s.id));
    expect(sent.filter((id) => id === 'person')).toHaveLength(1);
  });
});

describe('quickFamilyBasics', () => {
  const section = (key: string, factType: string, fields: { key: string; required?: boolean }[]): ResolvedSection => ({
    key,
    factType,
    descriptor: { fact_type: factType },
    fields,
  });
  const sections = [
    section('birth', 'birth_date', [{ key: 'born_on', required: true }, { key: 'birth_city' }, { key: 'birth_country' }]),
    section('sex', 'person_sex', [{ key: 'sex', required: true }]),
    section('citizenship', 'citizenship', [{ key: 'country', required: true }]),
  ];
  const shape = (out: ResolvedSection[]) => out.map((s) => [s.key, s.fields.map((f) => f.key)]);

  it('offers everything when the cases state no needs', () => {
    expect(shape(quickFamilyBasics(sections, null))).toEqual(shape(sections));
    expect(shape(quickFamilyBasics(sections, new Map()))).toEqual(shape(sections));
  });
  it('narrows to the fields asked and the required ones, keeping the sex', () =>
    expect(shape(quickFamilyBasics(sections, new Map([['birth_date', new Set(['birth_country'])]])))).toEqual([
      ['birth', ['born_on', 'birth_country']],
      ['sex', ['sex']],
    ]));
});
