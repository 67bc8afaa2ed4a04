import { describe, expect, test } from 'vitest';
import { i18nInstance } from '../../i18n/i18n';
import type { FactTypeDescriptor } from '../form-engine/types';
import { portalLoginHolder, portalLoginKey, portalName, portalSitesOf } from './login-holders';
import {
  inverseRelationshipRows,
  keepFilledEndDatesRequired,
  kindCanEnd,
  narrowDescriptor,
  newRowRule,
  relationshipKindLabel,
  relationshipLink,
  relativeFieldNeeds,
  relativePreset,
  requireEndWhileCurrentPartner,
  type RelationshipBundle,
} from './relationships';

const partner = ['spouse', 'common_law'];
const relationship: FactTypeDescriptor = {
  fact_type: 'relationship',
  create: [
    { key: 'other_person_id', type: 'string', refers_to: 'person', required: true },
    { key: 'kind', type: 'string', enum: ['spouse', 'common_law', 'child', 'sibling'] },
    { key: 'valid_from', type: 'date', shown_when: { field: 'kind', values: partner } },
    { key: 'valid_to', type: 'date', open_end: true, shown_when: { field: 'kind', values: partner } },
  ],
  date_order: [{ start: 'valid_from', end: 'valid_to' }],
};
const required = (d: FactTypeDescriptor) => (d.create ?? []).filter((f) => f.required).map((f) => f.key);

describe('relationship rules', () => {
  const bundle = (toDate: string | null, kind = 'spouse', other = 'p2'): RelationshipBundle => ({
    relationships: [{ id: 'r1', other_person_id: other, inverse: false, kind: { value: kind, revision: 3 }, to_date: { value: toDate } }],
  });

  test.each([
    ['a current spouse makes the new partner need an end date', bundle(null), null, ['other_person_id', 'valid_to']],
    ['an ended marriage asks nothing', bundle('2020-01-01'), null, ['other_person_id']],
    ['a child cannot end', bundle(null, 'child'), null, ['other_person_id']],
    [
      'the edited row itself does not count',
      bundle(null),
      { fact_type: 'relationship', fact_id: 'r1', revision: 3, fields: {} },
      ['other_person_id'],
    ],
  ])('%s', (_name, b, row, expected) => {
    expect(required(requireEndWhileCurrentPartner(relationship, b, row))).toEqual(expected);
  });

  test('a recorded end date stays required; the rule narrows choices and drops fields', () => {
    const row = { fact_type: 'relationship', fact_id: 'r', revision: 1, fields: { valid_to: '2020-01-01' } };
    expect(required(keepFilledEndDatesRequired(relationship, row, null))).toContain('valid_to');
    const rule = newRowRule({ new_row_required: ['valid_from'], new_row_empty: ['valid_to'], new_row_choices: { kind: ['child'] } });
    const narrowed = narrowDescriptor(relationship, rule);
    expect(narrowed.create!.map((f) => f.key)).toEqual(['other_person_id', 'kind', 'valid_from']);
    expect(narrowed.create![1]!.enum).toEqual(['child']);
    expect(required(narrowed)).toContain('valid_from');
    expect(newRowRule({})).toBeNull();
    expect(kindCanEnd(relationship)('spouse')).toBe(true);
    expect(kindCanEnd(relationship)('sibling')).toBe(false);
  });

  test('inverse links become rows with revision 0 when the kind has none', () => {
    const rows = inverseRelationshipRows(
      {
        relationships: [
          { id: 'x', inverse: true, other_person_id: 'p9', kind: { value: 'child' }, from_date: { value: null } },
          { id: 'y', inverse: false },
        ],
      },
      relationship,
    );
    expect(rows).toEqual([
      {
        fact_type: 'relationship',
        fact_id: 'x',
        revision: 0,
        source: '',
        fields: {
          other_person_id: 'p9',
          kind: 'child',
          valid_from: null,
          valid_to: null,
          detail: null,
          kind_other: null,
          place: null,
          dissolution_kind: null,
        },
        residence: null,
      },
    ]);
    expect(relationshipLink(rows[0]!, relationship)).toBe('/persons/p9?focus=relationship%3Ax&open=1');
  });

  test('kind label, presets and needs of relatives', () => {
    const t = i18nInstance.getFixedT('en');
    expect(relationshipKindLabel(t, relationship, 'Ana', 'Bo')).toEqual({ kind: "Bo is Ana's …" });
    expect(relationshipKindLabel(t, relationship, 'Ana', '—')).toEqual({ kind: "This family member is Ana's …" });
    expect(relationshipKindLabel(t, relationship, '—', 'Bo')).toEqual({});
    const residence: FactTypeDescriptor = { fact_type: 'residence', create: [{ key: 'country' }] };
    expect(relativePreset(residence, { values: { a: '1' }, country: 'CAN' })?.preset).toEqual({ a: '1', country: 'CAN' });
    expect(relativePreset(relationship, { other_person_id: 'p2' })?.preset).toEqual({ other_person_id: 'p2' });
    expect(relativePreset({ fact_type: 'x' }, {})).toBeNull();
    const needs = relativeFieldNeeds([
      {
        items: [
          { kind: 'fact', relative: 'spouse', fact_type: 'travel_document', fact: 'passport_number', field: 'number' },
          { kind: 'fact', relative: 'spouse', fact_type: 'contact_method', fact: 'email', field: 'value' },
          { kind: 'fact', relative: 'spouse', fact_type: 'birth_date', fact: 'birth_date' },
          { kind: 'fact', fact_type: 'name', fact: 'name', field: 'family_name' },
        ],
      },
    ]);
    expect([...needs.keys()]).toEqual(['passport', 'email', 'birth_date']);
    expect(needs.get('birth_date')).toBe('all');
  });
});

describe('login holders', () => {
  const rep = { portal_login: 'representative', representative_id: 'r1' };
  test.each([
    ['none', undefined, rep, null],
    ['applicant_only', 'applicant_only', rep, { kind: 'person', id: 'a1' }],
    ['employer_only', 'employer_only', rep, { kind: 'employer', id: 'e1' }],
    ['employer_or_representative with a representative', 'employer_or_representative', rep, { kind: 'representative', id: 'r1' }],
    [
      'employer_or_representative without a chosen representative',
      'employer_or_representative',
      { portal_login: 'representative' },
      { kind: 'employer', id: 'e1' },
    ],
    [
      'representative_or_applicant with the applicant login',
      'representative_or_applicant',
      { portal_login: 'applicant', representative_id: 'r1' },
      { kind: 'person', id: 'a1' },
    ],
    ['an unknown policy reads as representative_or_applicant', 'other', rep, { kind: 'representative', id: 'r1' }],
  ])('%s', (_name, policy, representation, expected) => {
    expect(portalLoginHolder({ site: 's', login_policy: policy }, representation, 'a1', 'e1')).toEqual(expected);
  });

  test('sites per holder kind, first occurrence kept, and the portal name', () => {
    const templates = [
      {
        targets: [
          {
            kind: 'website',
            portal: { site: 'gov', display_name: { en: 'Gov', zh: '政府' }, login_policy: 'representative_or_applicant' },
          },
          { kind: 'website', portal: { site: 'emp', login_policy: 'employer_or_representative' } },
          { kind: 'website', portal: { site: 'none', login_policy: 'none' } },
        ],
      },
      { targets: [{ kind: 'website', portal: { site: 'gov', login_policy: 'employer_only' } }, { kind: 'form' }] },
    ];
    expect(portalSitesOf(templates, 'person').map((p) => p.site)).toEqual(['gov']);
    expect(portalSitesOf(templates, 'representative').map((p) => p.site)).toEqual(['gov', 'emp']);
    expect(portalSitesOf(templates, 'employer').map((p) => p.site)).toEqual(['emp']);
    expect(portalName(templates, 'gov', 'zh-CN')).toBe('政府');
    expect(portalName(templates, 'missing', 'en')).toBe('missing');
    expect(portalLoginKey({ kind: 'employer', id: 'e1' }, 'emp')).toBe('portal-login/emp/employer/e1');
  });
});
