import { fireEvent, render, screen } from '@testing-library/react';
import { submitDialogFormOnEnter } from './submit-on-enter';

function Fixture({ inDialog, onSubmit }: { inDialog: boolean; onSubmit: () => void }) {
  const form = (
    <form
      onSubmit={(event) => {
        event.preventDefault();
        onSubmit();
      }}
    >
      <input aria-label="name" onKeyDown={(event) => submitDialogFormOnEnter(event)} />
    </form>
  );
  return inDialog ? <div role="dialog">{form}</div> : form;
}

test.each([
  { name: 'Enter in a dialog form', inDialog: true, init: { key: 'Enter' }, submits: 1 },
  { name: 'Enter while composing', inDialog: true, init: { key: 'Enter', isComposing: true }, submits: 0 },
  { name: 'Enter with the input-method key code', inDialog: true, init: { key: 'Enter', keyCode: 229 }, submits: 0 },
  { name: 'another key', inDialog: true, init: { key: 'a' }, submits: 0 },
  { name: 'Enter outside a dialog', inDialog: false, init: { key: 'Enter' }, submits: 0 },
])('$name submits $submits time(s)', ({ inDialog, init, submits }) => {
  const onSubmit = vi.fn();
  render(<Fixture inDialog={inDialog} onSubmit={onSubmit} />);
  fireEvent.keyDown(screen.getByLabelText('name'), init);
  expect(onSubmit).toHaveBeenCalledTimes(submits);
});

test('an event already handled is left alone and reports false', () => {
  render(
    <div role="dialog">
      <form onSubmit={() => expect.unreachable()}>
        <input aria-label="name" />
      </form>
    </div>,
  );
  const input = screen.getByLabelText('name');
  const event = new KeyboardEvent('keydown', { key: 'Enter', cancelable: true });
  Object.defineProperty(event, 'target', { value: input });
  event.preventDefault();
  expect(submitDialogFormOnEnter(event)).toBe(false);
});

test('a form whose validation fails is not submitted', () => {
  const onSubmit = vi.fn();
  render(
    <div role="dialog">
      <form onSubmit={onSubmit}>
        <input aria-label="name" required onKeyDown={(event) => submitDialogFormOnEnter(event)} />
      </form>
    </div>,
  );
  fireEvent.keyDown(screen.getByLabelText('name'), { key: 'Enter' });
  expect(onSubmit).not.toHaveBeenCalled();
});
