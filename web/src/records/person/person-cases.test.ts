import { expect, test } from 'vitest';
import { i18nInstance } from '../../i18n/i18n';
import { personCaseLabel, type CaseTemplate } from './person-cases';

const templates: CaseTemplate[] = [
  {
    template_id: 'visitor',
    display_name: { en: 'Visitor visa', zh: '访客签证' },
    roles: [
      { role: 'applicant', display_name: { en: 'Principal applicant', zh: '主申请人' } },
      { role: 'dependant', display_name: { en: 'Dependent child', zh: '随行子女' } },
      { role: 'worker', display_name: { en: 'Foreign worker', zh: '外籍员工' } },
    ],
  },
];

test.each([
  ['a role by its template name', 'en', ['dependant'], 'Visitor visa · Dependent child'],
  ['in Chinese', 'zh', ['dependant'], '访客签证 · 随行子女'],
  ['two roles as a list', 'en', ['applicant', 'worker'], 'Visitor visa · Principal applicant, Foreign worker'],
  ['two roles as a Chinese list', 'zh', ['applicant', 'worker'], '访客签证 · 主申请人、外籍员工'],
  ['a role the template does not name, made readable', 'en', ['co_traveller'], 'Visitor visa · Co traveller'],
  ['no roles', 'en', [], 'Visitor visa'],
])('%s', (_name, language, roles, label) => {
  const t = i18nInstance.getFixedT(language);
  expect(personCaseLabel({ id: 'c1', template_id: 'visitor', roles }, templates, t, language)).toBe(label);
});
