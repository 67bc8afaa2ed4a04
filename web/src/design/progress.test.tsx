import { render, screen } from '@testing-library/react';
import { Progress } from './progress';

test.each([
  ['partway', 3, 12, '3', '25%'],
  ['past the end held at the end', 15, 12, '12', '100%'],
  ['below zero held at zero', -2, 12, '0', '0%'],
  ['a total of none counts as one', 0, 0, '0', '0%'],
])('%s', (_name, value, max, now, width) => {
  render(<Progress value={value} max={max} aria-label="Importing" />);
  const bar = screen.getByRole('progressbar', { name: 'Importing' });
  expect(bar).toHaveAttribute('aria-valuenow', now);
  expect((bar.firstElementChild as HTMLElement).style.width).toBe(width);
});
