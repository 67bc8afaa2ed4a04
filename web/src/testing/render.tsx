// The one way component tests render: the interface's providers (language, server-state cache
// with retries off, the records client and the theme when asked for) around a memory router.
import '../design/test-polyfills';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { render, type RenderResult } from '@testing-library/react';
import { useState, type ReactNode } from 'react';
import { I18nextProvider } from 'react-i18next';
import { createMemoryRouter, RouterProvider, type RouteObject } from 'react-router';
import { TovaneClientContext } from '../core/data/tovane-context';
import type { TovaneClient } from '../core/services/tovane-client';
import { ThemeProvider } from '../design/theme-provider';
import { Toaster } from '../design/toaster';
import { i18nInstance } from '../i18n/i18n';

/** A cache for one test: a failed query or mutation fails at once instead of being retried. */
export function testQueryClient(): QueryClient {
  return new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
}

export interface ProviderOptions {
  /** The records client the data hooks use; none when the component reads no data. */
  tovane?: TovaneClient;
  queryClient?: QueryClient;
  /** The skin and colour scheme provider, for components that read the theme. */
  theme?: boolean;
}

/** The providers alone, for renderHook's wrapper. */
export function TestProviders({ children, tovane, queryClient, theme }: ProviderOptions & { children: ReactNode }) {
  const [cache] = useState(() => queryClient ?? testQueryClient());
  const content = tovane ? <TovaneClientContext.Provider value={tovane}>{children}</TovaneClientContext.Provider> : children;
  const cached = <QueryClientProvider client={cache}>{content}</QueryClientProvider>;
  return <I18nextProvider i18n={i18nInstance}>{theme ? <ThemeProvider>{cached}</ThemeProvider> : cached}</I18nextProvider>;
}

/** A renderHook wrapper with the providers around one shared cache. */
export function providersWrapper(options: ProviderOptions = {}) {
  const queryClient = options.queryClient ?? testQueryClient();
  return {
    queryClient,
    wrapper: ({ children }: { children: ReactNode }) => (
      <TestProviders tovane={options.tovane} queryClient={queryClient} theme={options.theme}>
        {children}
      </TestProviders>
    ),
  };
}

export interface RenderOptions extends ProviderOptions {
  /** The address the router starts at. */
  path?: string;
  /** The router's routes; without them `ui` is shown at every address. */
  routes?: RouteObject[];
  /** Renders the toast outlet beside the page (for tests that read toasts). */
  toasts?: boolean;
}

export function renderWithProviders(
  ui: ReactNode,
  options: RenderOptions = {},
): RenderResult & { queryClient: QueryClient; router: ReturnType<typeof createMemoryRouter> } {
  const queryClient = options.queryClient ?? testQueryClient();
  const router = createMemoryRouter(options.routes ?? [{ path: '*', element: ui }], { initialEntries: [options.path ?? '/'] });
  const result = render(
    <TestProviders tovane={options.tovane} queryClient={queryClient} theme={options.theme}>
      <RouterProvider router={router} />
      {options.toasts && <Toaster />}
    </TestProviders>,
  );
  return { ...result, queryClient, router };
}
