import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, test, vi } from 'vitest';
import { TovaneError } from '../../core/services/service-requester';
import { renderWithProviders } from '../../testing/render';
import type { FactRowData, FactTypeDescriptor } from '../form-engine/types';
import { FactDeleteQuestion } from './delete-fact-dialog';

const descriptor = { fact_type: 'employment', display_name: { en: 'Employment' }, create: [] } as unknown as FactTypeDescriptor;
const row: FactRowData = { fact_type: 'employment', fact_id: 'f1', revision: 3, fields: { occupation: 'Welder' } };

function ask(mutateAsync: () => Promise<unknown>) {
  const onOpenChange = vi.fn();
  const onDeleted = vi.fn();
  const remove = { mutateAsync: vi.fn(mutateAsync) } as never;
  renderWithProviders(
    <FactDeleteQuestion row={row} descriptor={descriptor} remove={remove} onOpenChange={onOpenChange} onDeleted={onDeleted} />,
    {
      toasts: true,
    },
  );
  return { onOpenChange, onDeleted, remove: remove as { mutateAsync: ReturnType<typeof vi.fn> } };
}

describe('FactDeleteQuestion', () => {
  test('deletes the row at its revision, says so and closes', async () => {
    const { onOpenChange, onDeleted, remove } = ask(async () => null);
    await userEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(onDeleted).toHaveBeenCalled());
    expect(remove.mutateAsync).toHaveBeenCalledWith({ factType: 'employment', factId: 'f1', revision: 3, row });
    expect(await screen.findByText('Deleted')).toBeInTheDocument();
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });

  test('a refused delete is reported and the question stays open', async () => {
    const { onOpenChange, onDeleted } = ask(async () => {
      throw new TovaneError(409, 'revision_conflict', 'changed meanwhile');
    });
    await userEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect(await screen.findByText("Couldn't delete.")).toBeInTheDocument();
    expect(onDeleted).not.toHaveBeenCalled();
    expect(onOpenChange).not.toHaveBeenCalledWith(false);
    expect(screen.getByRole('button', { name: 'Delete' })).toBeInTheDocument();
  });
});
