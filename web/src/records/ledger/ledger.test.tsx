import '../../design/test-polyfills';
import '../../i18n/i18n';
import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { useState, type ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { FactTypeDescriptor } from '../form-engine/types';
import { errorReply, fakeService, jsonReply, ServiceProvider } from '../testing/fake-service';
import { FactLedgerTable, type LedgerColumn, type LedgerRowValues } from './fact-ledger-table';
import { useFactLedgerSave } from './use-fact-ledger-save';

const columns: LedgerColumn[] = [
  {
    key: 'type',
    label: 'Type',
    type: 'select',
    options: [
      { value: 'job', label: 'Job' },
      { value: 'study', label: 'Study' },
    ],
  },
  { key: 'org', label: 'Organization', type: 'text' },
  { key: 'city', label: 'City', type: 'text' },
  { key: 'valid_from', label: 'From', type: 'date' },
];

function Harness({
  onSave,
  initial,
}: {
  onSave: (id: string, values: LedgerRowValues, isNew: boolean) => Promise<{ id: string }>;
  initial: LedgerRowValues[];
}) {
  const [rows, setRows] = useState(initial);
  return (
    <FactLedgerTable
      columns={columns}
      rows={rows}
      onSaveRow={async (id, values, isNew) => {
        const result = await onSave(id, values, isNew);
        return result;
      }}
      onRemoveRow={(index) => setRows((r) => r.filter((_, i) => i !== index))}
    />
  );
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('FactLedgerTable', () => {
  test('two cells typed within 600 ms go in one save', async () => {
    const onSave = vi.fn(async (id: string, _values: LedgerRowValues, _isNew: boolean) => ({ id }));
    render(<Harness onSave={onSave} initial={[{ id: 'f1', type: 'job', org: 'Acme', city: 'Surrey', valid_from: '2020-01-01' }]} />);
    fireEvent.change(screen.getByRole('textbox', { name: 'Organization' }), { target: { value: 'Acme Ltd' } });
    await act(() => vi.advanceTimersByTimeAsync(300));
    fireEvent.change(screen.getByRole('textbox', { name: 'City' }), { target: { value: 'Delta' } });
    await act(() => vi.advanceTimersByTimeAsync(599));
    expect(onSave).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(5));
    expect(onSave).toHaveBeenCalledTimes(1);
    expect(onSave.mock.calls[0]![1]).toMatchObject({ org: 'Acme Ltd', city: 'Delta' });
    expect(onSave.mock.calls[0]![2]).toBe(false);
    expect(screen.getByText('Saved')).toBeInTheDocument();
  });

  test('a new row that comes back as a stored row before its save ends still says "Saved"', async () => {
    function Refetching() {
      const [rows, setRows] = useState<LedgerRowValues[]>([]);
      return (
        <FactLedgerTable
          columns={columns}
          rows={rows}
          onSaveRow={async (_id, values) => {
            // The records refetch lands first: the stored row is in the table when the save ends.
            setRows([{ ...values, id: 'stored-1' }]);
            return { id: 'stored-1' };
          }}
          onRemoveRow={() => undefined}
        />
      );
    }
    render(<Refetching />);
    fireEvent.click(screen.getByRole('button', { name: '+ Add row' }));
    await act(() => vi.advanceTimersByTimeAsync(10));
    fireEvent.change(screen.getByRole('textbox', { name: 'Organization' }), { target: { value: 'UBC' } });
    await act(() => vi.advanceTimersByTimeAsync(700));
    expect(screen.getAllByRole('textbox', { name: 'Organization' })).toHaveLength(1);
    expect(screen.getByText('Saved')).toBeInTheDocument();
  });

  test('a new row with only its kind is not sent; one more cell adds it; a later edit corrects the added fact', async () => {
    const onSave = vi.fn(async (_id: string, _values: LedgerRowValues, isNew: boolean) => ({ id: isNew ? 'new-fact' : 'new-fact' }));
    render(<Harness onSave={onSave} initial={[]} />);
    fireEvent.click(screen.getByRole('button', { name: '+ Add row' }));
    await act(() => vi.advanceTimersByTimeAsync(10));
    fireEvent.change(screen.getByRole('combobox', { name: 'Type' }), { target: { value: 'study' } });
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(onSave).not.toHaveBeenCalled();
    fireEvent.change(screen.getByRole('textbox', { name: 'Organization' }), { target: { value: 'UBC' } });
    await act(() => vi.advanceTimersByTimeAsync(700));
    expect(onSave).toHaveBeenCalledTimes(1);
    expect(onSave.mock.calls[0]![1]).toMatchObject({ type: 'study', org: 'UBC' });
    expect(onSave.mock.calls[0]![2]).toBe(true);
    fireEvent.change(screen.getByRole('textbox', { name: 'City' }), { target: { value: 'Vancouver' } });
    await act(() => vi.advanceTimersByTimeAsync(700));
    expect(onSave).toHaveBeenCalledTimes(2);
    expect(onSave.mock.calls[1]![0]).toBe('new-fact');
    expect(onSave.mock.calls[1]![2]).toBe(false);
  });

  test('Escape in a new untouched row removes it; removing an existing row asks the page', async () => {
    const onSave = vi.fn(async (id: string) => ({ id }));
    render(<Harness onSave={onSave} initial={[{ id: 'f1', type: 'job', org: 'Acme', city: '', valid_from: '' }]} />);
    fireEvent.click(screen.getByRole('button', { name: '+ Add row' }));
    await act(() => vi.advanceTimersByTimeAsync(10));
    const orgs = screen.getAllByRole('textbox', { name: 'Organization' });
    expect(orgs).toHaveLength(2);
    fireEvent.keyDown(orgs[1]!, { key: 'Escape' });
    expect(screen.getAllByRole('textbox', { name: 'Organization' })).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Delete row' }));
    expect(screen.queryAllByRole('textbox', { name: 'Organization' })).toHaveLength(0);
    expect(onSave).not.toHaveBeenCalled();
  });

  test('a failed save shows the error and the message under the row; an invalid date sends nothing', async () => {
    const onSave = vi.fn(async () => {
      throw new Error('Dates out of order');
    });
    render(<Harness onSave={onSave} initial={[{ id: 'f1', type: 'job', org: 'Acme', city: '', valid_from: '' }]} />);
    fireEvent.change(screen.getByRole('textbox', { name: 'City' }), { target: { value: 'Delta' } });
    await act(() => vi.advanceTimersByTimeAsync(700));
    expect(screen.getByText('Error')).toHaveAttribute('title', 'Dates out of order');
    expect(screen.getByRole('alert')).toHaveTextContent("Couldn't save. Dates out of order");
    onSave.mockClear();
    fireEvent.change(screen.getByRole('textbox', { name: 'From' }), { target: { value: '20231340' } });
    await act(() => vi.advanceTimersByTimeAsync(700));
    fireEvent.change(screen.getByRole('textbox', { name: 'City' }), { target: { value: 'Delta 2' } });
    await act(() => vi.advanceTimersByTimeAsync(700));
    expect(onSave).not.toHaveBeenCalled();
    expect(screen.getByText('Error')).toHaveAttribute('title', 'Enter a valid date');
  });
});

describe('useFactLedgerSave', () => {
  const descriptor: FactTypeDescriptor = {
    fact_type: 'employment',
    create: [
      { key: 'employer_id', refers_to: 'employer' },
      { key: 'occupation', required: true, display_name: { en: 'Occupation' } },
      { key: 'noc', pattern: '^\\d{5}$', pattern_note: { en: 'Five digits.' } },
      { key: 'valid_from', type: 'date' },
      { key: 'valid_to', type: 'date' },
    ],
    date_order: [{ start: 'valid_from', end: 'valid_to' }],
  };

  function setup(reply: (path: string, method: string) => Response) {
    const service = fakeService((s) => reply(s.path, s.method));
    const wrapper = ({ children }: { children: ReactNode }) => <ServiceProvider client={service.client}>{children}</ServiceProvider>;
    const onOpenConflict = vi.fn();
    const hook = renderHook(() => useFactLedgerSave({ entity: { kind: 'person', id: 'p1' }, onOpenConflict }), { wrapper });
    return { ...service, save: hook.result, onOpenConflict };
  }

  test.each([
    ['required', { noc: '12345' }, 'Required.'],
    ['pattern', { occupation: 'Cook', noc: '12' }, 'Five digits.'],
    ['date order', { occupation: 'Cook', valid_from: '2024-02-01', valid_to: '2024-01-01' }, 'Dates out of order'],
    ['invalid date', { occupation: 'Cook', valid_from: '2024-02-30' }, 'Enter a valid date'],
  ])('refuses a %s issue with its own message and sends nothing', async (_name, values, message) => {
    const { save, sent } = setup(() => jsonReply({}));
    await expect(save.current({ rowId: 'r', isNew: true, descriptor, editedValues: values as Record<string, string> })).rejects.toThrow(
      message,
    );
    expect(sent).toHaveLength(0);
  });

  test('an added row is corrected on the next save, at its revision; a conflict opens the sheet with the merge', async () => {
    let revision = 1;
    const { save, sent, onOpenConflict } = setup((_path, method) => {
      if (method === 'POST') return jsonReply({ fact_id: 'f9', revision: 1 });
      if (method === 'PUT') return revision++ === 1 ? jsonReply({ revision: 2 }) : errorReply(409, 'stale_revision', 'stale');
      return jsonReply({ fact_rows: [{ fact_type: 'employment', fact_id: 'f9', revision: 5, fields: { occupation: 'Baker' } }] });
    });
    await expect(save.current({ rowId: 'r', isNew: true, descriptor, editedValues: { occupation: 'Cook' } })).resolves.toEqual({
      id: 'f9',
    });
    await expect(save.current({ rowId: 'r', isNew: false, descriptor, editedValues: { occupation: 'Chef' } })).resolves.toEqual({
      id: 'f9',
    });
    expect(sent.map((s) => s.method)).toEqual(['POST', 'PUT']);
    expect(sent[1]!.body).toMatchObject({ occupation: 'Chef', expected_revision: 1 });
    await expect(save.current({ rowId: 'r', isNew: false, descriptor, editedValues: { occupation: 'Sous-chef' } })).rejects.toThrow();
    expect(sent[2]!.body).toMatchObject({ expected_revision: 2 });
    expect(onOpenConflict).toHaveBeenCalledTimes(1);
    expect(onOpenConflict.mock.calls[0]![1]).toMatchObject({ revision: 5 });
    expect(onOpenConflict.mock.calls[0]![2]).toMatchObject({ occupation: 'Sous-chef' });
  });
});
