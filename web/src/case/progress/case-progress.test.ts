import { describe, expect, test } from 'vitest';
import type { SelectionSlot } from '../case-items';
import type { CaseTemplate, Participant, RequirementEntry, Requirements } from '../case-types';
import {
  caseProgressModel,
  dedupeIssues,
  neededPortalLogins,
  portalOnlyInputs,
  summarizeDrafts,
  todoGroups,
  type ProgressInput,
} from './case-progress';

const template: CaseTemplate = {
  template_id: 'tr_visitor_visa',
  roles: [
    { role: 'applicant', min: 1, max: 1, entity_kind: 'person' },
    { role: 'spouse', min: 0, max: 1, entity_kind: 'person', relation_to: 'applicant' },
    { role: 'representative', min: 0, max: 1 },
  ],
  targets: [
    { kind: 'form', task_key: 'visitor_application', binding: { form_id: 'imm1' } },
    {
      kind: 'website',
      task_key: 'visitor_portal',
      portal: { site: 'gov', login_policy: 'representative_or_applicant', display_name: { en: 'Gov' } },
    },
  ],
};
const applicant: Participant = { participant_id: 'p1', role: 'applicant', ordinal: 1, person_id: 'wei' };
const input = (ref: string, status: string, extra: Partial<RequirementEntry> = {}): RequirementEntry => ({
  item: { kind: 'input', participant_id: 'p1', ref },
  status,
  ...extra,
});
const formTask = { task_id: 't_form', task_key: 'visitor_application', required: true, ready: true };
const portalTask = { task_id: 't_portal', task_key: 'visitor_portal', required: true, ready: false };
const model = (over: Partial<ProgressInput> & { requirements: Requirements }) =>
  caseProgressModel({ loaded: true, participants: [applicant], template, portalTaskIds: new Set(['t_portal']), ...over });

describe('caseProgressModel', () => {
  test('nobody chosen: waiting, 0 %, the missing applicant left', () => {
    const m = caseProgressModel({
      requirements: { items: [input('a', 'unset')], tasks: [formTask] },
      loaded: true,
      participants: [],
      template,
    });
    expect([m.status, m.percent, m.remainingCount, m.missingParticipants.map((x) => x.key)]).toEqual([
      'waiting',
      0,
      1,
      ['participant/applicant/1'],
    ]);
  });

  test('half answered: blocking, half way', () => {
    const m = model({
      requirements: { items: [input('a', 'known'), input('b', 'unset')], tasks: [formTask], summary: { blocking: 1 }, ready: false },
    });
    expect([m.status, m.percent, m.remainingCount, m.completedUnits, m.totalUnits]).toEqual(['blocking', 50, 1, 1, 2]);
    expect(m.openItemsBySection.get('p1')?.map((o) => o.anchor)).toEqual(['input/p1/b']);
  });

  test('all satisfied but one editor still saving: syncing, not ready', () => {
    const draft = summarizeDrafts([{ participantId: 'p1', dirty: [], invalid: [], activatedEmpty: [], saving: true, failed: false }]);
    const m = model({ requirements: { items: [input('a', 'known')], tasks: [formTask], summary: { blocking: 0 }, ready: true }, draft });
    expect([m.status, m.isReady, m.isSaving, m.draftClean]).toEqual(['syncing', false, true, false]);
    const settled = model({ requirements: { items: [input('a', 'known')], tasks: [formTask], summary: { blocking: 0 }, ready: true } });
    expect([settled.status, settled.isReady, settled.percent]).toEqual(['ready', true, 100]);
  });

  test('a check issue that only the portal task has: forms ready, case not ready', () => {
    const m = model({
      requirements: {
        items: [input('a', 'known')],
        tasks: [formTask, portalTask],
        issues: [{ code: 'value_too_long', task_id: 't_portal', fix: { kind: 'fact', participant_id: 'p1', fact: 'employer_name' } }],
        summary: { blocking: 1 },
        ready: false,
      },
    });
    expect([m.pdfReady, m.isReady, m.remainingCount]).toEqual([true, false, 1]);
  });

  test('an invalid draft counts as open; a failed editor without invalid answers counts once', () => {
    const invalid = summarizeDrafts([
      { participantId: 'p1', dirty: ['a'], invalid: ['a', 'z'], activatedEmpty: [], saving: false, failed: true },
    ]);
    const m = model({ requirements: { items: [input('a', 'known')], tasks: [formTask], ready: true }, draft: invalid });
    // "a" is open (invalid), "z" is an extra; the failure is not counted again.
    expect([m.remainingCount, m.completedUnits]).toEqual([2, 0]);
    const failed = summarizeDrafts([{ participantId: 'p1', dirty: [], invalid: [], activatedEmpty: [], saving: false, failed: true }]);
    expect(model({ requirements: { items: [input('a', 'known')], tasks: [formTask], ready: true }, draft: failed }).remainingCount).toBe(1);
  });

  test('no required task and nothing open: nothing to generate', () => {
    const m = model({ requirements: { items: [], tasks: [{ task_id: 't', required: false }], ready: true } });
    expect([m.status, m.nothingToGenerate, m.percent]).toEqual(['nothing_to_generate', true, 0]);
  });

  test('loading and error', () => {
    expect(caseProgressModel({ requirements: undefined, loaded: false, participants: [applicant], template }).status).toBe('loading');
    expect(caseProgressModel({ requirements: undefined, loaded: false, isError: true, participants: [applicant], template }).status).toBe(
      'error',
    );
  });

  test('portal-only questions count toward the portal step only', () => {
    const m = model({
      requirements: {
        items: [input('a', 'known'), input('p', 'unset', { targets: [{ task_id: 't_portal' }] })],
        tasks: [formTask, portalTask],
        ready: true,
      },
    });
    expect([m.portalStepOpen, m.totalUnits, m.remainingCount]).toEqual([1, 1, 0]);
  });
});

describe('helpers', () => {
  test('portalOnlyInputs follows questions that only portal questions follow', () => {
    const items = [
      input('q1', 'unset', { targets: [{ task_id: 't_portal' }] }),
      input('gate', 'unset'),
      input('q2', 'unset', { follows: ['gate'], targets: [{ task_id: 't_portal' }] }),
      input('shared', 'unset'),
      input('q3', 'unset', { follows: ['shared'], targets: [{ task_id: 't_form' }] }),
    ];
    expect([...portalOnlyInputs(items, new Set(['t_portal']))].sort()).toEqual(['p1/gate', 'p1/q1', 'p1/q2']);
  });

  test('two issues of the same input and code show once', () => {
    const fix = { kind: 'input', participant_id: 'p1', ref: 'a' };
    const issues = [
      { code: 'input_unset', fix, task_id: 't1' },
      { code: 'input_unset', fix, task_id: 't2' },
      { code: 'input_invalid', fix },
      { code: 'history_gap', fix: { kind: 'fact', participant_id: 'p1', fact_type: 'residence', fact_id: 'f1' } },
      { code: 'history_gap', fix: { kind: 'fact', participant_id: 'p1', fact_type: 'residence', fact_id: 'f2' } },
    ];
    expect(dedupeIssues(issues).map((i) => i.code)).toEqual(['input_unset', 'input_invalid', 'history_gap']);
  });

  test('neededPortalLogins: the representative when the case logs in as one, else the applicant; none while waiting', () => {
    const rep = { portal_login: 'representative', representative_id: 'r1' };
    expect(neededPortalLogins(template, rep, [applicant])).toEqual([
      { site: 'gov', portalName: { en: 'Gov' }, holder: { kind: 'representative', id: 'r1' } },
    ]);
    expect(neededPortalLogins(template, { portal_login: 'applicant' }, [applicant])[0]?.holder).toEqual({ kind: 'person', id: 'wei' });
    expect(neededPortalLogins(template, rep, [])).toEqual([]);
    expect(neededPortalLogins(template, rep, [applicant], [{ task_key: 'visitor_portal', not_required_reason: 'other' }])).toEqual([]);
  });
});

describe('todoGroups', () => {
  const slot = (over: Partial<SelectionSlot>): SelectionSlot => ({
    key: '',
    participantId: 'p1',
    holder: null,
    slot: 'relative_mother',
    ordinal: 1,
    factType: 'relationship',
    itemNames: [],
    name: null,
    onForm: true,
    options: [],
    noneAllowed: false,
    newRow: null,
    input: null,
    state: 'choose',
    issueCodes: [],
    ...over,
  });

  test('a relative slot not chosen yet hides that relative’s facts; answers come last', () => {
    const entries: RequirementEntry[] = [
      input('a', 'unset'),
      {
        item: {
          kind: 'fact',
          participant_id: 'p1',
          fact: 'birth_date',
          fact_type: 'birth_date',
          relative: { slot: 'relative_mother', role: 'mother' },
        },
        status: 'missing',
      },
      { item: { kind: 'fact', participant_id: 'p1', fact: 'passport_number', fact_type: 'travel_document' }, status: 'missing' },
      { item: { kind: 'input', participant_id: 'p1', ref: 'odd' }, status: 'out_of_scope' },
    ];
    const groups = todoGroups(entries, [slot({})], [applicant], template, []);
    expect(groups.map((g) => g.kind)).toEqual(['place', 'support', 'facts', 'answers']);
    expect(groups[2]).toMatchObject({ entity: { kind: 'person', id: 'wei' }, factType: 'travel_document' });
    expect(groups[2]!.key).toContain('/passport/');
  });

  test('while waiting for people only the missing people are listed', () => {
    expect(todoGroups([input('a', 'unset')], [slot({})], [], template, []).map((g) => g.key)).toEqual(['participant/applicant/1']);
  });

  test('a relative without a person is asked for once, unless its role is covered', () => {
    const relative = (fact: string): RequirementEntry => ({
      item: { kind: 'fact', participant_id: 'p1', fact, fact_type: 'birth_date', relative: { role: 'father', ordinal: 1 } },
      status: 'missing',
    });
    const groups = todoGroups([relative('birth_date'), relative('birth_place')], [], [applicant], template, []);
    expect(groups.map((g) => [g.key, g.kind === 'facts' ? g.items.length : 0])).toEqual([['missing-relative/person:wei/father/1', 2]]);
    const covered = todoGroups(
      [
        { item: { kind: 'fact', participant_id: 'p1', fact: 'father_present', fact_type: 'relationship' }, status: 'unset' },
        relative('birth_date'),
      ],
      [],
      [applicant],
      template,
      [],
    );
    expect(covered.map((g) => g.key)).toEqual([expect.stringMatching(/^facts\/person:wei\/relationship/)]);
    // The relationship item of the missing relative itself is asked for with the relative, not instead of it.
    const own = todoGroups(
      [
        {
          item: { kind: 'fact', participant_id: 'p1', fact: 'father', fact_type: 'relationship', relative: { role: 'father', ordinal: 1 } },
          status: 'missing',
        },
        relative('birth_date'),
      ],
      [],
      [applicant],
      template,
      [],
    );
    expect(own.map((g) => [g.key, g.kind === 'facts' ? g.items.length : 0])).toEqual([['missing-relative/person:wei/father/1', 2]]);
  });
});
