import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Button } from './button';

test('a loading button shows the spinner, is disabled and ignores clicks until loading ends', async () => {
  const onClick = vi.fn();
  const { rerender } = render(
    <Button loading onClick={onClick}>
      Save
    </Button>,
  );
  const button = screen.getByRole('button', { name: 'Save' });
  expect(button).toBeDisabled();
  expect(screen.getByTestId('button-spinner')).toHaveAttribute('aria-hidden', 'true');
  await userEvent.click(button);
  expect(onClick).not.toHaveBeenCalled();

  rerender(
    <Button loading={false} onClick={onClick}>
      Save
    </Button>,
  );
  expect(button).toBeEnabled();
  expect(screen.queryByTestId('button-spinner')).toBeNull();
  await userEvent.click(button);
  expect(onClick).toHaveBeenCalledTimes(1);
});

test('a caller class replaces the conflicting class of the component', () => {
  render(<Button className="px-8">Go</Button>);
  const classes = screen.getByRole('button').className.split(' ');
  expect(classes).toContain('px-8');
  expect(classes).not.toContain('px-4');
});
