import type { TFunction } from 'i18next';
import { describe, expect, test } from 'vitest';
import type { RequirementEntry } from '../case-types';
import { buildCaseOutline, factPage, questionPage, type OutlineSectionInput } from './case-outline-builder';

const t = ((key: string) => key.replace('caseOutline.pages.', '')) as unknown as TFunction;
const fact = (participantId: string, factType: string, fact: string, status = 'missing', extra: Partial<RequirementEntry> = {}) => ({
  requirement: { item: { kind: 'fact', participant_id: participantId, fact_type: factType, fact }, status, ...extra },
  anchor: `fact/${participantId}/${fact}`,
});
const question = (participantId: string | null, ref: string, status = 'unset', extra: Record<string, unknown> = {}) => ({
  requirement: { item: { kind: 'input', participant_id: participantId, ref }, status, ...extra },
  anchor: `input/${participantId ?? 'application'}/${ref}`,
});
const section = (
  id: string,
  participantId: string | null,
  role: string | null,
  reqs: OutlineSectionInput['visibleRequirements'],
): OutlineSectionInput => ({
  id,
  participantId,
  role,
  ordinal: 1,
  title: id,
  slots: [],
  visibleRequirements: reqs,
});
const app = (reqs: OutlineSectionInput['visibleRequirements'] = []) => section('application', null, null, reqs);

describe('pages of facts and questions', () => {
  test.each([
    [['trip', 'trip_1'], 'status_travel'],
    [['birth_date', 'born_on', null, 'mother'], 'family'],
    [['presence', 'military_c2_present'], 'background'],
    [['presence', 'deceased_present'], 'identity_passport'],
    [['employer_profile', 'legal_name'], 'employer'],
    [['custom', 'ielts_score'], 'language'],
    [['custom', 'uci_number'], 'identity_passport'],
    [['custom', 'favourite_colour'], 'profile_other'],
  ] as [[string, string, string?, string?], string][])('%o → %s', ([type, f, slot, role], page) => {
    expect(factPage(type, f, slot, role)).toBe(page);
  });

  test.each([
    ['task.bg_refused', {}, 'background'],
    ['task.visit_purpose', { manyIndependent: false }, 'questions'],
    ['task.visit_purpose', { manyIndependent: true }, 'visit_details'],
    ['task.tuition_paid', { manyIndependent: true }, 'financial'],
    ['task.tuition_paid', { manyIndependent: false }, 'questions'],
    ['task.sponsor_canada_since', { forParticipant: true }, 'sponsor_eligibility'],
    ['task.pr_member_accompanying', {}, 'accompany'],
  ] as [string, { forParticipant?: boolean; manyIndependent?: boolean }, string][])('%s %o → %s', (ref, options, page) => {
    expect(questionPage({ ref }, { forParticipant: false, manyIndependent: false, ...options })).toBe(page);
  });
});

describe('buildCaseOutline', () => {
  test('one page: no children, the node is the step; two pages: the pages are the steps', () => {
    const outline = buildCaseOutline({
      t,
      template: { template_id: 'x', roles: [{ role: 'applicant' }, { role: 'spouse' }] },
      sections: [
        app(),
        section('p1', 'p1', 'applicant', [fact('p1', 'name', 'given_name'), fact('p1', 'trip', 'trip_city', 'known')]),
        section('p2', 'p2', 'spouse', [fact('p2', 'name', 'given_name', 'known')]),
      ],
    });
    const [application, applicant, spouse] = outline.nodes;
    expect(application!.children).toBeNull();
    expect(applicant!.children?.map((c) => [c.pageKey, c.remaining, c.total])).toEqual([
      ['identity_passport', 1, 1],
      ['status_travel', 0, 1],
    ]);
    expect(spouse!.children).toBeNull();
    expect(outline.stepIds).toEqual(['application', 'p1', 'p1::page::identity_passport', 'p1::page::status_travel', 'p2']);
    expect(outline.stepOfAnchor('fact/p1/trip_city', 'review')).toBe('p1::page::status_travel');
    expect(outline.stepOfAnchor('fact/p2/given_name', 'review')).toBe('p2');
    expect(outline.stepOfAnchor('participant/p2/x', 'review')).toBe('p2');
    expect(outline.stepOfAnchor('nowhere', 'review')).toBe('review');
  });

  test.each([
    ['en', 'Visit'],
    ['zh', '访问'],
  ])('a group of questions is titled by its name in the interface language (%s)', (language, title) => {
    const group = { key: 'visit', display_name: { en: 'Visit', zh: '访问' } };
    const outline = buildCaseOutline({
      t,
      language,
      sections: [app([question(null, 'task.trip_from', 'unset', { group }), question(null, 'task.trip_to', 'unset', { group })])],
    });
    expect(outline.nodes[0]!.pages.map((p) => p.title)).toEqual([title]);
  });

  test('a dependant’s visit questions go to the application’s Form Questions page', () => {
    const outline = buildCaseOutline({
      t,
      sections: [app(), section('d1', 'd1', 'dependant', [fact('d1', 'name', 'given_name'), question('d1', 'task.visit_purpose')])],
    });
    const application = outline.nodes[0]!;
    expect(application.pages.map((p) => [p.pageKey, p.inputRefsBySection])).toEqual([['questions', { d1: ['task.visit_purpose'] }]]);
    expect(outline.nodes[1]!.pages.map((p) => p.pageKey)).toEqual(['identity_passport']);
  });

  test('13 independent questions split into pages by their words; 12 stay together', () => {
    const refs = ['task.visit_a', 'task.tuition_b', 'task.study_c', ...Array.from({ length: 10 }, (_, i) => `task.other_${i}`)];
    const pagesWith = (n: number) =>
      buildCaseOutline({ t, sections: [app(refs.slice(0, n).map((r) => question(null, r)))] }).nodes[0]!.pages.map((p) => p.pageKey);
    expect(pagesWith(12)).toEqual(['questions']);
    expect(pagesWith(13)).toEqual(['questions', 'study_school', 'visit_details', 'financial']);
  });

  test('questions that hang on another stay with it and do not count as independent', () => {
    const gate = question(null, 'task.other_gate');
    const details = Array.from({ length: 12 }, (_, i) =>
      question(null, `task.tuition_${i}`, 'unset', { shown_when: { field: 'task.other_gate' } }),
    );
    const outline = buildCaseOutline({ t, sections: [app([gate, ...details, question(null, 'task.visit_x')])] });
    expect(outline.nodes[0]!.pages.map((p) => [p.pageKey, p.inputRefs.length])).toEqual([['questions', 14]]);
  });

  test('Background and Sponsor Eligibility sort last and are case declarations', () => {
    const outline = buildCaseOutline({
      t,
      template: { template_id: 'x', roles: [{ role: 'applicant' }, { role: 'spouse' }] },
      sections: [
        app(),
        section('p1', 'p1', 'applicant', [
          question('p1', 'task.sponsor_elig_a'),
          fact('p1', 'criminality_record', 'convicted'),
          fact('p1', 'name', 'given_name'),
          fact('p1', 'language_test', 'listening'),
        ]),
      ],
    });
    const pages = outline.nodes[1]!.children!;
    expect(pages.map((p) => [p.pageKey, p.isCaseDeclaration])).toEqual([
      ['identity_passport', false],
      ['language', false],
      ['background', true],
      ['sponsor_eligibility', true],
    ]);
  });

  test('issues count on the page they belong to; a failed editor flags its person', () => {
    const outline = buildCaseOutline({
      t,
      sections: [
        app([question(null, 'task.rep_fee', 'known')]),
        section('p1', 'p1', 'applicant', [fact('p1', 'name', 'given_name', 'known')]),
      ],
      issues: [
        { code: 'input_invalid', fix: { kind: 'input', ref: 'task.rep_fee' } },
        { code: 'value_too_long', fix: { kind: 'fact', participant_id: 'p1', fact: 'given_name' } },
        { code: 'value_too_long', fix: { kind: 'fact', participant_id: 'p1', fact: 'given_name' } },
        { code: 'fact_missing', fix: { kind: 'fact', participant_id: 'p1', fact: 'nowhere' } },
      ],
      draftStatusByOwner: new Map([['application', { saving: false, failed: true }]]),
    });
    expect(outline.nodes.map((n) => [n.id, n.remaining, n.unmappedRemaining, n.flagged, n.hasPendingDraft])).toEqual([
      ['application', 1, 0, true, true],
      ['p1', 2, 1, true, false],
    ]);
  });
});
