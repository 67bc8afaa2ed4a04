// "Generate all" through the interface's fill pipeline against the stand-ins: twelve fills of the
// demo's labour-market form under distinct keys, three at a time, against the same twelve forms' whole
// pipeline (payload, schema, validation, mapped validation, fill job, checked download, recorded
// fill) one at a time, divided by the concurrency; the two alternate, round by round. The stand-ins'
// command runs each service in a process of its own, as the real services are apart: the client's
// event loop and the services' never share time, nor do the records service's and the PDF form
// service's. Twelve forms by default, a multiple of the three workers: ten forms on three workers
// take four forms' time on the busiest worker while the other two stand idle at the end, so even a
// batch without any waiting on a shared service comes to 4 / (10 / 3) = 1.2 of the anchor
// (MEASURE_FORMS=10 measures that case).
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { runFillJob } from '../src/case/documents/fill-job';
import { batchWorkers, compactValidation, runPool } from '../src/case/documents/generation';
import { createMorvexClient } from '../src/case/documents/morvex-client';

const STAND_INS = fileURLToPath(new URL('../../stand-ins/services/bin/stand-ins.mjs', import.meta.url));
const FORMS = Number(process.env.MEASURE_FORMS ?? 12);
const ROUNDS = Number(process.env.MEASURE_ROUNDS ?? 5);
const CONCURRENCY = batchWorkers(3, FORMS);
const MACHINE = '5e'.repeat(32);
const DEMO_EMAIL = 'demo@quillet.local';

interface Services {
  urls: { accountd: string; tovane: string; morvex: string };
  demo: { email: string };
}
let services: Services;
let child: ChildProcess | null = null;
let dataDir = '';

/** Starts the stand-ins' own program on free ports and reads the ports from its READY line. */
async function startStandIns(): Promise<Services> {
  dataDir = mkdtempSync(join(tmpdir(), 'quillet-bench-'));
  const proc = spawn(
    process.execPath,
    [STAND_INS, '--data-dir', dataDir, '--accountd-port', '0', '--tovane-port', '0', '--morvex-port', '0'],
    { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, QUILLET_DEMO_PASSWORD: '' } },
  );
  child = proc;
  const ports = await new Promise<{ accountd: number; tovane: number; morvex: number }>((resolve, reject) => {
    let out = '';
    proc.stdout!.setEncoding('utf8');
    proc.stdout!.on('data', (chunk: string) => {
      out += chunk;
      const line = out.split('\n').find((l) => l.startsWith('READY '));
      if (line) resolve(JSON.parse(line.slice('READY '.length)));
    });
    proc.once('exit', (code) => reject(new Error(`the stand-ins ended (${code}) before they were ready:\n${out}`)));
  });
  const at = (port: number) => `http://127.0.0.1:${port}`;
  return { urls: { accountd: at(ports.accountd), tovane: at(ports.tovane), morvex: at(ports.morvex) }, demo: { email: DEMO_EMAIL } };
}

beforeAll(async () => {
  services = await startStandIns();
});
afterAll(async () => {
  if (child && child.exitCode === null) {
    const ended = new Promise((resolve) => child!.once('exit', resolve));
    child.kill('SIGTERM');
    await ended;
  }
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
});

async function tokens() {
  const device = { 'X-DV-Machine-Id': MACHINE, 'X-DV-Client-Kind': 'desktop', 'Content-Type': 'application/json' };
  const login = await fetch(`${services.urls.accountd}/v1/login`, {
    method: 'POST',
    headers: device,
    body: JSON.stringify({ email: services.demo.email, password: 'quillet-demo' }),
  });
  const { access_token: platform } = (await login.json()) as { access_token: string };
  const exchange = async (aud: string) => {
    const reply = await fetch(`${services.urls.accountd}/v1/token/exchange`, {
      method: 'POST',
      headers: { ...device, Authorization: `Bearer ${platform}` },
      body: JSON.stringify({ aud }),
    });
    return ((await reply.json()) as { access_token: string }).access_token;
  };
  return { tovane: await exchange('tovane'), morvex: await exchange('morvex') };
}

const median = (xs: number[]) => {
  const sorted = [...xs].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
};

test('Generate all of ten forms against their whole pipeline one at a time', async () => {
  const token = await tokens();
  const tovane = async (method: string, path: string, body?: unknown) => {
    const reply = await fetch(`${services.urls.tovane}${path}`, {
      method,
      headers: {
        Authorization: `Bearer ${token.tovane}`,
        'X-DV-Client-Version': '99.0.0',
        'Content-Type': 'application/json',
        'Idempotency-Key': crypto.randomUUID(),
      },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!reply.ok) throw new Error(`${method} ${path}: ${reply.status} ${await reply.text()}`);
    // eslint-disable-next-line @typescript-eslint/no-explicit-any -- the replies are read loosely here
    return (await reply.json()) as Record<string, any>;
  };
  const morvexFetch = (path: string, init: RequestInit = {}) =>
    fetch(`${services.urls.morvex}${path}`, { ...init, headers: { ...(init.headers as object), Authorization: `Bearer ${token.morvex}` } });

  const list = await tovane('GET', '/v0/applications');
  const caseId = list.applications.find((a: { name: string }) => a.name === 'Harbourline processing supervisor').id as string;
  const detail = await tovane('GET', `/v0/applications/${caseId}`);
  const task = detail.tasks.find((t: { task_key: string }) => t.task_key === 'lmia_application');
  const client = createMorvexClient((path, init) => morvexFetch(path, init));

  /** One form's whole pipeline, as the panel runs it, under a fill key of its own. */
  const pipeline = async (key: string) => {
    const payload = await tovane('POST', `/v0/applications/${caseId}/tasks/${task.id}/payload`);
    const binding = payload.binding;
    const outcome = await runFillJob(
      client,
      { formId: binding.form_id, revisionId: binding.revision_id, schemaVersion: binding.schema_version },
      { ...payload.fill_job_request, idempotency_key: key, allow_incomplete: false },
      {
        onValidated: async (v) => {
          const mapped = await tovane(
            'POST',
            `/v0/applications/${caseId}/receipts/${payload.receipt_id}/morvex-validation`,
            compactValidation(v),
          );
          return { intentionallyMissing: mapped.intentionally_missing ?? [] };
        },
      },
    );
    expect(outcome.kind).toBe('done');
    if (outcome.kind === 'done') {
      await tovane('POST', `/v0/applications/${caseId}/receipts/${payload.receipt_id}/fill-result`, {
        job_id: outcome.jobId,
        status: 'succeeded',
        pdf_sha256: outcome.pdf.sha256,
      });
    }
  };
  const batch = async (workers: number) => {
    const t0 = performance.now();
    await runPool(
      Array.from({ length: FORMS }, () => `bench-${crypto.randomUUID()}`),
      workers,
      pipeline,
    );
    return performance.now() - t0;
  };

  // One batch first, unmeasured: the form service's first fill of a form makes its blank, and the
  // client keeps the form's schema from then on.
  await batch(CONCURRENCY);
  const alone: number[] = [];
  const together: number[] = [];
  for (let round = 0; round < ROUNDS; round++) {
    alone.push(await batch(1));
    together.push(await batch(CONCURRENCY));
  }
  const ms = (xs: number[]) => `${median(xs).toFixed(0)} ms (${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)})`;
  const ratios = together.map((t, i) => t / (alone[i]! / CONCURRENCY));
  const ratio = median(together) / (median(alone) / CONCURRENCY);
  console.log(
    `MEASURE generate-all forms=${FORMS} workers=${CONCURRENCY} (median of ${ROUNDS} rounds, alternating): ` +
      `${CONCURRENCY} at a time ${ms(together)}; one at a time ${ms(alone)}; ` +
      `ratio to one at a time / ${CONCURRENCY} ${ratio.toFixed(2)} (rounds ${Math.min(...ratios).toFixed(2)}–${Math.max(...ratios).toFixed(2)}; ` +
      `target <= 1.3: ${ratio <= 1.3 ? 'met' : 'missed'})`,
  );
}, 600_000);
