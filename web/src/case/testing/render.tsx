// Renders case components against a scripted Tovane service, in a fresh cache and router.
import type { ReactNode } from 'react';
import { createTovaneClient } from '../../core/services/tovane-client';
import { renderWithProviders } from '../../testing/render';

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
  const result = renderWithProviders(ui, { tovane: service.client, path: options.path, toasts: true });
  return { ...result, ...service };
}
