// The stand-in services for the portal run's tests: started on free ports with their control
// port, signed in as the demo account, with tokens for the case service and the runtime audience.
// Prints one JSON line with the addresses and tokens, then answers one JSON line per request line
// on standard input:
//   {"case": "fill"}    a new labour-market case whose portal task is filled next (its portal case
//                       was created and reported), with the representative's portal login stored
//   {"case": "create"}  the same, with the portal case still to be created
// The services stop when standard input ends.
import { createInterface } from 'node:readline';
import { startServices } from '../../../stand-ins/services/index.mjs';

const services = await startServices({ accountdPort: 0, tovanePort: 0, morvexPort: 0, controlPort: 0 });
const device = { 'X-DV-Machine-Id': 'a'.repeat(64), 'X-DV-Client-Kind': 'desktop', 'X-DV-Device-Label': 'Test PC' };

async function send(base, path, { method = 'POST', headers = {}, body } = {}) {
  const res = await fetch(base + path, {
    method,
    headers: { Accept: 'application/json', ...(body === undefined ? {} : { 'Content-Type': 'application/json' }), ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  if (res.status >= 300) throw new Error(`${method} ${path} answered ${res.status}: ${text}`);
  return text ? JSON.parse(text) : null;
}

const session = await send(services.urls.accountd, '/v1/login', {
  headers: device,
  body: { email: services.demo.email, password: 'quillet-demo', transport: 'body' },
});
const exchange = (body) =>
  send(services.urls.accountd, '/v1/token/exchange', { headers: { Authorization: `Bearer ${session.access_token}`, ...device }, body });
const tovane = (await exchange({ aud: 'tovane', scopes: ['read', 'write'] })).access_token;
const zirvan = (
  await exchange({ aud: 'zirvan', scopes: ['write'], zirvan_account_binding_ref: 'zirvan_account_binding:' + 'e'.repeat(64) })
).access_token;
const records = (method, path, body) =>
  send(services.urls.tovane, path, { method, headers: { Authorization: `Bearer ${tovane}`, 'X-DV-Client-Version': '0.1.8' }, body });

let employers = 0;
async function newCase(step) {
  employers += 1;
  const e = await records('POST', '/v0/employers', { legal_name: `Portal Pickles ${employers} Ltd.`, operating_name: null });
  await records('PUT', `/v0/employers/${e.employer_id}/facts/employer_profile/${e.profile_id}`, {
    cra_business_number: '123456789',
    expected_revision: e.profile_revision,
  });
  const created = await records('POST', '/v0/applications', {
    template_id: 'lmia_high_wage',
    participants: [{ role: 'employer', ordinal: 1, employer_id: e.employer_id }],
  });
  const task = created.tasks.find((t) => t.task_key === 'lmia_portal');
  const rep = created.representation.representative_id;
  await records('PUT', `/v0/portal-credentials/representative/${rep}/employer_portal`, { username: 'pickles', password: 'brine-42' });
  if (step === 'fill') {
    const payload = await records('POST', `/v0/applications/${created.id}/tasks/${task.id}/web-payload`, { confirm_create: true });
    await records('POST', `/v0/applications/${created.id}/receipts/${payload.receipt_id}/web-result`, {
      path: 'app',
      status: 'completed',
      zirvan: {},
      readback: null,
      portal_case_number: '40001',
    });
  }
  return { application_id: created.id, task_id: task.id };
}

process.stdout.write(
  JSON.stringify({
    accountd: services.urls.accountd,
    tovane: services.urls.tovane,
    control: services.urls.control,
    tovane_token: tovane,
    zirvan_token: zirvan,
  }) + '\n',
);

const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  if (!line.trim()) continue;
  try {
    const request = JSON.parse(line);
    process.stdout.write(JSON.stringify(await newCase(request.case)) + '\n');
  } catch (error) {
    process.stdout.write(JSON.stringify({ error: String(error) }) + '\n');
  }
}
await services.stop();
process.exit(0);
