import '../../design/test-polyfills';
import '../../i18n/i18n';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { createMemoryRouter, MemoryRouter, Navigate, Route, RouterProvider, Routes } from 'react-router';
import { ThemeProvider } from '../../design/theme-provider';
import { AccountdError, type AccountdClient, type SessionView } from './accountd-client';
import { AuthProvider } from './auth-provider';
import LoginPage from './login-page';

function client(login: AccountdClient['login']): AccountdClient {
  let session: SessionView | null = null;
  const listeners = new Set<() => void>();
  return {
    login: async (...args) => {
      session = await login(...args);
      for (const l of listeners) l();
      return session;
    },
    refresh: async () => {
      throw new AccountdError(401, 'no_session', 'Not signed in.');
    },
    logout: async () => undefined,
    updatePreferredSessionDays: async () => undefined,
    exchange: async () => ({ access_token: 't' }),
    getAppToken: async () => 't',
    invalidate: () => undefined,
    expireSession: () => undefined,
    platformToken: async () => 't',
    getSession: () => session,
    subscribe: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
}

function mount(login: AccountdClient['login'], from?: string) {
  render(
    <ThemeProvider>
      <AuthProvider client={client(login)} reloadToRoot={() => undefined}>
        <MemoryRouter initialEntries={[{ pathname: '/login', state: from ? { from } : null }]}>
          <Routes>
            <Route path="/login" element={<LoginPage />} />
            <Route path="*" element={<p>landed</p>} />
          </Routes>
        </MemoryRouter>
      </AuthProvider>
    </ThemeProvider>,
  );
}

async function signIn(email = ' rep@example.com ', password = 'pw') {
  const user = userEvent.setup();
  await user.type(await screen.findByLabelText('Email'), email);
  await user.type(screen.getByLabelText('Password'), password);
  await user.selectOptions(screen.getByLabelText('Stay signed in'), '7');
  await user.click(screen.getByRole('button', { name: 'Sign in' }));
}

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});

test.each([
  ['wrong password', new AccountdError(401, 'invalid_credentials', 'nope'), 'Email or password is incorrect.'],
  ['bad request', new AccountdError(400, 'x', 'nope'), 'Email or password is incorrect.'],
  ['device switch limit with its message', new AccountdError(403, 'device_swap_cooldown', 'Wait 3 days.'), 'Wait 3 days.'],
  [
    'device switch limit without a message',
    new AccountdError(403, 'device_swap_cooldown', ''),
    'This account hit its 30-day computer-switch limit. Try later, or manage computers in account settings.',
  ],
  ['the network', 'network request failed', 'Sign-in failed. Try again.'],
])('%s', async (_name, failure, text) => {
  mount(async () => Promise.reject(failure));
  await signIn();
  expect(await screen.findByRole('alert')).toHaveTextContent(text);
  expect(screen.getByRole('button', { name: 'Sign in' })).toBeEnabled();
  expect(localStorage.getItem('quillet.sessionDurationDays')).toBe('7');
});

test('a successful sign-in trims the e-mail and goes to where the representative came from', async () => {
  const login = vi.fn(async (email: string) => ({ user: { id: 'u1', email }, expiresAt: 2e9, sessionOnly: false }));
  mount(login, '/persons/p1');
  await signIn();
  expect(await screen.findByText('landed')).toBeInTheDocument();
  expect(login).toHaveBeenCalledWith('rep@example.com', 'pw', { sessionDurationDays: 7 });
});

test('signing in from the start page lands on the page its redirect names, once', async () => {
  // As in the application: "/" sends a signed-in representative on to the case list. A second
  // navigation back to "/" after that redirect would leave an empty page.
  const router = createMemoryRouter(
    [
      { path: '/login', element: <LoginPage /> },
      {
        path: '/',
        children: [
          { index: true, element: <Navigate to="/applications" replace /> },
          { path: 'applications', element: <p>case list</p> },
        ],
      },
    ],
    { initialEntries: [{ pathname: '/login', state: { from: '/' } }] },
  );
  const seen: string[] = [];
  router.subscribe((state) => seen.push(state.location.pathname));
  const login = vi.fn(async (email: string) => ({ user: { id: 'u1', email }, expiresAt: 2e9, sessionOnly: false }));
  render(
    <ThemeProvider>
      <AuthProvider client={client(login)} reloadToRoot={() => undefined}>
        <RouterProvider router={router} />
      </AuthProvider>
    </ThemeProvider>,
  );
  await signIn();
  expect(await screen.findByText('case list')).toBeInTheDocument();
  await new Promise((resolve) => setTimeout(resolve, 50));
  expect(router.state.location.pathname).toBe('/applications');
  expect(seen.filter((path) => path === '/')).toHaveLength(1);
});
