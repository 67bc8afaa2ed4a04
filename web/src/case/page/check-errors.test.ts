import { expect, test } from 'vitest';
import type { Issue, Participant } from '../case-types';
import { groupValidationErrors } from '../notes/validation-errors-panel';
import { checkErrors } from './check-errors';

const participants: Participant[] = [
  { participant_id: 'p1', role: 'applicant', ordinal: 1, person_id: 'wei', display_name: 'Wei Zhang' },
  { participant_id: 'p2', role: 'spouse', ordinal: 1, person_id: 'lin', display_name: 'Lin Li' },
  { participant_id: 'p3', role: 'sponsor', ordinal: 1, person_id: 'wei', display_name: 'Wei Zhang' },
  { participant_id: 'p4', role: 'employer', ordinal: 1, employer_id: 'harbour', display_name: 'Harbourline' },
];
const roles: Record<string, string> = { applicant: 'Principal applicant', spouse: 'Spouse', sponsor: 'Sponsor', employer: 'Employer' };
const titles: Record<string, string> = { p1: 'Wei Zhang', p2: 'Lin Li', p3: 'Wei Zhang', p4: 'Harbourline' };

const issue = (code: string, participant?: string): Issue => ({
  code,
  fix: participant === undefined ? null : { kind: 'input', participant_id: participant, ref: code },
});

const errors = (issues: Issue[]) =>
  checkErrors(issues, {
    participants,
    roleLabel: (role) => roles[role] ?? role,
    labels: (i) => ({ field: i.code, message: i.code }),
    sectionTitle: (id) => (id ? titles[id]! : 'Application'),
    anchorOf: (i) => `input/${i.fix?.participant_id ?? 'application'}/${i.code}`,
  });

test.each<[string, Issue, { person_id: string | null; user_type: string[]; section: string }]>([
  [
    "a case-level issue (the fix's participant is the application)",
    issue('a', 'application'),
    { person_id: null, user_type: [], section: 'Application' },
  ],
  ['an issue with no participant', issue('b'), { person_id: null, user_type: [], section: 'Application' }],
  ['a person in one role', issue('c', 'p2'), { person_id: 'lin', user_type: ['Spouse'], section: 'Lin Li' }],
  [
    'a person in two roles carries both',
    issue('d', 'p1'),
    { person_id: 'wei', user_type: ['Principal applicant', 'Sponsor'], section: 'Wei Zhang' },
  ],
  ['an employer', issue('e', 'p4'), { person_id: 'harbour', user_type: ['Employer'], section: 'Harbourline' }],
])('%s', (_name, given, expected) => {
  expect(errors([given])[0]).toMatchObject(expected);
});

test('case-level issues form one application group, shown last', () => {
  const groups = groupValidationErrors(errors([issue('a', 'application'), issue('c', 'p2'), issue('b'), issue('d', 'p1')]), 'Application');
  expect(groups.map((g) => [g.label, g.errors.map((e) => e.type)])).toEqual([
    ['Lin Li', ['c']],
    ['Wei Zhang', ['d']],
    ['Application', ['a', 'b']],
  ]);
});
