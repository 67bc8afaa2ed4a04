import { describe, expect, test } from 'vitest';
import {
  fieldKindOf,
  fieldLayout,
  isSegmentedChoiceField,
  isYesNoField,
  requirementField,
  requirementsSchema,
  yesNoOption,
  type RequirementItem,
} from './requirement-schema';

const input = (ref: string, extra: Partial<RequirementItem> = {}): RequirementItem => ({
  kind: 'input',
  participant_id: 'p1',
  ref,
  label: { en: ref },
  ...extra,
});
const yesNo = (ref: string, extra: Partial<RequirementItem> = {}) =>
  input(ref, { domain: ['yes', 'no'], value_names: { yes: { en: 'Yes' }, no: { en: 'No' } }, ...extra });

describe('requirement fields', () => {
  test.each([
    ['options make a select', input('a', { domain: ['x', '-'] }), 'select'],
    ['numbers', input('a', { type: 'integer' }), 'number'],
    ['dates', input('a', { format: 'date' }), 'date'],
    ['long text', input('a', { max_length: 250 }), 'textarea'],
    ['a question that asks why', input('a', { label: { en: 'Explain why you stayed past your visa' } }), 'textarea'],
    ['a patterned long text stays text', input('a', { max_length: 300, pattern: '^x$' }), 'text'],
    ['plain text', input('a'), 'text'],
  ])('%s', (_name, item, kind) => {
    expect(fieldKindOf(item)).toBe(kind);
  });

  test('anchors, options, checks and actions', () => {
    const field = requirementField(
      input('visa', {
        domain: ['a', '—'],
        value_names: { a: { en: 'A', zh: '甲' } },
        pattern: '([',
        max_length: 0,
        minimum: 1,
        note: { en: 'Help' },
        value: 'a',
        optional: true,
        shown_when: { field: 'x', values: ['yes'] },
      }),
      'zh',
    );
    expect(field).toMatchObject({
      id: 'input/p1/visa',
      name: 'visa',
      type: 'select',
      options: [{ value: 'a', label: '甲' }],
      validation: { minimum: 1 },
      helpText: 'Help',
      defaultValue: 'a',
      required: false,
    });
    expect(field.actions).toEqual([{ type: 'show', when: { field: 'x', values: ['yes'] } }]);
    const fact = requirementField({ kind: 'fact', participant_id: null, fact: 'passport_number', relative_role: 'spouse' }, 'en');
    expect(fact).toMatchObject({ id: 'fact/application/spouse.passport_number', readOnly: true, required: true });
    const dependent = requirementField(input('region', { domain_by: { ref: 'country', cases: { CAN: ['BC'] } } }), 'en');
    expect(dependent.options).toBeUndefined();
    expect(dependent.dependentOptions).toEqual({
      trigger_field: 'country',
      options_map: { CAN: { input_type: 'select', options: [{ value: 'BC', label: 'BC' }] } },
      off_action: { input_type: 'select', options: null },
    });
    expect(requirementField(input('x', { status: 'inactive' }), 'en').required).toBe(false);
  });

  test('sections per participant', () => {
    const schema = requirementsSchema([input('a'), input('b', { participant_id: null }), input('c')], (id) => `T ${id}`, 'en');
    expect(schema.sections.map((s) => [s.id, s.title, s.fields.length])).toEqual([
      ['p1', 'T p1', 2],
      ['application', 'T application', 1],
    ]);
  });

  test('yes/no and segmented predicates', () => {
    const yn = requirementField(yesNo('q'), 'en');
    expect(isYesNoField(yn)).toBe(true);
    expect(yesNoOption(yn, 'yes')?.value).toBe('yes');
    expect(isYesNoField(requirementField(input('q', { domain: ['true', 'maybe'] }), 'en'))).toBe(false);
    const seg = requirementField(input('s', { domain: ['a', 'b', 'c'] }), 'en');
    expect(isSegmentedChoiceField(seg)).toBe(true);
    expect(isSegmentedChoiceField(requirementField(input('s', { domain: ['a', 'b', 'c', 'd', 'e'] }), 'en'))).toBe(false);
    expect(isSegmentedChoiceField(seg, [requirementField(input('r', { domain_by: { ref: 's', cases: {} } }), 'en')])).toBe(false);
  });

  test('layout: check lists, details under a yes, wide text and columns', () => {
    const fields = [
      yesNo('q1'),
      yesNo('q2'),
      input('q2_details', { shown_when: { field: 'q2', values: ['yes'] } }),
      input('home_address'),
      input('n1'),
    ].map((i) => requirementField(i, 'en'));
    const layout = fieldLayout(fields);
    expect(layout.entries.map((e) => e.presentation)).toEqual(['checklist', 'checklist', 'details', 'wide', 'compact']);
    expect(layout.entries[2]!.parentId).toBe('input/p1/q2');
    expect(layout.columns).toBe(3);
    const many = Array.from({ length: 8 }, (_, i) => requirementField(input(`f${i}`), 'en'));
    expect(fieldLayout(many).columns).toBe(4);
    expect(fieldLayout([requirementField(yesNo('only'), 'en')]).entries[0]!.presentation).toBe('compact');
  });
});
