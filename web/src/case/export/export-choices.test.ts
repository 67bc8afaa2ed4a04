import { describe, expect, test } from 'vitest';
import { applyChoice, exportFileName, exportSlug, formatChoices, initialChoices, type ExportScope } from './export-choices';

const caseScope: ExportScope = { kind: 'application', applicationId: 'app_1', applicationName: 'Work permit / renewal 2024' };
const partyScope: ExportScope = {
  ...caseScope,
  applicationName: 'Zhang family visit',
  party: { role: 'spouse', ordinal: 1, name: 'Lin Li', label: 'Spouse' },
};
const templateScope: ExportScope = { kind: 'template', initialTemplateId: 'tr_work_permit' };

describe('export choices', () => {
  test.each([
    [caseScope, 'en-CA', { mode: 'populated', format: 'zip', language: 'en', target: 'whole' }],
    [partyScope, 'zh', { mode: 'populated', format: 'zip', language: 'zh', target: 'party' }],
    [templateScope, 'zh-CN', { mode: 'blank', format: 'zip', language: 'zh', templateId: 'tr_work_permit' }],
  ])('open %#', (scope, language, expected) => {
    expect(initialChoices(scope, language)).toMatchObject(expected);
  });

  test('choosing json then blank falls back to zip; json is offered only for a case and not while blank', () => {
    let choices = applyChoice(caseScope, initialChoices(caseScope, 'en'), { format: 'json' });
    expect(formatChoices(caseScope, choices).find((f) => f.format === 'json')).toEqual({ format: 'json', disabled: false });
    choices = applyChoice(caseScope, choices, { mode: 'blank' });
    expect(choices.format).toBe('zip');
    expect(formatChoices(caseScope, choices).find((f) => f.format === 'json')?.disabled).toBe(true);
    expect(formatChoices(templateScope, initialChoices(templateScope, 'en')).map((f) => f.format)).toEqual(['zip', 'xlsx']);
  });

  test('a template is always blank; a party export has no format choice', () => {
    expect(applyChoice(templateScope, initialChoices(templateScope, 'en'), { mode: 'populated' }).mode).toBe('blank');
    expect(formatChoices(partyScope, initialChoices(partyScope, 'en'))).toEqual([]);
  });
});

describe('file names', () => {
  test.each([
    ['Work permit / renewal 2024', 'Work-permit-renewal-2024'],
    ['  --Zhang 张伟 family!  ', 'Zhang-张伟-family'],
    ['snake_case_kept', 'snake_case_kept'],
    ['///', 'application'],
  ])('slug of %j', (text, slug) => {
    expect(exportSlug(text)).toBe(slug);
  });

  test.each([
    ['case, blank, no service name', caseScope, { mode: 'blank' as const }, null, 'Work-permit-renewal-2024-blank.zip'],
    ['case with the service name', caseScope, {}, 'from-service.zip', 'from-service.zip'],
    [
      'party, whatever the service says',
      partyScope,
      { language: 'zh' as const },
      'from-service.xlsx',
      'Zhang-family-visit-Lin-Li-populated-zh.xlsx',
    ],
    [
      'party scope, whole case chosen',
      partyScope,
      { target: 'whole' as const, format: 'json' as const },
      null,
      'Zhang-family-visit-populated.json',
    ],
    ['template', templateScope, { format: 'xlsx' as const }, null, 'tr_work_permit-blank.xlsx'],
  ])('%s', (_label, scope, change, serviceName, expected) => {
    const choices = applyChoice(scope, initialChoices(scope, 'en'), change);
    expect(exportFileName(scope, choices, serviceName)).toBe(expected);
  });
});
