// One form from its schema to a verified PDF: schema, validation, the representative's
// acknowledgement of warnings or missing boxes, the fill job, its polling and the checked download.
// Every service answer ends in a FormFillOutcome; nothing here throws for a reply.
import { AccountdError } from '../../core/account/accountd-client';
import {
  normalizeValidation,
  type FillRecovery,
  type FillResult,
  type Json,
  type MorvexClient,
  type MorvexReply,
  type Validation,
} from './morvex-client';

export type FillStep = 'schema' | 'validating' | 'awaiting_ack' | 'submitting' | 'polling' | 'downloading';

export interface RevisionRef {
  revisionId: string | null;
  schemaVersion: string | null;
}

export type FormFillOutcome =
  | { kind: 'done'; jobId: string; pdf: FillResult }
  | { kind: 'needs_correction'; validation: Validation | null; jobId?: string }
  | { kind: 'cancelled' }
  | { kind: 'version_mismatch'; expected: RevisionRef; resolved: RevisionRef }
  | { kind: 'auth_expired' }
  | { kind: 'forbidden' }
  | { kind: 'rate_limited'; retryAfter: number | null }
  | { kind: 'failed'; code: string; recovery: FillRecovery | null; jobId?: string }
  | { kind: 'network_error'; jobId?: string }
  | { kind: 'timed_out'; jobId: string };

export interface FillTarget {
  formId: string;
  revisionId: string;
  schemaVersion: string;
}

export interface FillHooks {
  onStep?: (step: FillStep) => void;
  onValidated?: (validation: Validation) => Promise<{ intentionallyMissing: string[] } | void> | { intentionallyMissing: string[] } | void;
  acceptWarnings?: (warnings: Validation['warnings']) => Promise<boolean> | boolean;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
  pollTimeoutMs?: number;
}

export const SUBMIT_WAIT_MS = 2_000;
export const POLL_DELAYS_MS = [250, 600, 1_200, 2_000] as const;
export const POLL_LIMIT_MS = 300_000;

const realSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Thrown inside a guarded call to end the run with an outcome. */
class OutcomeSignal {
  constructor(readonly outcome: FormFillOutcome) {}
}

async function guarded<T>(call: () => Promise<T>, jobId?: string): Promise<T> {
  try {
    return await call();
  } catch (error) {
    if (error instanceof AccountdError) throw new OutcomeSignal({ kind: 'auth_expired' });
    throw new OutcomeSignal(jobId ? { kind: 'network_error', jobId } : { kind: 'network_error' });
  }
}

async function settle(run: () => Promise<FormFillOutcome>): Promise<FormFillOutcome> {
  try {
    return await run();
  } catch (error) {
    if (error instanceof OutcomeSignal) return error.outcome;
    throw error;
  }
}

export function outcomeFromReply(reply: MorvexReply<unknown>, jobId?: string): FormFillOutcome {
  if (reply.status === 401) return { kind: 'auth_expired' };
  if (reply.status === 403) return { kind: 'forbidden' };
  if (reply.status === 429) return { kind: 'rate_limited', retryAfter: reply.retryAfter };
  const body = (reply.ok ? {} : reply.body) as Json;
  const code = reply.ok ? 'unknown' : reply.code;
  const recovery = (body.recovery as FillRecovery | undefined) ?? null;
  return jobId ? { kind: 'failed', code, recovery, jobId } : { kind: 'failed', code, recovery };
}

export function failedJobOutcome(
  jobId: string,
  errorCode: string | null | undefined,
  recovery: FillRecovery | null | undefined,
  validation: Validation | null,
): FormFillOutcome {
  if (recovery?.action === 'correct_input') return { kind: 'needs_correction', validation, jobId };
  return { kind: 'failed', code: errorCode || 'fill_failed', recovery: recovery ?? null, jobId };
}

const revisionOf = (value: Json | null | undefined): RevisionRef => {
  const resolved = (value?.resolved_revision ?? null) as Validation['resolved_revision'];
  return { revisionId: resolved?.revision_id ?? null, schemaVersion: resolved?.schema_version ?? null };
};

const matches = (target: FillTarget, found: RevisionRef) =>
  found.revisionId === target.revisionId && found.schemaVersion === target.schemaVersion;

const expectedOf = (target: FillTarget): RevisionRef => ({ revisionId: target.revisionId, schemaVersion: target.schemaVersion });

const sameWarnings = (a: Validation['warnings'], b: Validation['warnings'] | null) =>
  b !== null && a.length === b.length && a.every((w, i) => w.code === b[i]!.code && w.path === b[i]!.path);

export async function downloadFillResult(client: MorvexClient, jobId: string, hooks: FillHooks = {}): Promise<FormFillOutcome> {
  return settle(async () => {
    hooks.onStep?.('downloading');
    const reply = await guarded(() => client.downloadResult(jobId), jobId);
    if (!reply.ok) return outcomeFromReply(reply, jobId);
    const pdf = reply.body;
    if (!pdf.startsWithPdfMagic) return { kind: 'failed', code: 'not_a_pdf', recovery: null, jobId };
    if (!pdf.headerSha256 || pdf.headerSha256.toLowerCase() !== pdf.sha256) {
      return { kind: 'failed', code: 'sha256_mismatch', recovery: null, jobId };
    }
    return { kind: 'done', jobId, pdf };
  });
}

export async function pollFillJob(
  client: MorvexClient,
  jobId: string,
  hooks: FillHooks = {},
  validation: Validation | null = null,
): Promise<FormFillOutcome> {
  const now = hooks.now ?? Date.now;
  const sleep = hooks.sleep ?? realSleep;
  return settle(async () => {
    hooks.onStep?.('polling');
    const deadline = now() + (hooks.pollTimeoutMs ?? POLL_LIMIT_MS);
    let reply = await guarded(() => client.getFillJob(jobId), jobId);
    let round = 0;
    while (reply.ok && (reply.body?.status === 'queued' || reply.body?.status === 'processing')) {
      if (now() >= deadline) return { kind: 'timed_out', jobId };
      const delay = reply.retryAfter !== null ? reply.retryAfter * 1_000 : POLL_DELAYS_MS[Math.min(round, POLL_DELAYS_MS.length - 1)]!;
      round += 1;
      await sleep(delay);
      reply = await guarded(() => client.getFillJob(jobId), jobId);
    }
    if (!reply.ok) return outcomeFromReply(reply, jobId);
    if (reply.body?.status === 'failed') return failedJobOutcome(jobId, reply.body.error_code, reply.body.recovery, validation);
    return downloadFillResult(client, jobId, hooks);
  });
}

export async function runFillJob(client: MorvexClient, target: FillTarget, request: Json, hooks: FillHooks = {}): Promise<FormFillOutcome> {
  const now = hooks.now ?? Date.now;
  const confirmedAt = () => new Date(now()).toISOString();
  return settle(async () => {
    // 1. The schema of the target's revision, from the cache when it matches. The validation needs
    // nothing of it and is asked meanwhile; the schema's answer counts first.
    hooks.onStep?.('schema');
    const validating = guarded(() => client.validate(target.formId, { schema_version: request.schema_version, data: request.data }));
    // Its failure is taken where it is waited for, or not at all when the schema ends the run.
    validating.catch(() => undefined);
    const cached = client.schemaCache.get(target.formId);
    if (!cached || !matches(target, revisionOf(cached))) {
      client.schemaCache.delete(target.formId);
      const reply = await guarded(() => client.getSchema(target.formId));
      if (!reply.ok) return outcomeFromReply(reply);
      const schema = reply.body ?? {};
      client.schemaCache.set(target.formId, schema);
      const resolved = revisionOf(schema);
      if (!matches(target, resolved)) {
        client.schemaCache.delete(target.formId);
        return { kind: 'version_mismatch', expected: expectedOf(target), resolved };
      }
    }

    // 2. Validation of the data against that revision.
    hooks.onStep?.('validating');
    const validated = await validating;
    if (!validated.ok) return outcomeFromReply(validated);
    const validation = validated.body ?? { errors: [], warnings: [], missing_fields: [] };
    const resolved = revisionOf(validation);
    if (!matches(target, resolved)) return { kind: 'version_mismatch', expected: expectedOf(target), resolved };

    // 3. Missing boxes the case leaves blank on purpose are acknowledged. The case's reading of the
    // validation is asked at once and waited for where its answer counts: for missing boxes, and
    // before anything is shown or answered (its issues go with the outcome); a clean fill is
    // submitted meanwhile.
    const reading = Promise.resolve(hooks.onValidated?.(validation));
    // Its failure is taken where it is waited for.
    reading.catch(() => undefined);
    const missing = [...new Set(validation.missing_fields)].sort();
    const intentionallyMissing = new Set(missing.length > 0 ? ((await reading)?.intentionallyMissing ?? []) : []);
    let ack: Json | null = null;
    if (
      missing.length > 0 &&
      validation.validation_id &&
      validation.warnings_hash &&
      validation.data_hash &&
      missing.every((path) => intentionallyMissing.has(path))
    ) {
      ack = {
        validation_id: validation.validation_id,
        warnings_hash: validation.warnings_hash,
        data_hash: validation.data_hash,
        intentionally_missing_paths: missing,
        decision: validation.warnings.some((w) => w.provenance_source === 'derived_A')
          ? 'continue_incomplete_and_derived_values'
          : 'continue_incomplete',
        confirmed_by: 'user',
      };
    }

    // 4. Errors, or missing boxes that nobody meant, need the data changed first.
    if (validation.errors.length > 0 || (missing.length > 0 && !ack)) {
      await reading;
      return { kind: 'needs_correction', validation };
    }

    // 5. Warnings on boxes that are filled are shown to the representative.
    let accepted: Validation['warnings'] | null = null;
    const missingSet = new Set(missing);
    if (validation.warnings.some((w) => !missingSet.has(w.path))) {
      await reading;
      hooks.onStep?.('awaiting_ack');
      if (!(await hooks.acceptWarnings?.(validation.warnings))) return { kind: 'cancelled' };
      accepted = validation.warnings;
    }

    // 6. The fill job, waiting a little on the server.
    hooks.onStep?.('submitting');
    const key = String(request.idempotency_key ?? '');
    const body: Json = ack
      ? {
          ...request,
          idempotency_key: `${key}:${String(ack.validation_id)}`,
          allow_incomplete: true,
          warning_ack: { ...ack, confirmed_at: confirmedAt() },
        }
      : (({ warning_ack: _dropped, ...rest }) => ({ ...rest, allow_incomplete: false }))(request);
    let submitted = await guarded(() => client.submitFillJob(body, { waitMs: SUBMIT_WAIT_MS }));
    await reading;

    // 7. A confirmation the service asks for: the warnings it shows, accepted once.
    if (!submitted.ok && submitted.status === 428 && !ack) {
      const shown = (submitted.body.validation ?? null) as Json | null;
      const handle = shown?.confirmation_handle ?? submitted.body.confirmation_handle;
      if (typeof handle !== 'string' || !handle) return outcomeFromReply(submitted);
      const warnings = (Array.isArray(shown?.warnings) ? shown.warnings : []) as Validation['warnings'];
      if (!sameWarnings(warnings, accepted)) {
        hooks.onStep?.('awaiting_ack');
        if (!(await hooks.acceptWarnings?.(warnings))) return { kind: 'cancelled' };
        hooks.onStep?.('submitting');
      }
      const confirmed: Json = {
        ...body,
        allow_incomplete: true,
        warning_ack: {
          confirmation_handle: handle,
          confirmed_by: 'user',
          confirmed_at: confirmedAt(),
          decision: 'confirm_displayed_warnings',
        },
      };
      submitted = await guarded(() => client.submitFillJob(confirmed, { waitMs: SUBMIT_WAIT_MS }));
    }

    // 8. The job's answer.
    if (submitted.ok) {
      const job = submitted.body;
      if (!job?.job_id) return { kind: 'failed', code: 'unknown', recovery: null };
      if (job.status === 'succeeded') return downloadFillResult(client, job.job_id, hooks);
      if (job.status === 'failed') return failedJobOutcome(job.job_id, job.error_code, job.recovery, validation);
      return pollFillJob(client, job.job_id, hooks, validation);
    }

    // 9. A refused submit.
    if (submitted.status === 409 && submitted.code === 'schema_version_mismatch') {
      client.schemaCache.delete(target.formId);
      return { kind: 'version_mismatch', expected: expectedOf(target), resolved: { revisionId: null, schemaVersion: null } };
    }
    if (submitted.status === 422 && submitted.code === 'validation_failed') {
      const refused = submitted.body.validation as Json | undefined;
      return { kind: 'needs_correction', validation: refused ? (normalizeValidation(refused) ?? validation) : validation };
    }
    return outcomeFromReply(submitted);
  });
}
