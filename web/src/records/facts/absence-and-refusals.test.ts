import { describe, expect, test } from 'vitest';
import { i18nInstance } from '../../i18n/i18n';
import { TovaneError } from '../../core/services/service-requester';
import type { FactRowData, FactTypeDescriptor } from '../form-engine/types';
import { absenceClashes, absenceFactType, absenceKindOf, canonicalAbsenceKind, declaredAbsenceKinds } from './absence';
import { fieldErrorMessage } from './edit-conflict';

const row = (fact_type: string, fields: Record<string, unknown>): FactRowData => ({
  fact_type,
  fact_id: `${fact_type}-${JSON.stringify(fields)}`,
  revision: 1,
  fields,
});

describe('absence kinds', () => {
  const rows = [
    row('alias', { family_name: 'X' }),
    row('travel_document', { document_kind: 'passport' }),
    row('relationship', { kind: 'spouse', valid_to: '2019-01-01' }),
    row('relationship', { kind: 'spouse', valid_to: null }),
    row('relationship', { kind: 'child' }),
    row('fact_absence', { kind: 'living' }),
  ];
  test.each([
    ['alias', 1],
    ['national_id', 0],
    ['former_partner', 1],
    ['relative_child', 1],
    ['relative_sibling', 0],
    ['death', 0],
    ['living', 0],
    ['unknown', 0],
  ])('%s is contradicted by %i row(s)', (kind, count) => {
    expect(absenceClashes(kind, rows)).toHaveLength(count);
  });

  test('alive is one kind, read from either name', () => {
    expect(canonicalAbsenceKind('living')).toBe('death');
    expect([...declaredAbsenceKinds(rows)]).toEqual(['death']);
    expect(absenceFactType('living')).toBe('death');
    expect(absenceFactType('membership')).toBe('organization_membership');
  });

  test.each([
    [{ kind: 'relative_former_spouse' }, 'former_partner'],
    [{ kind: 'fax' }, 'fax'],
    [{ factType: 'organization_membership', field: 'membership_rec1_present' }, 'membership'],
    [{ factType: 'employment', field: 'activity_rec2_present' }, 'employment'],
    [{ factType: 'trip', field: 'trip_rec2_present' }, null],
    [{ kind: 'passport' }, null],
  ])('absenceKindOf %j', (input, kind) => {
    expect(absenceKindOf(input)).toBe(kind);
  });
});

describe('fieldErrorMessage', () => {
  const t = i18nInstance.getFixedT('en');
  const descriptor: FactTypeDescriptor = {
    fact_type: 'language_test',
    display_name: { en: 'Language test' },
    create: [{ key: 'reading', display_name: { en: 'Reading' } }],
  };
  const refusal = (details: unknown) => new TovaneError(422, 'input_invalid', 'invalid', details);
  test.each([
    [
      'a served message',
      [{ field: 'reading', message: { en: 'Use a band from 0 to 9.', zh: '0 到 9' } }],
      'Reading: Use a band from 0 to 9.',
    ],
    ['a minimum', [{ field: 'reading', minimum: 1 }], 'Reading: Must be at least 1.'],
    ['a maximum', [{ field: 'reading', maximum: 9 }], 'Reading: Must be at most 9.'],
    ['neither, the fact type named', [{}], '"Language test" is not accepted. Check it.'],
  ])('%s', (_name, details, message) => {
    expect(fieldErrorMessage(refusal(details), descriptor, t, 'en')).toBe(message);
  });
});
