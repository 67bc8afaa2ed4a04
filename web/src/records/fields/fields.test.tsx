import '../../design/test-polyfills';
import '../../i18n/i18n';
import { useState } from 'react';
import { fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, test, vi } from 'vitest';
import type { FactField, FactTypeDescriptor } from '../form-engine/types';
import { ArrayDateInput } from './array-date-input';
import { FactFieldsForm, useFactFieldsModel } from './fact-fields-form';
import { MarkRemainingNo, type MarkRemainingItem } from './mark-remaining-no';

function DateHarness({
  onChange,
  openEnded = false,
  track = true,
}: {
  onChange: (v: string) => void;
  openEnded?: boolean;
  track?: boolean;
}) {
  const [value, setValue] = useState('');
  const [invalid, setInvalid] = useState(false);
  return (
    <>
      <ArrayDateInput
        ariaLabel="Born"
        value={value}
        openEnded={openEnded}
        onChange={(v) => {
          setValue(v);
          onChange(v);
        }}
        onValidityChange={track ? setInvalid : undefined}
      />
      <output aria-label="state">{`${value}|${invalid}`}</output>
      <button type="button">elsewhere</button>
    </>
  );
}

describe('ArrayDateInput', () => {
  test('eight digits typed show as a day and pass it on', async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<DateHarness onChange={onChange} />);
    const input = screen.getByLabelText('Born');
    await user.type(input, '2024022');
    expect(input).toHaveValue('2024-02-2');
    expect(onChange).not.toHaveBeenCalled();
    await user.type(input, '9');
    expect(input).toHaveValue('2024-02-29');
    expect(onChange).toHaveBeenLastCalledWith('2024-02-29');
    expect(input).toHaveAttribute('inputmode', 'numeric');
  });

  test('an impossible day is kept as typed, marked and reported; a short form shows padded when left', async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<DateHarness onChange={onChange} />);
    const input = screen.getByLabelText('Born');
    await user.type(input, '20230229');
    expect(input).toHaveValue('2023-02-29');
    expect(input).toHaveAttribute('aria-invalid', 'true');
    expect(input).toHaveAttribute('title', 'Enter a valid date as YYYYMMDD or YYYY-MM-DD');
    expect(screen.getByLabelText('state')).toHaveTextContent('|true');
    expect(onChange).not.toHaveBeenCalled();

    await user.clear(input);
    await user.type(input, '2024/3/5');
    expect(onChange).toHaveBeenLastCalledWith('2024-03-05');
    expect(input).toHaveValue('2024/3/5');
    await user.click(screen.getByRole('button', { name: 'elsewhere' }));
    expect(input).toHaveValue('2024-03-05');
  });

  test('without validity tracking, leaving an invalid entry puts the stored value back', async () => {
    const user = userEvent.setup();
    render(<DateHarness onChange={() => {}} track={false} />);
    const input = screen.getByLabelText('Born');
    await user.type(input, '20240101');
    await user.type(input, '{Backspace}{Backspace}32');
    expect(input).toHaveValue('2024-01-32');
    await user.click(screen.getByRole('button', { name: 'elsewhere' }));
    expect(input).toHaveValue('2024-01-01');
  });

  test('Ongoing empties and disables the date', async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<DateHarness onChange={onChange} openEnded />);
    const input = screen.getByLabelText('Born');
    await user.type(input, '20200101');
    await user.click(screen.getByLabelText('Ongoing'));
    expect(input).toBeDisabled();
    expect(input).toHaveValue('');
    expect(onChange).toHaveBeenLastCalledWith('');
  });
});

const str = (key: string, en: string, extra: Partial<FactField> = {}): FactField => ({
  key,
  type: 'string',
  display_name: { en },
  ...extra,
});
const countries = ['CAN', 'USA', 'MEX', 'GBR', 'FRA', 'DEU', 'CHN', 'IND', 'BRA'];
const descriptor: FactTypeDescriptor = {
  fact_type: 'employment',
  create: [
    str('occupation', 'Occupation', { required: true }),
    str('country', 'Country', {
      enum: countries,
      value_names: { CAN: { en: 'Canada' }, USA: { en: 'United States' }, MEX: { en: 'Mexico' } },
    }),
    str('kind', 'Kind', { enum: ['full', 'part'], value_names: { full: { en: 'Full time' }, part: { en: 'Part time' } } }),
    str('hours', 'Hours'),
    str('detail', 'Details', { shown_when: { field: 'kind', values: ['part'] } }),
  ],
};

function FormHarness({ showErrors = false }: { showErrors?: boolean }) {
  const fields = descriptor.create!;
  const model = useFactFieldsModel(descriptor, fields, { occupation: '', country: '', kind: '', hours: '', detail: '' });
  return (
    <>
      <FactFieldsForm
        descriptor={descriptor}
        fields={fields}
        values={model.values}
        onChange={model.handleChange}
        validation={model.validation}
        showErrors={showErrors}
        onDateValidity={model.setDateValidity}
        used={new Set(['kind'])}
      />
      <output aria-label="values">{JSON.stringify(model.values)}</output>
    </>
  );
}

describe('FactFieldsForm', () => {
  test('optional fields are folded; a short list is a choice group; required shows only after a save attempt', async () => {
    const user = userEvent.setup();
    const { rerender } = render(<FormHarness />);
    expect(screen.getByLabelText(/Occupation/)).toBeInTheDocument();
    expect(screen.queryByLabelText('Hours')).toBeNull();
    expect(screen.queryByText('Required.')).toBeNull();
    await user.click(screen.getByRole('button', { name: 'More details (2)' }));
    expect(screen.getByLabelText('Hours')).toBeInTheDocument();

    const kind = screen.getByRole('radiogroup', { name: 'Kind' });
    await user.click(within(kind).getByRole('radio', { name: 'Full time' }));
    await user.keyboard('{ArrowRight}');
    expect(within(kind).getByRole('radio', { name: 'Part time' })).toHaveAttribute('aria-checked', 'true');
    expect(screen.getByLabelText('Details')).toBeInTheDocument();

    rerender(<FormHarness showErrors />);
    expect(screen.getByText('Required.')).toBeInTheDocument();
  });

  test('a long list is searchable and filters its options', async () => {
    const user = userEvent.setup();
    render(<FormHarness />);
    await user.click(screen.getByRole('button', { name: 'More details (2)' }));
    await user.click(screen.getByRole('combobox', { name: 'Country' }));
    const search = await screen.findByRole('searchbox');
    await user.type(search, 'mex');
    const options = screen.getAllByRole('option');
    expect(options.map((o) => o.textContent)).toEqual(['Mexico']);
    await user.click(options[0]!);
    expect(screen.getByLabelText('values')).toHaveTextContent('"country":"MEX"');
  });
});

describe('MarkRemainingNo', () => {
  function Harness() {
    const [answers, setAnswers] = useState<Record<string, string>>({ a: 'no' });
    const items: MarkRemainingItem[] = ['a', 'b', 'c', 'd'].map((key) => ({
      key,
      label: `Question ${key}`,
      no: { value: 'no', label: 'No' },
      yes: { value: 'yes', label: 'Yes' },
      value: answers[key] ?? '',
      disabled: key === 'd',
      details: <p>details of {key}</p>,
    }));
    return <MarkRemainingNo items={items} onAnswer={(key, value) => setAnswers((a) => ({ ...a, [key]: value }))} />;
  }

  test('answers No to every open, enabled item, then hides itself; a yes shows its details', async () => {
    const user = userEvent.setup();
    render(<Harness />);
    await user.click(within(screen.getByRole('radiogroup', { name: 'Question b' })).getByRole('radio', { name: 'Yes' }));
    expect(screen.getByText('details of b')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Mark remaining as No (1)' }));
    expect(within(screen.getByRole('radiogroup', { name: 'Question c' })).getByRole('radio', { name: 'No' })).toHaveAttribute(
      'aria-checked',
      'true',
    );
    expect(within(screen.getByRole('radiogroup', { name: 'Question d' })).getByRole('radio', { name: 'No' })).toHaveAttribute(
      'aria-checked',
      'false',
    );
    expect(screen.queryByRole('button', { name: /Mark remaining/ })).toBeNull();
  });
});
