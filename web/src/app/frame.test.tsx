import '../design/test-polyfills';
import '../i18n/i18n';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Link, Outlet } from 'react-router';
import { useState } from 'react';
import { useRegisterPendingSave } from '../core/pending-saves/pending-saves';
import { renderWithProviders } from '../testing/render';
import { isFullWidthRoute } from './app-layout';
import { LeaveGuard } from './guards/guards';
import { SaveStatusPill } from './header/save-status-pill';
import { userDisplayName, userInitials } from './header/user-menu';

test.each([
  ['mary.lee@example.com', 'mary.lee', 'ML'],
  ['jo@example.com', 'jo', 'JO'],
  ['@example.com', 'User', 'US'],
  ['a_b-c@example.com', 'a_b-c', 'AB'],
])('user name and initials of %s', (email, name, initials) => {
  expect(userDisplayName(email)).toBe(name);
  expect(userInitials(userDisplayName(email))).toBe(initials);
});

test.each([
  ['/applications/a1', true],
  ['/applications/a1/', true],
  ['/persons/p1', true],
  ['/applications/new', false],
  ['/applications', false],
  ['/employers/e1', false],
  ['/applications/a1/forms', false],
])('isFullWidthRoute(%s) = %s', (path, full) => expect(isFullWidthRoute(path)).toBe(full));

function Editor({
  dirty,
  saving = false,
  error = null,
  flush,
}: {
  dirty: boolean;
  saving?: boolean;
  error?: unknown;
  flush: () => Promise<boolean>;
}) {
  useRegisterPendingSave({ dirty, saving, error, flush });
  return null;
}

test.each([
  [{ dirty: false }, 'saved', 'All changes saved'],
  [{ dirty: true }, 'unsaved', 'Changes not saved yet'],
  [{ dirty: false, saving: true }, 'saving', 'Saving edits…'],
  [{ dirty: true, saving: true, error: 'x' }, 'failed', 'Some edits not saved'],
])('save status %j', (state, data, text) => {
  const view = render(
    <>
      <Editor flush={async () => true} {...state} />
      <SaveStatusPill />
    </>,
  );
  expect(screen.getByTestId('save-status')).toHaveAttribute('data-state', data);
  expect(screen.getByTestId('save-status')).toHaveTextContent(text);
  view.unmount();
});

test('no editor, no save status', () => {
  render(<SaveStatusPill />);
  expect(screen.queryByTestId('save-status')).toBeNull();
});

describe('leave guard', () => {
  function Page({ flush }: { flush: () => Promise<boolean> }) {
    const [dirty] = useState(true);
    return (
      <>
        <Editor dirty={dirty} flush={flush} />
        <Link to="/persons">People</Link>
        <Link to="/applications?tab=2">Same page</Link>
        <p>on cases</p>
      </>
    );
  }
  function mount(flush: () => Promise<boolean>) {
    const { router } = renderWithProviders(null, {
      theme: true,
      path: '/applications',
      routes: [
        {
          element: (
            <>
              <Outlet />
              <LeaveGuard />
            </>
          ),
          children: [
            { path: '/applications', element: <Page flush={flush} /> },
            { path: '/persons', element: <p>on people</p> },
          ],
        },
      ],
    });
    return router;
  }

  test('a successful flush lets the navigation through without a dialog', async () => {
    mount(async () => true);
    await userEvent.click(screen.getByRole('link', { name: 'People' }));
    expect(await screen.findByText('on people')).toBeInTheDocument();
  });

  test('a failed flush asks; Stay keeps the page, Leave without saving navigates', async () => {
    const user = userEvent.setup();
    mount(async () => false);
    await user.click(screen.getByRole('link', { name: 'People' }));
    expect(await screen.findByText('Leave with unsaved changes?')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Stay' }));
    expect(screen.getByText('on cases')).toBeInTheDocument();
    await user.click(screen.getByRole('link', { name: 'People' }));
    await user.click(await screen.findByRole('button', { name: 'Leave without saving' }));
    expect(await screen.findByText('on people')).toBeInTheDocument();
  });

  test('a change of query alone is not blocked', async () => {
    const flush = vi.fn(async () => false);
    const router = mount(flush);
    await userEvent.click(screen.getByRole('link', { name: 'Same page' }));
    expect(router.state.location.search).toBe('?tab=2');
    expect(flush).not.toHaveBeenCalled();
  });
});
