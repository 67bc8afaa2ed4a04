import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useEffect, useState } from 'react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { i18nInstance } from '../../i18n/i18n';
import { describeQuestion } from './field-description';
import {
  fieldControlKind,
  RequirementField,
  ruleProblem,
  validationRules,
  type FieldControl,
  type FieldDescription,
  type FormFieldError,
} from './requirement-field';

const t = i18nInstance.t.bind(i18nInstance) as (key: string, options?: Record<string, unknown>) => string;

/** A small form state: values by name, a listener per name, errors set and cleared. */
function Form({
  field,
  initial = {},
  withControl = true,
}: {
  field: FieldDescription;
  initial?: Record<string, unknown>;
  withControl?: boolean;
}) {
  const [values] = useState(() => new Map(Object.entries(initial)));
  const [listeners] = useState(() => new Map<string, Set<() => void>>());
  const [errors, setErrors] = useState<Record<string, FormFieldError | undefined>>({});
  const control: FieldControl = {
    get: (name) => values.get(name),
    set: (name, value) => {
      values.set(name, value);
      listeners.get(name)?.forEach((l) => l());
    },
    subscribe: (name, l) => {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name)!.add(l);
      return () => void listeners.get(name)!.delete(l);
    },
  };
  return (
    <>
      <RequirementField
        field={field}
        control={withControl ? control : undefined}
        getValues={control.get}
        setValue={control.set}
        register={(name) => ({
          name,
          value: String(values.get(name) ?? ''),
          onChange: (e) => control.set(name, e.target.value),
          onBlur: () => {},
        })}
        errors={errors}
        setError={(name, error) => setErrors((e) => ({ ...e, [name]: error }))}
        clearErrors={(name) => setErrors((e) => ({ ...e, [name]: undefined }))}
      />
      <Values control={control} names={[field.name]} />
    </>
  );
}

/** The values of the form as text, redrawn as they change. */
function Values({ control, names }: { control: FieldControl; names: string[] }) {
  const [, redraw] = useState(0);
  useEffect(() => {
    const offs = names.map((n) => control.subscribe(n, () => redraw((x) => x + 1)));
    return () => offs.forEach((off) => off());
  });
  return <output data-testid="values">{JSON.stringify(Object.fromEntries(names.map((n) => [n, control.get(n)])))}</output>;
}

const show = (field: FieldDescription, initial?: Record<string, unknown>, withControl?: boolean) =>
  render(
    <I18nextProvider i18n={i18nInstance}>
      <Form field={field} initial={initial} withControl={withControl} />
    </I18nextProvider>,
  );
const field = (type: string, extra: Partial<FieldDescription> = {}): FieldDescription => ({
  id: `input/application/q_${type}`,
  name: `q_${type}`,
  label: `Question ${type}`,
  type,
  ...extra,
});
const options = (n: number) => Array.from({ length: n }, (_, i) => ({ value: `v${i}`, label: `Option ${i}` }));

afterEach(() => vi.restoreAllMocks());

describe('field dispatch', () => {
  test.each<[string, Partial<FieldDescription>, boolean, string, string | undefined]>([
    ['text', {}, true, 'input', undefined],
    ['email', {}, true, 'input', undefined],
    ['tel', {}, true, 'input', undefined],
    ['number', {}, true, 'input', undefined],
    ['date', {}, true, 'date', undefined],
    ['password', {}, true, 'password', undefined],
    ['textarea', {}, true, 'textarea', undefined],
    ['select', {}, true, 'select', undefined],
    ['multi-select', {}, true, 'multi-select', undefined],
    ['radio', {}, true, 'radio', undefined],
    ['checkbox', {}, true, 'checkbox', undefined],
    ['file', {}, true, 'file', undefined],
    ['info', {}, true, 'info', undefined],
    ['array', {}, true, 'array', undefined],
    ['array', {}, false, 'array', 'array_missing_control'],
    ['signature', {}, true, 'unsupported', 'unsupported_field_type'],
    ['text', { metadata: { system_managed: true } }, true, 'hidden', undefined],
  ])('%s %j (control: %s) draws %s', (type, extra, hasControl, kind, defect) => {
    expect(fieldControlKind({ type, ...extra }, hasControl)).toEqual(defect ? { kind, defect } : { kind });
  });

  test('an unknown type says so and is reported once per field and type; a list without control names the defect', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const odd = field('signature', { id: 'input/application/sig_once' });
    show(odd).unmount();
    show(odd);
    expect(screen.getByText('Unsupported field type: signature')).toBeInTheDocument();
    expect(error.mock.calls.filter(([m]) => String(m).startsWith('FieldConfigDefect'))).toEqual([
      ['FieldConfigDefect: unsupported_field_type (input/application/sig_once, signature)'],
    ]);
    show(field('array', { id: 'input/application/rows' }), {}, false);
    expect(screen.getByText('Array fields require control prop')).toBeInTheDocument();
    expect(error).toHaveBeenCalledWith('FieldConfigDefect: array_missing_control (input/application/rows, array)');
  });

  test('a managed field is a hidden input carrying its value and what manages it', () => {
    const { container } = show(field('text', { metadata: { system_managed: true, managed_by: 'portal' } }), { q_text: 'kept' });
    const hidden = container.querySelector('input[type="hidden"]')!;
    expect(hidden).toHaveValue('kept');
    expect(hidden).toHaveAttribute('data-managed-by', 'portal');
    expect(screen.queryByText('Question text')).toBeNull();
  });

  test('a select with six options is searchable only from nine on; with five or fewer it is a native select', async () => {
    show(field('select', { options: options(5) }));
    expect(screen.getByRole('combobox', { name: 'Question select' }).tagName).toBe('SELECT');
  });

  test('more than five options with a control: the searchable select, whose search box shows from nine options', async () => {
    const { unmount } = show(field('select', { options: options(6) }));
    await userEvent.click(screen.getByRole('combobox', { name: 'Question select' }));
    expect(screen.queryByRole('searchbox')).toBeNull();
    await userEvent.click(screen.getByRole('option', { name: 'Option 4' }));
    expect(screen.getByTestId('values')).toHaveTextContent('"q_select":"v4"');
    unmount();
    show(field('select', { options: options(9) }));
    await userEvent.click(screen.getByRole('combobox', { name: 'Question select' }));
    expect(screen.getByRole('searchbox')).toBeInTheDocument();
  });

  test('a date entry that is no day sets the field error and shows it; a valid day clears it', async () => {
    show(field('date'));
    const box = screen.getByLabelText('Question date');
    await userEvent.type(box, '20270231');
    expect(screen.getByText('Not a valid date. Use YYYY-MM-DD, 1900 or later.')).toBeInTheDocument();
    await userEvent.clear(box);
    await userEvent.type(box, '20270228');
    expect(screen.queryByText('Not a valid date. Use YYYY-MM-DD, 1900 or later.')).toBeNull();
    expect(screen.getByTestId('values')).toHaveTextContent('"q_date":"2027-02-28"');
  });

  test('the help text shows only while the field has no error; the description is the help mark', () => {
    const { unmount } = show(field('text', { help_text: 'As on the passport', description: 'Why we ask' }));
    expect(screen.getByText('As on the passport')).toBeInTheDocument();
    expect(screen.getByLabelText('Why we ask')).toBeInTheDocument();
    unmount();
    render(
      <I18nextProvider i18n={i18nInstance}>
        <RequirementField
          field={field('text', { help_text: 'As on the passport' })}
          register={(name) => ({ name, value: 'x', onChange: () => {}, onBlur: () => {} })}
          getValues={() => 'x'}
          setValue={() => {}}
          errors={{ q_text: { type: 'pattern', message: 'Wrong format.' } }}
          required
        />
      </I18nextProvider>,
    );
    expect(screen.queryByText('As on the passport')).toBeNull();
    expect(screen.getByText('Wrong format.')).toBeInTheDocument();
    expect(screen.getByText('*')).toBeInTheDocument();
  });

  test('a list field with a control draws its table; adding a row takes the item defaults', async () => {
    show(
      field('array', {
        label: 'Children',
        arrayItemFields: [
          { name: 'name', label: 'Name', type: 'text' },
          { name: 'age', label: 'Age', type: 'number' },
        ],
        max_items: 2,
      }),
    );
    await userEvent.click(screen.getByRole('button', { name: 'Add' }));
    expect(screen.getByTestId('values')).toHaveTextContent('"q_array":[{"name":"","age":null}]');
  });
});

describe('validation rules', () => {
  const rules = validationRules({ min: 1, max: 9, min_length: 2, max_length: 4, pattern: '[a-z0-9]+', custom_message: null }, t);
  test.each([
    ['', null],
    ['5', 'Minimum length is 2'],
    ['12345', 'Maximum length is 4'],
    ['10', 'Maximum value is 9'],
    ['00', 'Minimum value is 1'],
    ['AB', 'Wrong format.'],
    ['ab', null],
  ])('%j → %s', (value, problem) => {
    expect(ruleProblem(rules, value)).toBe(problem);
  });

  test('a pattern speaks its own message; one that does not compile checks nothing', () => {
    expect(ruleProblem(validationRules({ pattern: '\\d{3}', custom_message: 'Three digits' }, t), '12')).toBe('Three digits');
    expect(validationRules({ pattern: '(' }, t).pattern).toBeUndefined();
  });
});

describe('describeQuestion', () => {
  const entry = (extra: Record<string, unknown>) => ({
    item: { kind: 'input', participant_id: 'application', ref: 'q' },
    status: 'unset',
    display_name: { en: 'The question', zh: '问题' },
    ...extra,
  });
  test.each<[string, Record<string, unknown>, string]>([
    ['a plain string', { type: 'string', max_length: 200 }, 'text'],
    ['a long string', { type: 'string', max_length: 300 }, 'textarea'],
    ['an explanation by its label', { type: 'string', display_name: { en: 'Explain why the visit is short enough' } }, 'textarea'],
    ['a date', { type: 'date', format: 'date' }, 'date'],
    ['an integer', { type: 'integer' }, 'number'],
    ['a choice', { type: 'string', enum: ['a', 'b'] }, 'select'],
    ['a dependent choice', { type: 'string', domain_by: { ref: 'level', cases: { x: ['a'] } } }, 'select'],
    ['a password', { type: 'password' }, 'password'],
    ['a note', { type: 'info' }, 'info'],
    ['an e-mail address', { type: 'email' }, 'email'],
    ['a file', { type: 'file' }, 'file'],
  ])('%s (%j) is drawn as %s', (_, extra, type) => {
    expect(describeQuestion(entry(extra) as never, 'en').type).toBe(type);
  });

  test('carries the anchor, the label in the language, the checks with the pattern note and the dependent choices', () => {
    const d = describeQuestion(
      entry({
        type: 'string',
        pattern: '[A-Z]{2}',
        pattern_note: { en: 'Two capitals' },
        max_length: 2,
        domain_by: { ref: 'level', cases: { uni: ['long'] } },
        value_names: { long: { en: 'Long', zh: '长' } },
      }) as never,
      'zh',
    );
    expect(d).toMatchObject({
      id: 'input/application/q',
      name: 'q',
      label: '问题',
      required: true,
      validation: { pattern: '[A-Z]{2}', max_length: 2, custom_message: 'Two capitals' },
      depends_options: {
        trigger_field: 'level',
        options_map: { uni: { input_type: 'select', options: [{ value: 'long', label: '长' }] } },
      },
    });
  });
});
