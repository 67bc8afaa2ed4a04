import { describe, expect, it } from 'vitest';
import { TovaneError } from '../../core/services/service-requester';
import { bundleBirthDate, caseRouteOf, parseFocus } from './person-page';
import { referencingCases } from './person-header-actions';

describe('person page links', () => {
  it.each([
    [null, null],
    ['', null],
    ['residence', { factType: 'residence', factId: null }],
    ['residence:f_1', { factType: 'residence', factId: 'f_1' }],
    ['residence:', { factType: 'residence', factId: null }],
  ])('focus %j', (focus, expected) => expect(parseFocus(focus)).toEqual(expected));

  it.each([
    ['/applications/app_1', '/applications/app_1'],
    ['/applications/app_1?tab=forms', '/applications/app_1?tab=forms'],
    ['/applications/new?person=p', null],
    ['/applications', null],
    ['https://example.com/applications/x', null],
    ['//example.com/applications/x', null],
    [null, null],
  ])('from %j', (from, expected) => expect(caseRouteOf(from)).toBe(expected));
});

describe('bundleBirthDate', () => {
  const row = { fact_id: 'f', fact_type: 'birth_date', revision: 1, fields: { born_on: '2001-02-03' } };
  it.each([
    [{ date_of_birth: { value: '1990-01-01' } }, [row], '1990-01-01'],
    [{ date_of_birth: { value: null } }, [row], '2001-02-03'],
    [{}, [], null],
  ])('%j', (bundle, rows, expected) => expect(bundleBirthDate(bundle, rows)).toBe(expected));
});

describe('referencingCases', () => {
  it('reads the cases of a person_referenced refusal only', () => {
    const refusal = new TovaneError(409, 'person_referenced', 'x', { cases: [{ id: 'a', name: null }], representatives: [] });
    expect(referencingCases(refusal)).toEqual([{ id: 'a', name: null }]);
    expect(referencingCases(new TovaneError(409, 'person_referenced', 'x'))).toEqual([]);
    expect(referencingCases(new TovaneError(409, 'stale_revision', 'x'))).toBeNull();
    expect(referencingCases(new Error('x'))).toBeNull();
  });
});
