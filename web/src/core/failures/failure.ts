// What a failed operation becomes: a short message for the representative, and a scrubbed
// FailureRecord that the Report button can send.
import type { TFunction } from 'i18next';
import { isChineseLanguage } from '../../i18n/i18n';
import { AccountdError } from '../account/accountd-client';
import { TovaneError } from '../services/service-requester';
import { failureRoute, redactFailureText, serverMessageWithheldCodes } from './failure-text';

export type FailureOperation =
  'load' | 'refresh' | 'save' | 'create' | 'delete' | 'check' | 'generate' | 'export' | 'import' | 'portal' | 'crash';

export type FailureSource = 'tovane' | 'accountd' | 'network' | 'app' | 'morvex' | 'portal';

export interface FailureRecord {
  operation: FailureOperation;
  source: FailureSource;
  status: number | null;
  code: string | null;
  message: string | null;
  field: string | null;
  request: string | null;
  requestId: string | null;
  extra: Record<string, string>;
  route: string;
  at: string;
}

export class ReportableError extends Error {
  override name = 'ReportableError';
  constructor(
    message: string,
    readonly failure: FailureRecord,
  ) {
    super(message);
  }
}

export const serverMessageCodes = serverMessageWithheldCodes;

export const tovaneErrorCodesWithMessage: ReadonlySet<string> = new Set([
  'stale_revision',
  'not_found',
  'input_invalid',
  'invalid_request',
  'participant_exists',
  'idempotency_conflict',
  'scope_forbidden',
  'invalid_token',
  'person_referenced',
  'employer_referenced',
  'absence_conflict',
  'representative_exists',
  'representative_referenced',
  'representative_inactive',
  'representative_portal_unavailable',
  'use_representation',
  'fact_not_owned',
  'app_session_required',
  'payload_too_large',
  'template_mismatch',
  'ai_unavailable',
  'ai_failed',
  'nothing_extracted',
  'unsupported_file_type',
  'quillet_workbook',
  'supported_form',
  'not_quillet_workbook',
  'not_supported_form',
  'subject_required',
  'target_mismatch',
  'target_exists',
  'import_busy',
  'nestuno_unreachable',
  'application_locked',
  'import_confirmation_required',
  'client_upgrade_required',
]);

export interface LocalizedText {
  en?: string;
  zh?: string;
}

function currentLanguage(): string {
  return typeof document !== 'undefined' ? document.documentElement.lang || 'en' : 'en';
}

export function pickLocalizedText(text: LocalizedText, language: string = currentLanguage()): string {
  if (isChineseLanguage(language) && text.zh) return text.zh;
  return text.en ?? '';
}

export function failureBase(operation: FailureOperation, source: FailureSource): FailureRecord {
  return {
    operation,
    source,
    status: null,
    code: null,
    message: null,
    field: null,
    request: null,
    requestId: null,
    extra: {},
    route: failureRoute(),
    at: new Date().toISOString(),
  };
}

export function isNetworkFailureText(value: unknown): boolean {
  if (typeof value !== 'string') return false;
  const lower = value.toLowerCase();
  return lower.includes('network request failed') || lower.includes('failed reading response body');
}

const asRecord = (v: unknown): Record<string, unknown> | null =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

function numericLimit(detail: Record<string, unknown>, type: string, key: string): number | null {
  let value: unknown;
  if (detail.type === type) value = asRecord(detail.ctx)?.[key];
  else if (typeof detail.msg === 'string') {
    const numbers = detail.msg.match(/-?\d+(?:\.\d+)?/g);
    value = numbers ? Number(numbers[numbers.length - 1]) : null;
  }
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

export interface ValidationDetail {
  message: { en: string; zh: string } | null;
  field: string | null;
  minimum: number | null;
  maximum: number | null;
}

export function validationDetail(error: TovaneError): ValidationDetail {
  const raw = Array.isArray(error.details) ? error.details[0] : error.details;
  const detail = asRecord(raw) ?? {};
  const m = asRecord(detail.message);
  const message = m && typeof m.en === 'string' && typeof m.zh === 'string' ? { en: m.en, zh: m.zh } : null;
  let field: string | null = typeof detail.field === 'string' ? detail.field : null;
  if (field === null && Array.isArray(detail.loc)) {
    const texts = detail.loc.filter((x): x is string => typeof x === 'string');
    field = texts.length ? texts[texts.length - 1]! : null;
  }
  return {
    message,
    field,
    minimum: typeof detail.minimum === 'number' ? detail.minimum : numericLimit(detail, 'greater_than_equal', 'ge'),
    maximum: typeof detail.maximum === 'number' ? detail.maximum : numericLimit(detail, 'less_than_equal', 'le'),
  };
}

export function failureFromError(error: unknown, operation: FailureOperation): FailureRecord {
  if (error instanceof TovaneError) {
    const record = failureBase(operation, 'tovane');
    record.status = error.status;
    record.code = error.code;
    record.request = error.request;
    record.requestId = error.requestId;
    record.field = validationDetail(error).field;
    record.message = serverMessageCodes.has(error.code) || !error.message ? null : redactFailureText(error.message);
    return record;
  }
  if (error instanceof AccountdError) {
    const record = failureBase(operation, 'accountd');
    record.status = error.status;
    record.code = error.code;
    record.message = error.message ? redactFailureText(error.message) : null;
    return record;
  }
  if (error instanceof TypeError && /fetch|network|load failed/i.test(error.message)) {
    const record = failureBase(operation, 'network');
    record.code = 'network_error';
    record.message = redactFailureText(error.message);
    return record;
  }
  if (error instanceof Error) {
    const record = failureBase(operation, 'app');
    record.code = error.name || 'Error';
    record.message = error.message ? redactFailureText(error.message) : null;
    return record;
  }
  if (isNetworkFailureText(error)) {
    const record = failureBase(operation, 'network');
    record.code = 'network_error';
    record.message = redactFailureText(error as string);
    return record;
  }
  const record = failureBase(operation, 'app');
  record.code = typeof error === 'string' ? redactFailureText(error, 64) : 'unknown';
  return record;
}

export function statusWithFailure(text: string, error?: unknown, operation: FailureOperation = 'save') {
  return { text, failure: error === undefined ? null : failureFromError(error, operation) };
}

/** The record for errors worth reporting; null for the others. */
export function reportableFailure(error: unknown, operation: FailureOperation): FailureRecord | null {
  if (error instanceof ReportableError) return error.failure;
  if (error instanceof TovaneError || error instanceof AccountdError || error instanceof TypeError || isNetworkFailureText(error)) {
    return failureFromError(error, operation);
  }
  return null;
}

export interface FillOutcome {
  kind: string;
  code?: string;
  job_id?: string;
  jobId?: string;
  recovery?: { code?: string; owner?: string; support_ref?: string } | null;
  expected_revision_id?: string | null;
  resolved_revision_id?: string | null;
}

export function failureFromFillOutcome(outcome: FillOutcome, form: string): FailureRecord {
  const record = failureBase('generate', 'morvex');
  record.code = outcome.kind === 'failed' ? (outcome.code ?? null) : outcome.kind;
  record.extra.form = form;
  const jobId = outcome.job_id ?? outcome.jobId;
  if (jobId) record.extra.job_id = jobId;
  if (outcome.kind === 'failed' && outcome.recovery) {
    record.requestId = outcome.recovery.support_ref ?? null;
    if (outcome.recovery.code) record.extra.recovery = outcome.recovery.code;
    if (outcome.recovery.owner) record.extra.owner = outcome.recovery.owner;
  }
  if (outcome.kind === 'version_mismatch') {
    record.extra.expected_revision = outcome.expected_revision_id ?? 'none';
    record.extra.resolved_revision = outcome.resolved_revision_id ?? 'none';
  }
  return record;
}

export interface FailedPortalStatus {
  code?: string | null;
  reason?: string;
  stage?: string;
  support_ref?: string | null;
  form?: string | null;
  create?: boolean;
  trace?: { ended?: string; task_ref?: string; run_ref?: string } | null;
}

export function failureFromPortalStatus(status: FailedPortalStatus, site?: string): FailureRecord {
  const record = failureBase('portal', 'portal');
  record.code = status.code ?? status.reason ?? null;
  record.requestId = status.support_ref ?? null;
  if (status.reason) record.extra.reason = status.reason;
  if (status.stage) record.extra.stage = status.stage;
  if (status.form) record.extra.form = status.form;
  if (status.create === true) record.extra.task = 'create';
  if (site) record.extra.site = site;
  if (status.trace?.ended) record.extra.executor_status = status.trace.ended;
  if (status.trace?.task_ref) record.extra.task_ref = status.trace.task_ref;
  if (status.trace?.run_ref) record.extra.run_ref = status.trace.run_ref;
  return record;
}

export interface NeedsFactsStatus {
  support_ref?: string | null;
  missing?: number | unknown[];
  labels?: string[];
}

export function failureFromNeedsFacts(status: NeedsFactsStatus, site?: string): FailureRecord {
  const record = failureBase('portal', 'portal');
  record.code = 'needs_facts';
  record.requestId = status.support_ref ?? null;
  const missing = Array.isArray(status.missing) ? status.missing.length : (status.missing ?? status.labels?.length ?? 0);
  record.extra.missing = String(missing);
  if (status.labels?.length) record.extra.labels = redactFailureText(status.labels.join('; '), 500);
  if (site) record.extra.site = site;
  return record;
}

export function failureFromCrash(error: unknown, componentStack?: string | null): FailureRecord {
  const record = failureFromError(error, 'crash');
  const components = (componentStack ?? '')
    .split('\n')
    .map((line) => line.trim().replace(/^at /, '').split(' ')[0]!)
    .filter(Boolean)
    .slice(0, 8);
  if (components.length) record.extra.components = components.join(' < ');
  return record;
}

/** The representative's message for an error, in the interface's language. */
export function describeError(t: TFunction, error: unknown): string {
  if (error instanceof AccountdError) {
    if (error.code === 'device_swap_cooldown' || error.code === 'client_upgrade_required') {
      return error.message || t('tovaneErrors.generic');
    }
    if (error.status === 401 || error.status === 403) return t('tovaneErrors.app_session_required');
    if (error.status >= 500) return t('tovaneErrors.unreachable');
    return t('tovaneErrors.generic');
  }
  if (!(error instanceof TovaneError)) return t('tovaneErrors.network');
  if (serverMessageCodes.has(error.code)) {
    const message = validationDetail(error).message;
    return message ? pickLocalizedText(message) : t(`tovaneErrors.${error.code}`);
  }
  if (/^http_5\d\d$/.test(error.code)) return t('tovaneErrors.unreachable');
  if (tovaneErrorCodesWithMessage.has(error.code)) return t(`tovaneErrors.${error.code}`);
  return t('tovaneErrors.generic');
}

export function errorSummary(error: unknown): string {
  if (error instanceof TovaneError) return [error.code, error.message].filter(Boolean).join(' · ');
  if (error instanceof AccountdError) return `accountd ${error.code} · HTTP ${error.status}`;
  if (error instanceof Error) return error.message;
  return String(error);
}

export function isNotFoundError(error: unknown): boolean {
  return error instanceof TovaneError && (error.code === 'not_found' || error.status === 404);
}

export function isSessionError(error: unknown): boolean {
  return (
    (error instanceof AccountdError || error instanceof TovaneError) && (error.status === 401 || error.code === 'app_session_required')
  );
}
