import { describe, expect, it, vi } from 'vitest';
import { AccountdError } from '../../core/account/accountd-client';
import { downloadFillResult, pollFillJob, runFillJob, type FillHooks } from './fill-job';
import { createMorvexClient, sha256Hex, type FillJob, type MorvexClient, type MorvexReply } from './morvex-client';

const target = { formId: 'f1', revisionId: 'f1@2026.1', schemaVersion: '2026.1' };
const resolved = { revision_id: 'f1@2026.1', schema_version: '2026.1' };
const request = { form_id: 'f1', revision_id: 'f1@2026.1', schema_version: '2026.1', data: { a: 'x' }, idempotency_key: 'v4-k' };

const ok = <T>(body: T, retryAfter: number | null = null): MorvexReply<T> => ({ ok: true, status: 200, body, retryAfter });
const fail = (status: number, code: string, body: Record<string, unknown> = {}): MorvexReply<never> => ({
  ok: false,
  status,
  body: { code, ...body },
  code,
  retryAfter: null,
});
const job = (status: string, extra: Partial<FillJob> = {}): FillJob => ({ job_id: 'job-1', status, ...extra });

/** A fake clock: sleeping moves time forward and records the wait. */
function fakeClock() {
  let time = 1_000_000;
  const waits: number[] = [];
  return {
    waits,
    now: () => time,
    sleep: async (ms: number) => {
      waits.push(ms);
      time += ms;
    },
  };
}

const pdfBytes = new TextEncoder().encode('%PDF-1.7\nbody');

async function result(headerSha: 'right' | 'missing' | 'wrong' = 'right', bytes = pdfBytes) {
  const sha256 = await sha256Hex(bytes);
  return ok({
    bytes,
    sha256,
    headerSha256: headerSha === 'right' ? sha256.toUpperCase() : headerSha === 'wrong' ? '00'.repeat(32) : null,
    startsWithPdfMagic: new TextDecoder().decode(bytes.slice(0, 5)) === '%PDF-',
  });
}

function fakeClient(overrides: Partial<MorvexClient> = {}): MorvexClient & { submitted: Record<string, unknown>[] } {
  const submitted: Record<string, unknown>[] = [];
  const base: MorvexClient = {
    schemaCache: new Map(),
    getSchema: vi.fn(async () => ok({ resolved_revision: resolved })),
    validate: vi.fn(async () => ok({ resolved_revision: resolved, errors: [], warnings: [], missing_fields: [] })),
    submitFillJob: vi.fn(async () => ok(job('succeeded'))),
    getFillJob: vi.fn(async () => ok(job('succeeded'))),
    downloadResult: vi.fn(() => result()),
  };
  const client = { ...base, ...overrides, submitted };
  const submit = client.submitFillJob;
  client.submitFillJob = async (body, options) => {
    submitted.push(body);
    return submit(body, options);
  };
  return client;
}

describe('pollFillJob', () => {
  it('waits 250, 600, 1200 then 2000 ms and gives up after five minutes', async () => {
    const clock = fakeClock();
    const client = fakeClient({ getFillJob: async () => ok(job('processing')) });
    const outcome = await pollFillJob(client, 'job-1', clock);
    expect(outcome).toEqual({ kind: 'timed_out', jobId: 'job-1' });
    expect(clock.waits.slice(0, 6)).toEqual([250, 600, 1200, 2000, 2000, 2000]);
    const total = clock.waits.reduce((a, b) => a + b, 0);
    expect(total).toBeGreaterThanOrEqual(300_000);
    expect(total - clock.waits.at(-1)!).toBeLessThan(300_000);
  });

  it('waits what Retry-After says, then downloads the finished job', async () => {
    const clock = fakeClock();
    const replies = [ok(job('queued')), ok(job('processing'), 5), ok(job('succeeded'))];
    const client = fakeClient({ getFillJob: async () => replies.shift()! });
    const outcome = await pollFillJob(client, 'job-1', clock);
    expect(clock.waits).toEqual([250, 5000]);
    expect(outcome.kind).toBe('done');
  });

  it.each([
    ['a failed job', ok(job('failed', { error_code: 'engine' })), { kind: 'failed', code: 'engine', recovery: null, jobId: 'job-1' }],
    [
      'a failed job to correct',
      ok(job('failed', { recovery: { action: 'correct_input' } })),
      { kind: 'needs_correction', validation: null, jobId: 'job-1' },
    ],
    ['a failed job without code', ok(job('failed')), { kind: 'failed', code: 'fill_failed', recovery: null, jobId: 'job-1' }],
    ['401', fail(401, 'unauthorized'), { kind: 'auth_expired' }],
    ['403', fail(403, 'forbidden'), { kind: 'forbidden' }],
    ['429', { ...fail(429, 'slow_down'), retryAfter: 7 }, { kind: 'rate_limited', retryAfter: 7 }],
    [
      'a 500',
      fail(500, 'boom', { recovery: { support_ref: 'S-1' } }),
      { kind: 'failed', code: 'boom', recovery: { support_ref: 'S-1' }, jobId: 'job-1' },
    ],
  ])('%s', async (_name, reply, expected) => {
    const client = fakeClient({ getFillJob: async () => reply as MorvexReply<FillJob | null> });
    expect(await pollFillJob(client, 'job-1', fakeClock())).toEqual(expected);
  });

  it('keeps the job id when the connection drops, and reports an account failure as an expired sign-in', async () => {
    const dropped = fakeClient({ getFillJob: () => Promise.reject(new TypeError('network request failed')) });
    expect(await pollFillJob(dropped, 'job-1', fakeClock())).toEqual({ kind: 'network_error', jobId: 'job-1' });
    const noToken = fakeClient({ getFillJob: () => Promise.reject(new AccountdError(401, 'no_session', 'no session')) });
    expect(await pollFillJob(noToken, 'job-1', fakeClock())).toEqual({ kind: 'auth_expired' });
  });
});

describe('downloading the result', () => {
  it.each([
    ['the right header (any case)', 'right', pdfBytes, 'done', undefined],
    ['no SHA header', 'missing', pdfBytes, 'failed', 'sha256_mismatch'],
    ['a wrong SHA header', 'wrong', pdfBytes, 'failed', 'sha256_mismatch'],
    ['a body that is not a PDF', 'right', new TextEncoder().encode('<html>'), 'failed', 'not_a_pdf'],
  ] as const)('%s', async (_name, header, bytes, kind, code) => {
    const client = fakeClient({ downloadResult: () => result(header, bytes) });
    const outcome = await runFillJob(client, target, request);
    expect(outcome.kind).toBe(kind);
    if (code) expect(outcome).toMatchObject({ code });
  });
});

describe('runFillJob', () => {
  it("asks for the validation while the schema is on its way, and takes the schema's answer first", async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const client = fakeClient({
      getSchema: vi.fn(async () => {
        await gate;
        return ok({ resolved_revision: resolved });
      }),
    });
    const run = runFillJob(client, target, request);
    await vi.waitFor(() => expect(client.validate).toHaveBeenCalledTimes(1));
    expect(client.submitted).toEqual([]);
    release();
    expect((await run).kind).toBe('done');

    // A schema that ends the run decides, whatever became of the validation meanwhile.
    const other = ok({ resolved_revision: { revision_id: 'f1@2027.1', schema_version: '2027.1' } });
    for (const [schema, kind] of [
      [other, 'version_mismatch'],
      [fail(403, 'forbidden'), 'forbidden'],
    ] as const) {
      const dropped = fakeClient({
        getSchema: async () => schema as MorvexReply,
        validate: () => Promise.reject(new TypeError('network request failed')),
      });
      expect((await runFillJob(dropped, target, request)).kind).toBe(kind);
      expect(dropped.submitted).toEqual([]);
    }
  });

  it('fetches the schema once per revision and refuses one of another revision', async () => {
    const client = fakeClient();
    client.schemaCache.set('f1', { resolved_revision: { revision_id: 'f1@2025.1', schema_version: '2025.1' } });
    expect((await runFillJob(client, target, request)).kind).toBe('done');
    expect(client.getSchema).toHaveBeenCalledTimes(1);
    await runFillJob(client, target, request);
    expect(client.getSchema).toHaveBeenCalledTimes(1);

    const other = fakeClient({ getSchema: async () => ok({ resolved_revision: { revision_id: 'f1@2027.1', schema_version: '2027.1' } }) });
    expect(await runFillJob(other, target, request)).toEqual({
      kind: 'version_mismatch',
      expected: { revisionId: 'f1@2026.1', schemaVersion: '2026.1' },
      resolved: { revisionId: 'f1@2027.1', schemaVersion: '2027.1' },
    });
    expect(other.schemaCache.has('f1')).toBe(false);
  });

  const incomplete = (missing: string[], warnings: { code: string; path: string; provenance_source?: string }[] = []) =>
    fakeClient({
      validate: async () =>
        ok({
          resolved_revision: resolved,
          validation_id: 'val-9',
          warnings_hash: 'wh',
          data_hash: 'dh',
          errors: [],
          warnings,
          missing_fields: missing,
        }),
    });

  it('acknowledges missing boxes the case leaves blank, with the key suffixed by the validation id', async () => {
    const client = incomplete(['b', 'a', 'b'], [{ code: 'derived', path: 'a', provenance_source: 'derived_A' }]);
    const acceptWarnings = vi.fn(() => true);
    const outcome = await runFillJob(client, target, request, {
      onValidated: () => ({ intentionallyMissing: ['a', 'b'] }),
      acceptWarnings,
      now: () => Date.UTC(2026, 0, 2),
    });
    expect(outcome.kind).toBe('done');
    expect(acceptWarnings).not.toHaveBeenCalled();
    expect(client.submitted[0]).toMatchObject({
      idempotency_key: 'v4-k:val-9',
      allow_incomplete: true,
      warning_ack: {
        validation_id: 'val-9',
        intentionally_missing_paths: ['a', 'b'],
        decision: 'continue_incomplete_and_derived_values',
        confirmed_by: 'user',
        confirmed_at: '2026-01-02T00:00:00.000Z',
      },
    });
  });

  it('needs correction when one missing box is not meant to be blank, or the data has errors', async () => {
    const client = incomplete(['a', 'b']);
    expect((await runFillJob(client, target, request, { onValidated: () => ({ intentionallyMissing: ['a'] }) })).kind).toBe(
      'needs_correction',
    );
    const withErrors = fakeClient({
      validate: async () => ok({ resolved_revision: resolved, errors: [{ code: 'x', path: 'p' }], warnings: [], missing_fields: [] }),
    });
    expect((await runFillJob(withErrors, target, request)).kind).toBe('needs_correction');
    expect(withErrors.submitted).toHaveLength(0);
    expect(client.submitted).toHaveLength(0);
  });

  it('submits a clean fill while the case reads the validation, and answers (or fails) only once the reading is in', async () => {
    const order: string[] = [];
    // The reading comes in on a later turn of the event loop than the one it was asked in.
    const reading = (fails: boolean) => () =>
      new Promise<{ intentionallyMissing: string[] }>((resolve, reject) =>
        setTimeout(() => {
          order.push('read');
          if (fails) reject(new Error('mapping failed'));
          else resolve({ intentionallyMissing: [] });
        }),
      );
    const client = fakeClient({
      submitFillJob: async () => {
        order.push('submitted');
        return ok(job('succeeded'));
      },
    });
    expect((await runFillJob(client, target, request, { onValidated: reading(false) })).kind).toBe('done');
    expect(order).toEqual(['submitted', 'read']);

    await expect(runFillJob(fakeClient(), target, request, { onValidated: reading(true) })).rejects.toThrow('mapping failed');
  });

  it('asks about warnings on filled boxes and stops when declined', async () => {
    const client = fakeClient({
      validate: async () => ok({ resolved_revision: resolved, errors: [], warnings: [{ code: 'w', path: 'a' }], missing_fields: [] }),
    });
    const steps: string[] = [];
    const hooks: FillHooks = { onStep: (s) => steps.push(s), acceptWarnings: () => false };
    expect(await runFillJob(client, target, request, hooks)).toEqual({ kind: 'cancelled' });
    expect(steps).toEqual(['schema', 'validating', 'awaiting_ack']);
    expect(client.submitted).toHaveLength(0);
  });

  it('confirms a 428 without asking again when it shows the warnings already accepted', async () => {
    const warnings = [{ code: 'w', path: 'a' }];
    const replies: MorvexReply<FillJob | null>[] = [
      fail(428, 'confirmation_required', { validation: { confirmation_handle: 'h-1', warnings } }),
      ok(job('succeeded')),
    ];
    const client = fakeClient({
      validate: async () => ok({ resolved_revision: resolved, errors: [], warnings, missing_fields: [] }),
      submitFillJob: async () => replies.shift()!,
    });
    const acceptWarnings = vi.fn(() => true);
    expect((await runFillJob(client, target, request, { acceptWarnings })).kind).toBe('done');
    expect(acceptWarnings).toHaveBeenCalledTimes(1);
    expect(client.submitted).toHaveLength(2);
    expect(client.submitted[1]).toMatchObject({
      idempotency_key: 'v4-k',
      allow_incomplete: true,
      warning_ack: { confirmation_handle: 'h-1', decision: 'confirm_displayed_warnings', confirmed_by: 'user' },
    });
  });

  it('asks about the warnings a 428 shows when they are new', async () => {
    const replies: MorvexReply<FillJob | null>[] = [
      fail(428, 'confirmation_required', { confirmation_handle: 'h-2', validation: { warnings: [{ code: 'n', path: 'z' }] } }),
      ok(job('succeeded')),
    ];
    const client = fakeClient({ submitFillJob: async () => replies.shift()! });
    const acceptWarnings = vi.fn(() => true);
    expect((await runFillJob(client, target, request, { acceptWarnings })).kind).toBe('done');
    expect(acceptWarnings).toHaveBeenCalledWith([{ code: 'n', path: 'z' }]);
  });

  it.each([
    ['409 schema_version_mismatch', fail(409, 'schema_version_mismatch'), 'version_mismatch'],
    ['422 validation_failed', fail(422, 'validation_failed', { validation: { errors: [{ code: 'e', path: 'a' }] } }), 'needs_correction'],
    ['409 idempotency_conflict', fail(409, 'idempotency_conflict'), 'failed'],
  ])('a refused submit: %s', async (_name, reply, kind) => {
    const client = fakeClient({ submitFillJob: async () => reply });
    client.schemaCache.set('f1', { resolved_revision: resolved });
    const outcome = await runFillJob(client, target, request);
    expect(outcome.kind).toBe(kind);
    if (kind === 'version_mismatch') expect(client.schemaCache.has('f1')).toBe(false);
  });

  it('polls a job the submit left queued', async () => {
    const client = fakeClient({ submitFillJob: async () => ok(job('queued')) });
    const clock = fakeClock();
    expect((await runFillJob(client, target, request, clock)).kind).toBe('done');
    expect(clock.waits).toEqual([]);
    expect(client.submitted[0]).toMatchObject({ allow_incomplete: false });
    expect(client.submitted[0]).not.toHaveProperty('warning_ack');
  });
});

describe('the client', () => {
  it.each<[string, (sha: string) => Record<string, string>, string, string | null]>([
    ['the header as the service sends it', (sha) => ({ 'X-Content-SHA256': sha }), 'done', null],
    ['in upper case, with blanks around it', (sha) => ({ 'x-content-sha256': ` ${sha.toUpperCase()} ` }), 'done', null],
    ['no header', () => ({}), 'failed', 'sha256_mismatch'],
    ['a blank header', () => ({ 'X-Content-SHA256': '  ' }), 'failed', 'sha256_mismatch'],
    ['the SHA-256 of other bytes', () => ({ 'X-Content-SHA256': '00'.repeat(32) }), 'failed', 'sha256_mismatch'],
  ])("reads the result's SHA-256 header: %s", async (_name, headers, kind, code) => {
    const sha = await sha256Hex(pdfBytes);
    const client = createMorvexClient(async () => new Response(pdfBytes, { status: 200, headers: headers(sha) }));
    const outcome = await downloadFillResult(client, 'job-1');
    expect(outcome.kind).toBe(kind);
    if (code) expect(outcome).toMatchObject({ code });
  });

  it('reads codes, Retry-After and normalises the validation', async () => {
    const calls: { path: string; init?: RequestInit }[] = [];
    const answers = [
      new Response(JSON.stringify({ detail: { code: 'deep' } }), { status: 400, headers: { 'Retry-After': 'soon' } }),
      new Response(
        JSON.stringify({
          errors: [{ code: 'x', path: 'p' }],
          assessment: { issues: [{ code: 'x', disposition: 'blocking', paths: ['p', 'q'] }] },
        }),
      ),
      new Response(JSON.stringify({ job_id: 'j' }), { status: 202, headers: { 'Retry-After': '3' } }),
    ];
    const client = createMorvexClient(async (path, init) => {
      calls.push({ path, init });
      return answers.shift()!;
    });
    expect(await client.getSchema('a b', '2026.1')).toMatchObject({ ok: false, code: 'deep', retryAfter: null });
    const validated = await client.validate('f', { data: {} });
    expect(validated.ok && validated.body?.errors).toEqual([
      { code: 'x', path: 'p' },
      { code: 'x', path: 'q' },
    ]);
    expect(validated.ok && validated.body?.warnings).toEqual([]);
    expect(await client.submitFillJob({ idempotency_key: 'k' }, { waitMs: 1999.6 })).toMatchObject({ ok: true, retryAfter: 3 });
    expect(calls.map((c) => c.path)).toEqual([
      '/api/v1/forms/a%20b/schema?version=2026.1',
      '/api/v1/forms/f/validate',
      '/api/v1/fill-jobs?wait_ms=2000',
    ]);
    expect(JSON.parse(String(calls[1]!.init?.body))).toEqual({ data: {}, resolve_choices: [] });
    expect(new Headers(calls[2]!.init?.headers).get('Idempotency-Key')).toBe('k');
  });
});
