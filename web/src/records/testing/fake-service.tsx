// A records service answered by a test's function, behind the real Tovane client and cache.
import type { QueryClient } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import type { TovaneClient } from '../../core/services/tovane-client';
import { Toaster } from '../../design/toaster';
import { TestProviders } from '../../testing/render';

export { fakeService, type SentRequest, type ServiceReply } from '../../testing/fake-service';

export const jsonReply = (body: unknown, status = 200) =>
  new Response(status === 204 ? null : JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

export const errorReply = (status: number, code: string, message = code, details: unknown = null) =>
  jsonReply({ error: { code, message, details } }, status);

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
