import './test-polyfills';
import { useState } from 'react';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Dialog, DialogContent, DialogTitle } from './dialog';
import { SearchableSelect, type SearchableSelectProps } from './searchable-select';

const many = Array.from({ length: 600 }, (_, i) => ({ value: `v${i}`, label: `Option ${i}` }));

function Controlled(props: Omit<SearchableSelectProps, 'value' | 'onValueChange'> & { initial?: string; spy?: (v: string) => void }) {
  const { initial = '', spy, ...rest } = props;
  const [value, setValue] = useState(initial);
  return (
    <SearchableSelect
      ariaLabel="Province"
      {...rest}
      value={value}
      onValueChange={(next) => {
        spy?.(next);
        setValue(next);
      }}
    />
  );
}

// Keys follow each other without a timer in between: a keystroke waits for what the last one drew,
// never for a clock that a loaded machine stretches.
const setup = () => userEvent.setup({ delay: null });

const trigger = () => screen.getByRole('combobox', { name: 'Province' });
const shownOptions = () => within(screen.getByRole('listbox')).queryAllByRole('option');

test.each([
  { count: 8, searchable: undefined, box: false },
  { count: 9, searchable: undefined, box: true },
  { count: 8, searchable: true, box: true },
])('$count options with searchable=$searchable: search box $box', async ({ count, searchable, box }) => {
  const user = setup();
  render(<Controlled options={many.slice(0, count)} searchable={searchable} />);
  await user.click(trigger());
  await screen.findByRole('listbox');
  expect(screen.queryByRole('searchbox') !== null).toBe(box);
  if (box) expect(screen.getByRole('searchbox')).toHaveFocus();
});

test('600 options show 250 with the more-results line, and search finds the rest', async () => {
  const user = setup();
  const spy = vi.fn();
  render(<Controlled options={many} spy={spy} />);
  await user.click(trigger());
  expect(shownOptions()).toHaveLength(250);
  expect(screen.getByRole('status')).toHaveTextContent('ui.batch3.searchableSelect.moreResults');

  // One short query redraws the list once per key: three keys, not ten, over 600 options.
  await user.type(screen.getByRole('searchbox'), '599');
  expect(shownOptions().map((o) => o.textContent)).toEqual(['Option 599']);
  expect(screen.queryByRole('status')).toBeNull();
  await user.click(screen.getByRole('option', { name: 'Option 599' }));
  expect(spy).toHaveBeenCalledWith('v599');
  await waitFor(() => expect(screen.queryByRole('listbox')).toBeNull());
  expect(trigger()).toHaveTextContent('Option 599');
  expect(trigger()).toHaveFocus();
});

test('Enter in the search box chooses the first enabled match, even beyond the shown ones', async () => {
  const user = setup();
  const spy = vi.fn();
  const options = many.map((o, i) => (i < 300 ? { ...o, disabled: true } : o));
  render(<Controlled options={options} spy={spy} />);
  await user.click(trigger());
  await user.click(screen.getByRole('searchbox'));
  await user.paste('option');
  await user.keyboard('{Enter}');
  expect(spy).toHaveBeenCalledWith('v300');
  await waitFor(() => expect(screen.queryByRole('listbox')).toBeNull());
});

test('a chosen option beyond the shown ones is the first, unheaded entry while the query is empty', async () => {
  const user = setup();
  const grouped = many.map((o) => ({ ...o, group: 'All' }));
  render(<Controlled options={grouped} initial="v399" />);
  await user.click(trigger());
  const options = shownOptions();
  expect(options).toHaveLength(251);
  expect(options[0]).toHaveTextContent('Option 399');
  expect(options[0]).toHaveAttribute('aria-selected', 'true');
  const [pinnedGroup, firstGroup] = within(screen.getByRole('listbox')).getAllByRole('group');
  expect(pinnedGroup).not.toHaveAccessibleName();
  expect(firstGroup).toHaveAccessibleName('All');

  await user.type(screen.getByRole('searchbox'), '5');
  expect(shownOptions().some((o) => o.textContent === 'Option 399')).toBe(false);
});

test('placeholder values are not shown and an option without a label shows its value', async () => {
  const user = setup();
  render(<Controlled options={[{ value: '-' }, { value: '\u2014' }, { value: '  ' }, { value: 'BC' }]} />);
  await user.click(trigger());
  expect(shownOptions().map((o) => o.textContent)).toEqual(['BC']);
});

test('a chosen value missing from the options shows raw in the trigger', () => {
  render(<Controlled options={many.slice(0, 3)} initial="legacy-code" />);
  expect(trigger()).toHaveTextContent('legacy-code');
  expect(trigger()).toHaveAttribute('title', 'legacy-code');
});

test('the clear button empties the value without opening the list', async () => {
  const user = setup();
  const spy = vi.fn();
  render(<Controlled options={many.slice(0, 3)} initial="v1" spy={spy} placeholder="Choose one" />);
  expect(trigger()).toHaveTextContent('Option 1');
  await user.click(screen.getByRole('button', { name: 'ui.batch3.searchableSelect.clearSelection' }));
  expect(spy).toHaveBeenCalledWith('');
  expect(trigger()).toHaveTextContent('Choose one');
  expect(screen.queryByRole('listbox')).toBeNull();
  expect(screen.queryByRole('button', { name: 'ui.batch3.searchableSelect.clearSelection' })).toBeNull();
});

test('keys in the open list: arrows move, printable keys and Backspace edit the query, Escape closes', async () => {
  const user = setup();
  render(<Controlled options={many.slice(0, 20)} />);
  await user.click(trigger());
  await user.keyboard('{ArrowDown}');
  expect(screen.getByRole('option', { name: 'Option 0' })).toHaveFocus();
  await user.keyboard('{ArrowDown}');
  expect(screen.getByRole('option', { name: 'Option 1' })).toHaveFocus();

  await user.keyboard('1');
  const search = screen.getByRole('searchbox');
  expect(search).toHaveFocus();
  expect(search).toHaveValue('1');
  await user.keyboard('{ArrowDown}9');
  expect(search).toHaveValue('19');
  await user.keyboard('{ArrowDown}{Backspace}');
  expect(search).toHaveValue('1');
  await user.keyboard('{ArrowDown}{Delete}');
  expect(search).toHaveValue('');

  await user.keyboard('{Escape}');
  await waitFor(() => expect(screen.queryByRole('listbox')).toBeNull());
  expect(trigger()).toHaveFocus();
  // the query is cleared when the list closes
  await user.click(trigger());
  expect(screen.getByRole('searchbox')).toHaveValue('');
});

test('external search: called with every query and once with the empty query at first show; no filtering', async () => {
  const user = setup();
  const onSearchChange = vi.fn();
  render(<Controlled options={many.slice(0, 3)} onSearchChange={onSearchChange} />);
  expect(onSearchChange).toHaveBeenLastCalledWith('');
  await user.click(trigger());
  await user.type(screen.getByRole('searchbox'), 'zz');
  expect(onSearchChange).toHaveBeenLastCalledWith('zz');
  expect(shownOptions()).toHaveLength(3);
});

test('no match shows the empty message', async () => {
  const user = setup();
  render(<Controlled options={many.slice(0, 10)} emptyMessage="Nothing" />);
  await user.click(trigger());
  await user.type(screen.getByRole('searchbox'), 'zzz');
  expect(within(screen.getByRole('listbox')).getByText('Nothing')).toBeInTheDocument();
});

test('Enter on the closed trigger with a value submits the dialog form and keeps the list closed', () => {
  const onSubmit = vi.fn((event: { preventDefault: () => void }) => event.preventDefault());
  render(
    <div role="dialog">
      <form onSubmit={onSubmit}>
        <Controlled options={many.slice(0, 3)} initial="v1" name="province" />
      </form>
    </div>,
  );
  fireEvent.keyDown(trigger(), { key: 'Enter' });
  expect(onSubmit).toHaveBeenCalledTimes(1);
  expect(screen.queryByRole('listbox')).toBeNull();
  expect(trigger()).toHaveAttribute('data-field-name', 'province');
});

test('create-new shows below the select and a disabled select disables it', async () => {
  const user = setup();
  const onCreateNew = vi.fn();
  const { rerender } = render(<SearchableSelect ariaLabel="Employer" options={[]} onCreateNew={onCreateNew} />);
  await user.click(screen.getByRole('button', { name: 'Create New...' }));
  expect(onCreateNew).toHaveBeenCalledTimes(1);
  rerender(<SearchableSelect ariaLabel="Employer" options={[]} onCreateNew={onCreateNew} disabled />);
  expect(screen.getByRole('button', { name: 'Create New...' })).toBeDisabled();
  expect(screen.getByRole('combobox', { name: 'Employer' })).toBeDisabled();
});

test('inside a dialog, Escape in the list closes only the list', async () => {
  const user = setup();
  render(
    <Dialog open>
      <DialogContent aria-describedby={undefined}>
        <DialogTitle>Edit</DialogTitle>
        <Controlled options={many.slice(0, 20)} />
      </DialogContent>
    </Dialog>,
  );
  await user.click(trigger());
  await user.type(screen.getByRole('searchbox'), 'opt');
  await user.keyboard('{Escape}');
  await waitFor(() => expect(screen.queryByRole('listbox')).toBeNull());
  expect(screen.getByRole('dialog')).toBeInTheDocument();
  expect(trigger()).toHaveFocus();
});
