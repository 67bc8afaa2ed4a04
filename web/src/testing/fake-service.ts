// A records service answered by a test's function, behind the real Tovane client: each request is
// recorded (method, path, JSON body, idempotency key) before `reply` answers it.
import { createTovaneClient } from '../core/services/tovane-client';

export interface SentRequest {
  method: string;
  path: string;
  body: unknown;
  key: string | null;
}

export type ServiceReply = (sent: SentRequest) => Response | Promise<Response>;

export function fakeService(reply: ServiceReply) {
  const sent: SentRequest[] = [];
  const client = createTovaneClient({
    request: async (path, init) => {
      const headers = new Headers(init.headers);
      const request = {
        method: init.method ?? 'GET',
        path,
        // Uploads send the file itself, not JSON.
        body: typeof init.body === 'string' && init.body ? JSON.parse(init.body) : undefined,
        key: headers.get('Idempotency-Key'),
      };
      sent.push(request);
      return reply(request);
    },
  });
  return { client, sent };
}
