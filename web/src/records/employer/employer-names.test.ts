import { describe, expect, it } from 'vitest';
import { TovaneError } from '../../core/services/service-requester';
import { employerDisplayName, employerRefusal, employerRefusalLinks } from './employer-page';
import { employerListName, operatingNameCell } from './employers-list-page';

describe('employer names', () => {
  it.each([
    [{ employer_id: 'e', legal_name: 'Acme Ltd.', operating_name: 'Acme' }, 'Acme Ltd.', 'Acme'],
    [{ employer_id: 'e', legal_name: 'Acme Ltd.', operating_name: 'acme ltd.' }, 'Acme Ltd.', '—'],
    [{ employer_id: 'e', legal_name: ' ', operating_name: 'Acme' }, 'Acme', 'Acme'],
    [{ employer_id: 'e' }, '—', '—'],
  ])('%j', (summary, listName, operating) => {
    expect(employerListName(summary)).toBe(listName);
    expect(operatingNameCell(summary)).toBe(operating);
  });

  it('displays the legal name, else the profile row, else a dash', () => {
    const row = (fields: Record<string, unknown>) => [{ fact_id: 'f', fact_type: 'employer_profile', revision: 1, fields }];
    expect(employerDisplayName({ legal_name: { value: 'Acme Ltd.' } }, row({ legal_name: 'Other' }))).toBe('Acme Ltd.');
    expect(employerDisplayName({}, row({ operating_name: 'Acme' }))).toBe('Acme');
    expect(employerDisplayName({}, [])).toBe('—');
  });

  it('reads the cases and people of an employer_referenced refusal', () => {
    const details = { cases: [{ id: 'a', name: 'LMIA' }], persons: [{ person_id: 'p', name: 'Kofi' }] };
    expect(employerRefusal(new TovaneError(409, 'employer_referenced', 'x', details))).toEqual(details);
    expect(employerRefusal(new TovaneError(409, 'employer_referenced', 'x', { job_offers: [{ person_id: 'p' }] }))).toEqual({
      cases: [],
      persons: [{ person_id: 'p' }],
    });
    expect(employerRefusal(new TovaneError(409, 'person_referenced', 'x'))).toBeNull();
  });

  it('links the cases, then the people, of a refusal', () => {
    const refusal = { cases: [{ id: 'a', name: null }], persons: [{ person_id: 'p 1', name: 'Kofi' }, { id: 'q' }] };
    expect(employerRefusalLinks(refusal, '(unnamed case)').map(({ to, label }) => [to, label])).toEqual([
      ['/applications/a', '(unnamed case)'],
      ['/persons/p%201', 'Kofi'],
      ['/persons/q', 'q'],
    ]);
  });
});
