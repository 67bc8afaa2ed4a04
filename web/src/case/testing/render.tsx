// Renders case components against a scripted Tovane service, in a fresh cache and router.
import type { ReactNode } from 'react';
import { fakeService, type SentRequest } from '../../testing/fake-service';
import { renderWithProviders } from '../../testing/render';

export type Sent = SentRequest;

export type Route = (sent: Sent) => Response | Promise<Response> | undefined;

export const json = (body: unknown, status = 200, headers: Record<string, string> = {}) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json', ...headers } });

export function fakeTovane(route: Route) {
  return fakeService(async (s) => (await route(s)) ?? json({ error: { code: 'not_found', message: 'no route' } }, 404));
}

export function renderCase(ui: ReactNode, route: Route, options: { path?: string } = {}) {
  const service = fakeTovane(route);
  const result = renderWithProviders(ui, { tovane: service.client, path: options.path, toasts: true });
  return { ...result, ...service };
}
