import './test-polyfills';
import { useState } from 'react';
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Dialog, DialogContent, DialogTitle } from './dialog';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from './dropdown-menu';

function MenuThatOpensADialog() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button>elsewhere</button>
      <DropdownMenu>
        <DropdownMenuTrigger>Actions</DropdownMenuTrigger>
        <DropdownMenuContent>
          <DropdownMenuItem onSelect={() => setOpen(true)}>Rename</DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
      <Dialog open={open} onOpenChange={setOpen}>
        <DialogContent aria-describedby={undefined}>
          <DialogTitle>Rename</DialogTitle>
          <input aria-label="new name" />
        </DialogContent>
      </Dialog>
    </>
  );
}

test('closing a dialog opened from a menu item gives the focus back to the menu trigger', async () => {
  const user = userEvent.setup();
  render(<MenuThatOpensADialog />);
  const trigger = screen.getByRole('button', { name: 'Actions' });
  await user.click(trigger);
  await user.click(await screen.findByRole('menuitem', { name: 'Rename' }));
  await screen.findByRole('dialog');
  expect(screen.queryByRole('menuitem')).toBeNull();

  await user.keyboard('{Escape}');
  await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  expect(trigger).toHaveFocus();
});

test('a close handler that prevents the default keeps the focus where it put it', async () => {
  const user = userEvent.setup();
  function Fixture() {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button onClick={() => setOpen(true)}>open</button>
        <button>other</button>
        <Dialog open={open} onOpenChange={setOpen}>
          <DialogContent
            aria-describedby={undefined}
            onCloseAutoFocus={(event) => {
              event.preventDefault();
              screen.getByRole('button', { name: 'other' }).focus();
            }}
          >
            <DialogTitle>Title</DialogTitle>
          </DialogContent>
        </Dialog>
      </>
    );
  }
  render(<Fixture />);
  await user.click(screen.getByRole('button', { name: 'open' }));
  await screen.findByRole('dialog');
  await user.keyboard('{Escape}');
  await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  expect(screen.getByRole('button', { name: 'other' })).toHaveFocus();
});
