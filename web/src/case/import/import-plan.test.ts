import { describe, expect, test } from 'vitest';
import {
  allConfirmed,
  blockingCount,
  buildImportApply,
  confirmKey,
  emptyChoices,
  initialChoices,
  visibleIssues,
  type ImportChoices,
  type ImportPlan,
} from './import-plan';

const plan: ImportPlan = {
  source: { kind: 'quillet_workbook', form_name: 'Export' },
  summary: { blocking_issues: 1 },
  role_bindings: [
    {
      person_ref: 'applicant:1',
      role: 'applicant',
      ordinal: 1,
      action: 'create_person',
      participant_id: null,
      person_id: null,
      person_name: 'Wei Zhang',
      given_name: 'Wei',
      family_name: 'Zhang',
      display_name: { en: 'Applicant' },
      matches: [
        { person_id: 'p1', name: 'Wei Zhang', born_on: '1990-01-01' },
        { person_id: 'p2', name: 'Wei Zhang' },
      ],
    },
    { person_ref: 'spouse:1', role: 'spouse', ordinal: 1, action: 'match', participant_id: 'pt2', person_id: 'p9', person_name: 'Li' },
  ],
  fact_changes: [
    {
      change_id: 'c1',
      person_ref: 'applicant:1',
      role: 'applicant',
      ordinal: 1,
      person_id: null,
      fact_type: 'passport',
      fact_id: 'f1',
      expected_revision: 3,
      action: 'update',
      fields: { number: 'X2' },
      previous_fields: { number: 'X1' },
      changed_fields: ['number'],
    },
  ],
  input_changes: [
    {
      change_id: 'i1',
      participant_id: 'application',
      ref: 'trip_purpose',
      action: 'set',
      value: 'tourism',
      previous_value: 'business',
      display_name: { en: 'Purpose' },
    },
  ],
  ai_option_matches: [
    { match_id: 'm1', sheet: 'Applicant', row: 4, field: 'passport.country', matched_code: 'CN', confidence: 0.9 },
    { match_id: 'm2', sheet: 'Applicant', row: 5, field: 'residence.country', matched_code: null },
  ],
  ai_translations: [
    { translation_id: 't1', translated_text: ' Beijing ' },
    { translation_id: 't2', translated_text: '' },
  ],
  issues: [
    { code: 'unmatched_option', severity: 'error', sheet: 'Applicant', row: 5, field: 'residence.country' },
    { code: 'other_application', severity: 'confirm', sheet: 'Case' },
    { code: 'other_application', severity: 'confirm', sheet: 'Applicant', row: 2 },
    { code: 'name_changed', severity: 'confirm', sheet: 'Applicant', row: 3 },
  ],
};

const keys = (plan.issues ?? []).map(confirmKey);

describe('buildImportApply', () => {
  test('the preview takes the suggestions as they came and clears roles and ticks', () => {
    expect(initialChoices(plan)).toEqual({
      roles: {},
      options: { m1: 'CN', m2: '' },
      translations: { t1: ' Beijing ', t2: '' },
      ticked: {},
    });
    expect(keys).toEqual([
      'Applicant/5/unmatched_option/0',
      'Case/sheet/other_application/1',
      'Applicant/2/other_application/2',
      'Applicant/3/name_changed/3',
    ]);
  });

  test.each<{ name: string; choices: ImportChoices; expected: Record<string, unknown> }>([
    {
      name: 'nothing chosen: bindings keep their own action and person, overrides only non-empty and trimmed',
      choices: initialChoices(plan),
      expected: {
        role_bindings: [
          expect.objectContaining({ person_ref: 'applicant:1', action: 'create_person', person_id: null, given_name: 'Wei' }),
          expect.objectContaining({ person_ref: 'spouse:1', action: 'match', person_id: 'p9', participant_id: 'pt2' }),
        ],
        option_overrides: { m1: 'CN' },
        translation_overrides: { t1: 'Beijing' },
        confirm_codes: ['other_application', 'name_changed'],
        acknowledged: [],
      },
    },
    {
      name: 'a person chosen binds the existing one; ticks give the distinct codes acknowledged',
      choices: {
        ...initialChoices(plan),
        roles: { 'applicant:1': 'p2', 'spouse:1': '' },
        options: { m1: ' US ', m2: 'CA' },
        ticked: { [keys[1]!]: true, [keys[2]!]: true },
      },
      expected: {
        role_bindings: [
          expect.objectContaining({ person_ref: 'applicant:1', action: 'bind_existing', person_id: 'p2' }),
          expect.objectContaining({ person_ref: 'spouse:1', action: 'match', person_id: 'p9' }),
        ],
        option_overrides: { m1: 'US', m2: 'CA' },
        acknowledged: ['other_application'],
      },
    },
  ])('$name', ({ choices, expected }) => {
    expect(buildImportApply(plan, choices)).toMatchObject({ source_kind: 'quillet_workbook', skip_change_ids: [], ...expected });
  });

  test('changes are sent with exactly the fields the apply reads', () => {
    const body = buildImportApply(plan, emptyChoices());
    expect(body.fact_changes).toEqual([
      {
        change_id: 'c1',
        person_ref: 'applicant:1',
        role: 'applicant',
        ordinal: 1,
        person_id: null,
        fact_type: 'passport',
        fact_id: 'f1',
        expected_revision: 3,
        action: 'update',
        fields: { number: 'X2' },
        other_person_ref: null,
        other_person_name: null,
      },
    ]);
    expect(body.input_changes).toEqual([
      {
        change_id: 'i1',
        participant_id: 'application',
        person_ref: null,
        role: null,
        ordinal: null,
        ref: 'trip_purpose',
        action: 'set',
        value: 'tourism',
      },
    ]);
  });

  test('without confirm issues there are no confirm codes', () => {
    const body = buildImportApply({ ...plan, issues: [] }, emptyChoices());
    expect('confirm_codes' in body || 'acknowledged' in body).toBe(false);
  });
});

describe('saving a plan', () => {
  test.each([
    { name: 'an option left empty blocks, and its visible issue counts once', options: { m1: 'CN', m2: '' }, blocking: 1, shown: 4 },
    { name: 'choosing the option hides its issue and unblocks', options: { m1: 'CN', m2: 'CA' }, blocking: 0, shown: 3 },
    { name: 'an empty match without an issue of its place blocks on its own', options: { m1: '', m2: 'CA' }, blocking: 1, shown: 3 },
  ])('$name', ({ options, blocking, shown }) => {
    const choices = { ...emptyChoices(), options };
    expect(blockingCount(plan, choices)).toBe(blocking);
    expect(visibleIssues(plan, choices)).toHaveLength(shown);
  });

  test('the service count of blocking issues holds when it reports more than the list shows', () => {
    expect(blockingCount({ summary: { blocking_issues: 2 }, issues: [] }, emptyChoices())).toBe(2);
  });

  test('every confirm issue must be ticked', () => {
    expect(allConfirmed(plan, emptyChoices())).toBe(false);
    expect(allConfirmed(plan, { ...emptyChoices(), ticked: { [keys[1]!]: true, [keys[2]!]: true, [keys[3]!]: true } })).toBe(true);
  });
});
