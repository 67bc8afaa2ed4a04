// A records service answered by a test's function, behind the real Tovane client and cache.
import type { QueryClient } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import { createTovaneClient, type TovaneClient } from '../../core/services/tovane-client';
import { Toaster } from '../../design/toaster';
import { TestProviders } from '../../testing/render';

export interface SentRequest {
  method: string;
  path: string;
  body: unknown;
  key: string | null;
}

export type ServiceReply = (sent: SentRequest) => Response | Promise<Response>;

export const jsonReply = (body: unknown, status = 200) =>
  new Response(status === 204 ? null : JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

export const errorReply = (status: number, code: string, message = code, details: unknown = null) =>
  jsonReply({ error: { code, message, details } }, status);

export function fakeService(reply: ServiceReply) {
  const sent: SentRequest[] = [];
  const client = createTovaneClient({
    request: async (path, init) => {
      const headers = new Headers(init.headers);
      const request = {
        method: init.method ?? 'GET',
        path,
        body: init.body ? JSON.parse(init.body as string) : undefined,
        key: headers.get('Idempotency-Key'),
      };
      sent.push(request);
      return reply(request);
    },
  });
  return { client, sent };
}

export function ServiceProvider({
  client,
  children,
  queryClient,
}: {
  client: TovaneClient;
  children: ReactNode;
  queryClient?: QueryClient;
}) {
  return (
    <TestProviders tovane={client} queryClient={queryClient}>
      {children}
      <Toaster />
    </TestProviders>
  );
}
