import { describe, expect, it } from 'vitest';
import type { FactTypeDescriptor } from '../form-engine/types';
import { kindSeenFromHere } from '../rules/relationships';
import { kindNamesFor, relationshipDetails } from './family-members-table';

const relationship: FactTypeDescriptor = {
  fact_type: 'relationship',
  create: [
    { key: 'other_person_id', refers_to: 'person', display_name: { en: 'Family member' } },
    { key: 'kind', display_name: { en: 'Relationship' }, value_names: { spouse: { en: 'spouse' } } },
    { key: 'valid_from', display_name: { en: 'Since' } },
    {
      key: 'dissolution_kind',
      display_name: { en: 'How it ended' },
      value_names: { divorce: { en: 'Divorce' } },
    },
    { key: 'place', display_name: { en: 'Place' } },
    { key: 'source_case_id', display_name: { en: 'Case' } },
  ],
};

describe('relationshipDetails', () => {
  it.each([
    [
      'filled fields as name and value, options by their names',
      { other_person_id: 'p2', kind: 'spouse', valid_from: '2014-10-01', dissolution_kind: 'divorce', place: null },
      'Since: 2014-10-01 · How it ended: Divorce',
    ],
    ['never the kind, the reference or an id', { other_person_id: 'p2', kind: 'spouse', source_case_id: 'app_1' }, ''],
  ])('%s', (_name, fields, expected) =>
    expect(relationshipDetails({ fact_type: 'relationship', fact_id: 'f', revision: 1, fields }, relationship, 'en')).toBe(expected),
  );
});

describe('kindNamesFor', () => {
  const field = {
    key: 'kind',
    value_names: { child: { en: 'child' }, parent: { en: 'parent' } },
    value_names_by_sex: { female: { child: { en: 'daughter' } } },
  };
  it.each([
    ['female', { child: { en: 'daughter' }, parent: { en: 'parent' } }],
    ['male', { child: { en: 'child' }, parent: { en: 'parent' } }],
    [null, { child: { en: 'child' }, parent: { en: 'parent' } }],
  ])('sex %s', (sex, expected) => expect(kindNamesFor(field, sex)).toEqual(expected));
});

describe('kindSeenFromHere', () => {
  it.each([
    ['child', 'parent'],
    ['parent', 'child'],
    ['spouse', 'spouse'],
    ['sibling', 'sibling'],
    ['other', 'other'],
  ])('a link "%s" recorded on the other person reads "%s" here', (kind, seen) => expect(kindSeenFromHere(kind)).toBe(seen));
});
