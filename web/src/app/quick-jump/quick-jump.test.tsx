import '../../design/test-polyfills';
import '../../i18n/i18n';
import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { useLocation } from 'react-router';
import { createTovaneClient } from '../../core/services/tovane-client';
import { renderWithProviders } from '../../testing/render';
import { QuickJumpDialog } from './quick-jump-dialog';
import { caseRow, isQuickJumpShortcut, movedIndex } from './quick-jump.utils';

type Json = Record<string, unknown>;

interface Seed {
  applications?: Json[];
  templates?: Json[];
  persons?: Json[];
  employers?: Json[];
  /** Paths (without query) answered with a server error. */
  failing?: string[];
}

const templates = [
  { template_id: 'tpl-wp', display_name: { en: 'Work permit', zh: '工作许可' } },
  { template_id: 'tpl-pr', display_name: { zh: '永久居民' } },
];

function fakeTovane(seed: Seed) {
  const sent: string[] = [];
  const client = createTovaneClient({
    request: async (path) => {
      sent.push(path);
      const url = new URL('http://x' + path);
      if (seed.failing?.includes(url.pathname)) return new Response(JSON.stringify({ code: 'http_500' }), { status: 500 });
      const q = url.searchParams.get('q') ?? '';
      const body: Record<string, unknown> = {
        '/v0/applications': { applications: seed.applications ?? [] },
        '/v0/templates': { templates: seed.templates ?? templates },
        // The service's own search is not what is tested here: it answers by plain prefix.
        '/v0/persons': {
          persons: (seed.persons ?? []).filter((p) =>
            String(p.name_text ?? '')
              .toLowerCase()
              .startsWith(q),
          ),
        },
        '/v0/employers': {
          employers: (seed.employers ?? []).filter((e) =>
            String(e.legal_name ?? '')
              .toLowerCase()
              .startsWith(q),
          ),
        },
      };
      const reply = body[url.pathname];
      return reply ? new Response(JSON.stringify(reply), { status: 200 }) : new Response('{}', { status: 404 });
    },
  });
  return { client, sent };
}

function Landed() {
  const location = useLocation();
  return <p data-testid="landed">{location.pathname}</p>;
}

function Host() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button onClick={() => setOpen(true)}>Search</button>
      <QuickJumpDialog open={open} onOpenChange={setOpen} />
      <Landed />
    </>
  );
}

function mount(seed: Seed, extra?: React.ReactNode) {
  const { client, sent } = fakeTovane(seed);
  renderWithProviders(
    <>
      <Host />
      {extra}
    </>,
    { tovane: client },
  );
  return { sent, user: userEvent.setup() };
}

const box = () => screen.getByRole('combobox', { name: 'Quick jump' });
const group = (name: string) => screen.getByRole('group', { name });
const optionTexts = (name: string) =>
  within(group(name))
    .getAllByRole('option')
    .map((o) => o.textContent);
const labels = (name: string) =>
  within(group(name))
    .getAllByRole('option')
    .map((o) => o.querySelector('span')?.textContent);
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 300)));

async function openWithShortcut(user: ReturnType<typeof userEvent.setup>) {
  await user.keyboard('{Control>}k{/Control}');
  return screen.findByRole('dialog', { name: 'Quick jump' });
}

const many = <T,>(n: number, make: (i: number) => T): T[] => Array.from({ length: n }, (_, i) => make(i + 1));

describe('rows', () => {
  test.each([
    [
      'named case',
      { id: 'a1', name: 'Smith', template_id: 'tpl-wp', people: ['Ann Smith', 'Bo Smith'] },
      'Smith',
      'Ann Smith, Bo Smith · Work permit',
    ],
    ['unnamed case', { id: 'a1', name: null, template_id: 'tpl-wp', people: ['Ann'] }, 'Work permit', 'Ann · Work permit'],
    ['unnamed case, no people', { id: 'a1', template_id: 'tpl-wp' }, 'Work permit', 'Work permit'],
    ['template without English name', { id: 'a1', template_id: 'tpl-pr', people: [] }, '(unnamed)', '(unnamed)'],
    ['unknown template', { id: 'a1', template_id: 'tpl-gone', people: ['Ann'] }, 'tpl-gone', 'Ann'],
  ])('%s', (_name, app, label, detail) => {
    expect(caseRow(app, templates, '(unnamed)')).toMatchObject({ label, detail });
  });

  test('ids are percent-encoded in routes', () => {
    expect(caseRow({ id: 'a/../b?x#y', template_id: 'tpl-wp' }, templates, '').to).toBe('/applications/a%2F..%2Fb%3Fx%23y');
  });

  test.each([
    [0, 1, 3, 1],
    [2, 1, 3, 0],
    [0, -1, 3, 2],
    [1, -1, 3, 0],
    [0, 1, 0, 0],
    [0, -1, 0, 0],
  ] as const)('from %i by %i over %i rows goes to %i', (index, step, count, next) => {
    expect(movedIndex(index, step, count)).toBe(next);
  });

  test.each([
    ['Ctrl+K', { key: 'k', ctrlKey: true }, true],
    ['Cmd+K', { key: 'k', metaKey: true }, true],
    ['Ctrl+K with caps lock', { key: 'K', ctrlKey: true }, true],
    ['Ctrl+Cmd+K', { key: 'k', ctrlKey: true, metaKey: true }, false],
    ['Shift+Ctrl+K', { key: 'K', ctrlKey: true, shiftKey: true }, false],
    ['Alt+Ctrl+K', { key: 'k', ctrlKey: true, altKey: true }, false],
    ['K alone', { key: 'k' }, false],
    ['Ctrl+J', { key: 'j', ctrlKey: true }, false],
  ])('%s', (_name, keys, matched) => {
    expect(isQuickJumpShortcut({ altKey: false, shiftKey: false, ctrlKey: false, metaKey: false, ...keys })).toBe(matched);
  });
});

describe('the dialog', () => {
  test('an empty box shows the first six of each kind, grouped in order', async () => {
    const { user, sent } = mount({
      applications: many(8, (i) => ({ id: `a${i}`, name: `Case ${i}`, template_id: 'tpl-wp' })),
      persons: many(8, (i) => ({ person_id: `p${i}`, name_text: `Person ${i}`, date_of_birth: '1990-01-02' })),
      employers: many(8, (i) => ({ employer_id: `e${i}`, legal_name: i % 2 ? `Employer ${i}` : '', operating_name: `Shop ${i}` })),
    });
    await openWithShortcut(user);
    await waitFor(() => expect(screen.getAllByRole('option')).toHaveLength(18));
    expect(labels('Cases')).toEqual(many(6, (i) => `Case ${i}`));
    expect(optionTexts('People')[0]).toBe('Person 1born 1990-01-02');
    expect(optionTexts('Employers').slice(0, 2)).toEqual(['Employer 1', 'Shop 2']);
    expect(screen.getAllByRole('option').map((o) => o.id)).toEqual(many(18, (i) => `quick-jump-${i - 1}`));
    expect(sent).toContain('/v0/persons?limit=50');
    expect(screen.queryByText('Nothing matches.')).toBeNull();
  });

  test('cases match without accents and in any word order; people and employers are the service search', async () => {
    const { user, sent } = mount({
      applications: [
        { id: 'a1', name: 'José Núñez', template_id: 'tpl-wp' },
        { id: 'a2', name: null, template_id: 'tpl-wp', people: ['Mary O’Brien'] },
        { id: 'a3', name: 'Other', template_id: 'tpl-wp' },
      ],
      persons: [{ person_id: 'p1', name_text: 'jose cruz' }],
    });
    await openWithShortcut(user);
    for (const [query, cases] of [
      ['jose', ['José Núñez']],
      ['nunez jose', ['José Núñez']],
      ["o'brien", ['Work permit']],
      ['o`brien', ['Work permit']],
      ['work permit', ['José Núñez', 'Work permit', 'Other']],
    ] as const) {
      await user.clear(box());
      await user.type(box(), query);
      await settle();
      await waitFor(() => expect(screen.queryByTestId('quick-jump-searching')).toBeNull());
      expect(labels('Cases')).toEqual(cases);
    }
    expect(sent).toContain('/v0/persons?q=jose&limit=50');
  });

  test('nothing found, and a box of blanks behaves like an empty one', async () => {
    const { user } = mount({ applications: [{ id: 'a1', name: 'Smith', template_id: 'tpl-wp' }] });
    await openWithShortcut(user);
    await user.type(box(), 'zzz');
    await settle();
    expect(await screen.findByText('Nothing matches.')).toBeInTheDocument();
    await user.clear(box());
    await user.type(box(), '   ');
    await settle();
    await waitFor(() => expect(optionTexts('Cases')).toEqual(['SmithWork permit']));
    expect(screen.queryByText('Nothing matches.')).toBeNull();
  });

  test('with nothing on file the box invites typing', async () => {
    const { user } = mount({});
    await openWithShortcut(user);
    expect(await screen.findByText('Type a name to find a case, person or employer.')).toBeInTheDocument();
  });

  test('a failing source gives no rows and does not hold the searching line', async () => {
    const { user } = mount({
      applications: [{ id: 'a1', name: 'Smith', template_id: 'tpl-wp' }],
      employers: [{ employer_id: 'e1', legal_name: 'Acme' }],
      failing: ['/v0/persons'],
    });
    await openWithShortcut(user);
    await waitFor(() => expect(screen.queryByTestId('quick-jump-searching')).toBeNull());
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['SmithWork permit', 'Acme']);
    expect(screen.queryByRole('group', { name: 'People' })).toBeNull();
  });

  test('arrows wrap, the mouse moves the active row, Enter waits for the query to settle', async () => {
    const { user } = mount({
      applications: many(3, (i) => ({ id: `a/${i}`, name: `Case ${i}`, template_id: 'tpl-wp' })),
    });
    await openWithShortcut(user);
    await waitFor(() => expect(screen.getAllByRole('option')).toHaveLength(3));
    const activeId = () => box().getAttribute('aria-activedescendant');
    expect(activeId()).toBe('quick-jump-0');
    await user.keyboard('{ArrowUp}');
    expect(activeId()).toBe('quick-jump-2');
    expect(screen.getAllByRole('option')[2]).toHaveAttribute('aria-selected', 'true');
    await user.keyboard('{ArrowDown}');
    expect(activeId()).toBe('quick-jump-0');
    await user.hover(screen.getAllByRole('option')[1]!);
    expect(activeId()).toBe('quick-jump-1');

    // A new query sends the active row back to the first one; Enter before it settles does nothing.
    await user.type(box(), 'case');
    await user.keyboard('{Enter}');
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(screen.getByTestId('landed')).toHaveTextContent(/^\/$/);
    await settle();
    expect(activeId()).toBe('quick-jump-0');
    await user.keyboard('{ArrowDown}{Enter}');
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.getByTestId('landed')).toHaveTextContent('/applications/a%2F2');

    // Opening again starts afresh.
    await openWithShortcut(user);
    expect(box()).toHaveValue('');
    expect(box()).toHaveFocus();
  });

  test('text that only gains blanks, or comes back to the searched text, is not searched again', async () => {
    const { user, sent } = mount({
      applications: many(3, (i) => ({ id: `a${i}`, name: `Case ${i}`, template_id: 'tpl-wp' })),
    });
    await openWithShortcut(user);
    await user.type(box(), 'case');
    await settle();
    await waitFor(() => expect(screen.queryByTestId('quick-jump-searching')).toBeNull());
    const searches = sent.filter((path) => path.includes('q=case')).length;
    for (const keys of [' ', '  ', '{Backspace}{Backspace}{Backspace}', 'x{Backspace}', '{Backspace}e']) {
      await user.type(box(), keys);
      // Settled at once: no indicator, and Enter needs no wait.
      expect(screen.queryByTestId('quick-jump-searching')).toBeNull();
    }
    expect(box()).toHaveValue('case');
    await user.keyboard('{ArrowDown}{Enter}');
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.getByTestId('landed')).toHaveTextContent('/applications/a2');
    expect(sent.filter((path) => path.includes('q=case'))).toHaveLength(searches);
  });

  test('a click opens a row', async () => {
    const { user } = mount({ persons: [{ person_id: 'p 1', given_name: 'Ann', family_name: 'Lee' }] });
    await user.click(screen.getByRole('button', { name: 'Search' }));
    await user.click(await screen.findByRole('option', { name: /Ann Lee/ }));
    expect(screen.getByTestId('landed')).toHaveTextContent('/persons/p%201');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  test('the shortcut toggles the quick jump but does not open it over another dialog', async () => {
    const { user } = mount({}, <OtherDialog />);
    await openWithShortcut(user);
    await user.keyboard('{Control>}k{/Control}');
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    await user.keyboard('{Meta>}k{/Meta}');
    expect(await screen.findByRole('dialog', { name: 'Quick jump' })).toBeInTheDocument();
    await user.keyboard('{Escape}');
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());

    await user.click(screen.getByRole('button', { name: 'Show other' }));
    const event = new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true, cancelable: true });
    act(() => void window.dispatchEvent(event));
    expect(event.defaultPrevented).toBe(false);
    expect(screen.getAllByRole('alertdialog')).toHaveLength(1);
    expect(screen.queryByRole('dialog', { name: 'Quick jump' })).toBeNull();
  });
});

function OtherDialog() {
  const [shown, setShown] = useState(false);
  return (
    <>
      <button onClick={() => setShown(true)}>Show other</button>
      {shown && <div role="alertdialog" aria-label="Delete?" />}
    </>
  );
}
