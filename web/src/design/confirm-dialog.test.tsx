import './test-polyfills';
import { useState } from 'react';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { ConfirmDialog } from './confirm-dialog';

function Fixture({ onConfirm }: { onConfirm: () => unknown }) {
  const [open, setOpen] = useState(true);
  return (
    <ConfirmDialog
      open={open}
      onOpenChange={setOpen}
      title="Delete the case?"
      items={['Form A', 'Form B']}
      confirmText="Delete"
      cancelText="Keep"
      variant="destructive"
      onConfirm={onConfirm}
    />
  );
}

function deferred() {
  let resolve!: () => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

test('a failing confirmation leaves the dialog open with both buttons enabled again', async () => {
  const user = userEvent.setup();
  const pending = deferred();
  render(<Fixture onConfirm={() => pending.promise} />);
  const confirm = screen.getByRole('button', { name: 'Delete' });
  await user.click(confirm);
  expect(confirm).toBeDisabled();
  expect(screen.getByRole('button', { name: 'Keep' })).toBeDisabled();

  await act(async () => pending.reject(new Error('refused')));
  expect(screen.getByRole('dialog')).toBeInTheDocument();
  expect(confirm).toBeEnabled();
  expect(screen.getByRole('button', { name: 'Keep' })).toBeEnabled();
});

test('Escape and the close button are ignored while the confirmation runs; success closes', async () => {
  const user = userEvent.setup();
  const pending = deferred();
  const onConfirm = vi.fn(() => pending.promise);
  render(<Fixture onConfirm={onConfirm} />);
  await user.click(screen.getByRole('button', { name: 'Delete' }));
  await user.keyboard('{Escape}');
  await user.click(screen.getByRole('button', { name: 'common.close' }));
  expect(screen.getByRole('dialog')).toBeInTheDocument();
  // a second press while busy does not start a second confirmation
  fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
  expect(onConfirm).toHaveBeenCalledTimes(1);

  await act(async () => pending.resolve());
  await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
});

test('the cancel button closes the dialog without confirming', async () => {
  const user = userEvent.setup();
  const onConfirm = vi.fn();
  render(<Fixture onConfirm={onConfirm} />);
  await user.click(screen.getByRole('button', { name: 'Keep' }));
  await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  expect(onConfirm).not.toHaveBeenCalled();
});
