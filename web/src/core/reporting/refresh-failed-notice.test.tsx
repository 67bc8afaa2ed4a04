import '../../i18n/i18n';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { RefreshFailedNotice, type RefreshRead } from './refresh-failed-notice';

const read = (overrides: Partial<RefreshRead>): RefreshRead => ({
  error: new Error('network request failed'),
  isError: true,
  data: { rows: [] },
  isFetching: false,
  refetch: vi.fn(),
  ...overrides,
});

test.each([
  { name: 'failed without earlier data', state: { data: undefined }, shown: false },
  { name: 'not failed', state: { isError: false, error: null }, shown: false },
  { name: 'failed with earlier data', state: {}, shown: true },
])('$name: notice shown $shown', ({ state, shown }) => {
  render(<RefreshFailedNotice read={read(state)} />);
  expect(screen.queryByText(/Could not refresh; showing what was read before\./) !== null).toBe(shown);
});

test('Try again asks the query to fetch and shows the spinner while it fetches', async () => {
  const state = read({});
  const { rerender } = render(<RefreshFailedNotice read={state} />);
  await userEvent.click(screen.getByRole('button', { name: 'Try again' }));
  expect(state.refetch).toHaveBeenCalledTimes(1);
  rerender(<RefreshFailedNotice read={{ ...state, isFetching: true }} />);
  expect(screen.getByRole('button', { name: 'Try again' })).toBeDisabled();
  expect(screen.getByTestId('button-spinner')).toBeInTheDocument();
});
