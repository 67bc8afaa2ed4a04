import { describe, expect, test } from 'vitest';
import type { CaseTemplate } from '../case-types';
import { groupTemplates, initialHeld, targetsLine, templateName } from './new-application-page';

const visitor: CaseTemplate = {
  template_id: 'tr_visitor_visa',
  display_name: { en: 'Visitor visa', zh: '访客签证' },
  program_category: 'TR',
  roles: [{ role: 'applicant' }, { role: 'spouse', relation_to: 'applicant' }, { role: 'representative' }],
  targets: [
    { kind: 'form', binding: { form_id: 'imm5257' } },
    { kind: 'form', binding: { form_id: 'imm5645' } },
    {
      kind: 'website',
      binding: { form_id: 'portal-a' },
      portal: { site: 'gov', display_name: { en: 'Government online account', zh: '政府在线账户' } },
    },
    {
      kind: 'website',
      binding: { form_id: 'portal-b' },
      portal: { site: 'gov', display_name: { en: 'Government online account', zh: '政府在线账户' } },
    },
    { kind: 'website', binding: { form_id: 'portal-c' }, portal: { site: 'other', display_name: { en: 'Biometrics booking' } } },
  ],
};
const lmia: CaseTemplate = {
  template_id: 'lmia',
  program_category: 'LMIA',
  roles: [{ role: 'employer', entity_kind: 'employer' }, { role: 'worker' }, { role: 'representative' }],
  targets: [{ kind: 'website', binding: { form_id: 'lmia-portal' } }],
};
const t = (key: string, values?: Record<string, unknown>) => `${key}:${Object.values(values ?? {}).join()}`;

describe('new case', () => {
  test('templates group as TR, PR, PNP, LMIA, then others; a missing category counts as TR', () => {
    const groups = groupTemplates([
      lmia,
      { template_id: 'x', program_category: 'SUV' },
      { template_id: 'y' },
      visitor,
      { template_id: 'pr', program_category: 'PR' },
    ]);
    expect(groups.map((g) => [g.category, g.templates.map((x) => x.template_id)])).toEqual([
      ['TR', ['y', 'tr_visitor_visa']],
      ['PR', ['pr']],
      ['LMIA', ['lmia']],
      ['SUV', ['x']],
    ]);
  });

  test('a person from the query fills the first person role; an employer the employer role', () => {
    expect(initialHeld(visitor, 'wei', 'emp')).toEqual([{ role: 'applicant', ordinal: 1, personId: 'wei' }]);
    expect(initialHeld(lmia, 'kofi', 'emp')).toEqual([
      { role: 'worker', ordinal: 1, personId: 'kofi' },
      { role: 'employer', ordinal: 1, employerId: 'emp' },
    ]);
  });

  test('targets: forms, then the portals without repeats, else their form ids', () => {
    expect(targetsLine(t, visitor, 'en')).toBe(
      'applications.forms:imm5257, imm5645 · applications.portalTarget:Government online account, Biometrics booking',
    );
    expect(targetsLine(t, lmia, 'en')).toBe('applications.portalTarget:lmia-portal');
  });

  test('in Chinese the targets are lists of Chinese, the portals by their Chinese names where given', () => {
    expect(targetsLine(t, visitor, 'zh-CN')).toBe(
      'applications.forms:imm5257、imm5645 · applications.portalTarget:政府在线账户、Biometrics booking',
    );
  });

  test('a template goes by its display name in the language, else its id', () => {
    expect(templateName(visitor, 'zh-CN')).toBe('访客签证');
    expect(templateName(visitor, 'en')).toBe('Visitor visa');
    expect(templateName(lmia, 'zh-CN')).toBe('lmia');
  });
});
