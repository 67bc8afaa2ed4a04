// The records service as a second client sees it: signs the demo account in from the test's side
// (the same computer as the page) and reads or changes records behind the page's back.
import { TEST_MACHINE_ID } from './test-bridge';
import type { AppUnderTest } from './app-under-test';

export interface RecordsApi {
  get<T = any>(path: string): Promise<T>;
  /** A file the service serves (an export), as its bytes. */
  bytes(path: string): Promise<Buffer>;
  send<T = any>(method: string, path: string, body?: unknown): Promise<{ status: number; body: T }>;
}

const CLIENT_VERSION = '99.0.0';

export async function recordsApi(app: AppUnderTest, email: string, password: string): Promise<RecordsApi> {
  const device = { 'X-DV-Machine-Id': TEST_MACHINE_ID, 'X-DV-Client-Kind': 'desktop', 'Content-Type': 'application/json' };
  const login = await fetch(`${app.services.urls.accountd}/v1/login`, {
    method: 'POST',
    headers: device,
    body: JSON.stringify({ email, password }),
  });
  if (!login.ok) throw new Error(`sign-in for the test's own client failed: ${login.status}`);
  const { access_token: platform } = (await login.json()) as { access_token: string };
  const exchange = await fetch(`${app.services.urls.accountd}/v1/token/exchange`, {
    method: 'POST',
    headers: { ...device, Authorization: `Bearer ${platform}` },
    body: JSON.stringify({ aud: 'tovane' }),
  });
  if (!exchange.ok) throw new Error(`token exchange failed: ${exchange.status}`);
  const { access_token: token } = (await exchange.json()) as { access_token: string };
  const headers = { Authorization: `Bearer ${token}`, 'X-DV-Client-Version': CLIENT_VERSION, 'Content-Type': 'application/json' };
  return {
    async get(path) {
      const reply = await fetch(`${app.services.urls.tovane}${path}`, { headers });
      if (!reply.ok) throw new Error(`GET ${path}: ${reply.status}`);
      return reply.json();
    },
    async bytes(path) {
      const reply = await fetch(`${app.services.urls.tovane}${path}`, { headers });
      if (!reply.ok) throw new Error(`GET ${path}: ${reply.status}`);
      return Buffer.from(await reply.arrayBuffer());
    },
    async send(method, path, body) {
      const reply = await fetch(`${app.services.urls.tovane}${path}`, {
        method,
        headers: { ...headers, 'Idempotency-Key': crypto.randomUUID() },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await reply.text();
      return { status: reply.status, body: text ? JSON.parse(text) : null };
    },
  };
}

/** A case of the account by its name, with the person of its applicant. */
export async function caseNamed(api: RecordsApi, name: string): Promise<{ caseId: string; applicant: string }> {
  const { applications } = await api.get<{ applications: { id: string; name: string | null }[] }>('/v0/applications');
  const caseId = applications.find((a) => a.name === name)!.id;
  const detail = await api.get<{ participants: { role: string; person_id: string }[] }>(`/v0/applications/${caseId}`);
  return { caseId, applicant: detail.participants.find((p) => p.role === 'applicant')!.person_id };
}
