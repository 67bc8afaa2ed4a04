// "Generate all" of ten forms through the interface's fill pipeline (payload, schema, validation,
// fill job, checked download, recorded fill; three at a time) against the stand-ins, beside the
// form service's own time for the same fills; and the additional page of a 300-row table. The
// stand-ins run in a process of their own, as the real services are elsewhere: the client's event
// loop and the services' never share time.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { renderAdditionalPagePdf, type AdditionalPageData } from '../src/case/documents/additional-page';
import { runFillJob } from '../src/case/documents/fill-job';
import { batchWorkers, runPool } from '../src/case/documents/generation';
import { createMorvexClient } from '../src/case/documents/morvex-client';

const STAND_INS = fileURLToPath(new URL('../../stand-ins/services/bin/stand-ins.mjs', import.meta.url));
const FORMS = 10;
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

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

test('Generate all of ten forms against the form service', async () => {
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
  const first = await tovane('POST', `/v0/applications/${caseId}/tasks/${task.id}/payload`);
  const request = first.fill_job_request as Record<string, unknown>;

  // The service's own time: each fill submitted and its result fetched directly, one at a time,
  // after one fill that makes the form's blank PDF (the first fill of a form pays for it).
  const own: number[] = [];
  for (let i = -1; i < FORMS; i++) {
    const t0 = performance.now();
    const job = await morvexFetch('/api/v1/fill-jobs?wait_ms=2000', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Idempotency-Key': `own-${i}-${crypto.randomUUID()}` },
      body: JSON.stringify({ ...request, allow_incomplete: false }),
    }).then((r) => r.json() as Promise<{ job_id: string; status: string }>);
    expect(job.status).toBe('succeeded');
    await (await morvexFetch(`/api/v1/fill-jobs/${job.job_id}/result`)).arrayBuffer();
    if (i >= 0) own.push(performance.now() - t0);
  }
  const ownSum = own.reduce((a, b) => a + b, 0);

  // The interface's pipeline for ten forms, three at a time.
  const client = createMorvexClient((path, init) => morvexFetch(path, init));
  const t0 = performance.now();
  let done = 0;
  await runPool(
    Array.from({ length: FORMS }, (_v, i) => i),
    CONCURRENCY,
    async (i) => {
      const payload = await tovane('POST', `/v0/applications/${caseId}/tasks/${task.id}/payload`);
      const binding = payload.binding;
      const outcome = await runFillJob(
        client,
        { formId: binding.form_id, revisionId: binding.revision_id, schemaVersion: binding.schema_version },
        { ...payload.fill_job_request, idempotency_key: `bench-${i}-${crypto.randomUUID()}`, allow_incomplete: false },
        {
          onValidated: async (v) => {
            const mapped = await tovane('POST', `/v0/applications/${caseId}/receipts/${payload.receipt_id}/morvex-validation`, {
              validation_id: v.validation_id ?? '',
              valid_for_complete_fill: v.valid_for_complete_fill ?? false,
              resolved_revision: v.resolved_revision,
              errors: v.errors,
              warnings: v.warnings.map((w) => ({ code: w.code, path: w.path })),
              missing_fields: v.missing_fields,
            });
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
        done += 1;
      }
    },
  );
  const wall = performance.now() - t0;
  expect(done).toBe(FORMS);
  const ratio = wall / (ownSum / CONCURRENCY);
  console.log(
    `MEASURE generate-all forms=${FORMS} workers=${CONCURRENCY} wall=${wall.toFixed(0)}ms ` +
      `service-own=${ownSum.toFixed(0)}ms (median ${median(own).toFixed(1)}ms) ratio=${ratio.toFixed(2)} (target <= 1.3)`,
  );
});

test('the additional page of a 300-row table', async () => {
  const data: AdditionalPageData = {
    formId: 'family-information',
    formName: 'Family information',
    applicant: 'Zoë O’Brien-Li',
    uci: '1234-5678',
    sections: [
      {
        title: 'Address (continued)',
        columns: ['Street', 'City', 'Country', 'From', 'To'],
        rows: Array.from({ length: 300 }, (_v, i) => [
          `${100 + i} Long Street Name Avenue, unit ${i}`,
          i % 3 ? 'Vancouver' : 'Chengdu, Sichuan Province',
          'Canada',
          '2001-01-01',
          '2002-02-02',
        ]),
      },
    ],
  };
  const first = performance.now();
  await renderAdditionalPagePdf(data);
  const cold = performance.now() - first;
  const runs: number[] = [];
  for (let i = 0; i < 7; i++) {
    const t0 = performance.now();
    await renderAdditionalPagePdf(data);
    runs.push(performance.now() - t0);
  }
  console.log(
    `MEASURE additional-page rows=300 first=${cold.toFixed(0)}ms (loads the PDF writer) median=${median(runs).toFixed(0)}ms (target <= 300 ms)`,
  );
});
