// Renders case components against a scripted Tovane service, in a fresh cache and router.
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { render } from '@testing-library/react';
import type { ReactNode } from 'react';
import { I18nextProvider } from 'react-i18next';
import { MemoryRouter } from 'react-router';
import { TovaneClientContext } from '../../core/data/tovane-context';
import { createTovaneClient } from '../../core/services/tovane-client';
import { Toaster } from '../../design/toaster';
import { i18nInstance } from '../../i18n/i18n';

export interface Sent {
  method: string;
  path: string;
  body: unknown;
}

export type Route = (sent: Sent) => Response | Promise<Response> | undefined;

export const json = (body: unknown, status = 200, headers: Record<string, string> = {}) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json', ...headers } });

export function fakeTovane(route: Route) {
  const sent: Sent[] = [];
  const client = createTovaneClient({
    request: async (path, init) => {
      const s = { method: init.method ?? 'GET', path, body: typeof init.body === 'string' ? JSON.parse(init.body) : undefined };
      sent.push(s);
      return (await route(s)) ?? json({ error: { code: 'not_found', message: 'no route' } }, 404);
    },
  });
  return { client, sent };
}

export function renderCase(ui: ReactNode, route: Route, options: { path?: string } = {}) {
  const service = fakeTovane(route);
  const queryClient = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  const result = render(
    <I18nextProvider i18n={i18nInstance}>
      <QueryClientProvider client={queryClient}>
        <TovaneClientContext.Provider value={service.client}>
          <MemoryRouter initialEntries={[options.path ?? '/']}>
            {ui}
            <Toaster />
          </MemoryRouter>
        </TovaneClientContext.Provider>
      </QueryClientProvider>
    </I18nextProvider>,
  );
  return { ...result, ...service, queryClient };
}
