import './test-polyfills';
import { useState } from 'react';
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Dialog, DialogContent, DialogTitle } from './dialog';
import { useDiscardGuard } from './discard-guard';

function Editor() {
  const [open, setOpen] = useState(true);
  const [text, setText] = useState('');
  const guard = useDiscardGuard(text !== '', () => setOpen(false));
  return (
    <>
      <Dialog open={open} onOpenChange={guard.onOpenChange}>
        <DialogContent aria-describedby={undefined}>
          <DialogTitle>Edit</DialogTitle>
          <input aria-label="note" value={text} onChange={(event) => setText(event.target.value)} />
        </DialogContent>
      </Dialog>
      {guard.question}
    </>
  );
}

test('closing a clean editor closes it at once', async () => {
  const user = userEvent.setup();
  render(<Editor />);
  await user.keyboard('{Escape}');
  await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
});

test('closing an editor with input asks first; keep editing keeps the input, discard closes', async () => {
  const user = userEvent.setup();
  render(<Editor />);
  await user.type(screen.getByLabelText('note'), 'draft');
  await user.keyboard('{Escape}');
  expect(await screen.findByText('form.discardTitle')).toBeInTheDocument();

  await user.click(screen.getByRole('button', { name: 'form.keepEditing' }));
  await waitFor(() => expect(screen.queryByText('form.discardTitle')).toBeNull());
  expect(screen.getByLabelText('note')).toHaveValue('draft');

  await user.click(screen.getByRole('button', { name: 'common.close' }));
  await user.click(await screen.findByRole('button', { name: 'form.discard' }));
  await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
});
