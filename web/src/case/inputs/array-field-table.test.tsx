import { fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { I18nextProvider } from 'react-i18next';
import { describe, expect, test } from 'vitest';
import { i18nInstance } from '../../i18n/i18n';
import { ArrayFieldTable, newArrayItem, type ArrayItem, type ItemField } from './array-field-table';

const fields: ItemField[] = [
  { name: 'city', label: 'City', type: 'text', required: true },
  { name: 'nights', label: 'Nights', type: 'number' },
  { name: 'booked', label: 'Booked', type: 'checkbox' },
];

function Harness({ start, min, max }: { start: ArrayItem[]; min?: number; max?: number }) {
  const [items, setItems] = useState(start);
  return (
    <I18nextProvider i18n={i18nInstance}>
      <ArrayFieldTable fields={fields} fieldArrayName="stays" items={items} onChange={setItems} minItems={min} maxItems={max} />
      <output data-testid="items">{JSON.stringify(items)}</output>
    </I18nextProvider>
  );
}
const items = () => JSON.parse(screen.getByTestId('items').textContent!) as ArrayItem[];

describe('ArrayFieldTable', () => {
  test('new rows take the defaults by type', () => {
    expect(newArrayItem([...fields, { name: 'note', label: 'Note', type: 'text', default_value: 'n/a' }])).toEqual({
      city: '',
      nights: null,
      booked: false,
      note: 'n/a',
    });
  });

  test('with min 1 and one row, deleting it is refused and the row stays', async () => {
    render(<Harness start={[{ city: 'Lyon', nights: 2, booked: true }]} min={1} />);
    expect(screen.getByRole('button', { name: 'Delete row' })).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: 'Delete row' }));
    expect(items()).toHaveLength(1);
    await userEvent.click(screen.getByRole('checkbox', { name: '1' }));
    await userEvent.click(screen.getByRole('button', { name: 'Delete Selected (1)' }));
    expect(screen.getByRole('alert')).toHaveTextContent('Cannot delete. Minimum 1 items required');
    expect(items()).toHaveLength(1);
  });

  test('adding at the maximum is refused; deleting selected rows keeps the others', async () => {
    render(<Harness start={[{ city: 'A' }, { city: 'B' }, { city: 'C' }]} max={3} />);
    await userEvent.click(screen.getByRole('button', { name: '+ Add row' }));
    expect(screen.getByRole('alert')).toHaveTextContent('Maximum 3 items allowed');
    await userEvent.click(screen.getByRole('checkbox', { name: '1' }));
    await userEvent.click(screen.getByRole('checkbox', { name: '3' }));
    await userEvent.click(screen.getByRole('button', { name: 'Delete Selected (2)' }));
    expect(items().map((i) => i.city)).toEqual(['B']);
  });

  test('the empty state adds the first row', async () => {
    render(<Harness start={[]} />);
    expect(screen.getByText('None yet')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Add' }));
    expect(items()).toEqual([{ city: '', nights: null, booked: false }]);
  });
});
