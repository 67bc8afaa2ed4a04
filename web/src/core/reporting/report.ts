// Sending a failure to the maker (the bug report of the Report button) and the interface's own
// crash signals (unauthenticated, scrubbed, de-duplicated, at most five per page load).
import { appVersion, serviceBaseUrls } from '../../app-config';
import { i18nInstance } from '../../i18n/i18n';
import { AccountdError, accountdClient, type AccountdClient } from '../account/accountd-client';
import type { FailureRecord } from '../failures/failure';
import { lazyNativeFetch } from '../native/native-loader';
import { scrubText, scrubWindow } from './scrub';

export interface BugReport {
  type: 'bug-report';
  title: string;
  description: string;
  url?: string;
  context: Record<string, unknown>;
  client_version: string;
  idempotency_key: string;
}

const REPORT_MESSAGE_LIMIT_BYTES = 2048;

/** The English "what failed" text of an operation, without its final full stop. */
export function reportWhat(operation: string): string {
  return String(i18nInstance.getFixedT('en')(`report.what.${operation}`)).replace(/\.$/, '');
}

export function buildBugReport(record: FailureRecord, options: { what: string; language: string; note?: string; key: string }): BugReport {
  const statusPart = record.status !== null ? ` (HTTP ${record.status})` : '';
  const lines: string[] = [`What failed: ${options.what}`, `Where: ${record.route || '/'}`];
  if (record.request) lines.push(`Request: ${record.request}`);
  lines.push(`Source: ${record.source}${statusPart}`);
  if (record.code) lines.push(`Code: ${record.code}`);
  // A record's message is a service's or the system's own text: it goes out only scrubbed, also
  // when whoever built the record did not scrub it.
  const message = record.message ? scrubText(record.message, REPORT_MESSAGE_LIMIT_BYTES) : record.message;
  if (message) lines.push(`Message: ${message}`);
  if (record.field) lines.push(`Field: ${record.field}`);
  if (record.requestId) lines.push(`Reference: ${record.requestId}`);
  for (const [key, value] of Object.entries(record.extra)) lines.push(`${key}: ${value}`);
  lines.push(`Client: Quillet ${appVersion} (desktop), UI ${options.language}`);
  lines.push(`At: ${record.at}`);
  const note = options.note?.trim();
  if (note) lines.push('', `Note from the user: ${note}`);

  const context: Record<string, unknown> = {
    surface: 'desktop',
    operation: record.operation,
    route: record.route,
    source: record.source,
    status: record.status,
    code: record.code,
    message,
    field: record.field,
    request: record.request,
    request_id: record.requestId,
    ...record.extra,
    ui_language: options.language,
    at: record.at,
  };
  return {
    type: 'bug-report',
    title: `${options.what}: ${record.code ?? record.source}${statusPart}`.slice(0, 200),
    description: lines.join('\n'),
    ...(record.route ? { url: record.route } : {}),
    context,
    client_version: appVersion.slice(0, 32),
    idempotency_key: options.key,
  };
}

export interface FeedbackSender {
  send(report: BugReport): Promise<{ id: string; status: unknown }>;
}

export function createFeedbackSender(options: {
  accountd: Pick<AccountdClient, 'getAppToken' | 'invalidate'>;
  baseUrl: string;
  fetchImpl: typeof fetch;
}): FeedbackSender {
  const url = options.baseUrl.replace(/\/+$/, '') + '/v1/products/quillet/feedback';
  const post = async (body: string) =>
    options.fetchImpl(url, {
      method: 'POST',
      cache: 'no-store',
      referrerPolicy: 'no-referrer',
      headers: {
        Accept: 'application/json',
        'Content-Type': 'application/json',
        Authorization: `Bearer ${await options.accountd.getAppToken('quillet')}`,
      },
      body,
    });
  return {
    async send(report) {
      const body = JSON.stringify(report);
      let response = await post(body);
      if (response.status === 401) {
        options.accountd.invalidate('quillet');
        response = await post(body);
      }
      let reply: Record<string, unknown> | null = null;
      try {
        const parsed: unknown = await response.json();
        reply = parsed && typeof parsed === 'object' ? (parsed as Record<string, unknown>) : null;
      } catch {
        reply = null;
      }
      if (!response.ok) {
        const error = (reply?.error ?? {}) as Record<string, unknown>;
        throw new AccountdError(
          response.status,
          typeof error.code === 'string' ? error.code : 'unknown',
          typeof error.message === 'string' ? error.message : 'Account service request failed.',
        );
      }
      if (typeof reply?.id !== 'string') throw new AccountdError(response.status, 'unknown', 'No report id came back.');
      return { id: reply.id, status: reply.status };
    },
  };
}

export const feedbackSender = createFeedbackSender({
  accountd: accountdClient,
  baseUrl: serviceBaseUrls.accountd,
  fetchImpl: lazyNativeFetch,
});

/**
 * Removes tokens, home paths, e-mail addresses and everything else the shell's scrubber removes
 * from a crash text, and cuts it to `limit` bytes of UTF-8.
 */
export function scrubSignalText(text: string, limit: number): string {
  const marked = scrubWindow(text, limit)
    .replace(/(?:bearer\s+)+[A-Za-z0-9._~+/-]+=*/gi, 'Bearer [redacted]')
    .replace(/\bdv_[A-Za-z0-9._/+=-]{6,}/gi, '[redacted]')
    .replace(/\/(?:Users|home)\/[^/\s]+/g, '~')
    .replace(/[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}/g, '<email>');
  return scrubText(marked, limit);
}

export const crashSignalLimit = 5;
const sentSignals = new Set<string>();

/** Sends one crash signal unless it was sent already or the page's limit is reached. */
export function sendCrashSignal(error: unknown, component = 'window', operation = '', fetchImpl?: typeof fetch): boolean {
  try {
    if (sentSignals.size >= crashSignalLimit) return false;
    const base = serviceBaseUrls.accountd.replace(/\/+$/, '');
    if (!base) return false;
    const isError = error instanceof Error;
    const message = isError ? error.message || error.name : typeof error === 'string' ? error : 'Unknown Quillet error';
    const name = isError && error.name ? error.name : 'WEB_RUNTIME_ERROR';
    const stack = isError ? error.stack : undefined;
    const key = `${component}:${name}:${message.slice(0, 120)}`;
    if (sentSignals.has(key)) return false;
    sentSignals.add(key);
    const signal: Record<string, unknown> = {
      plugin_id: 'quillet',
      surface: 'desktop',
      app_version: '0.1.0',
      component,
      operation: operation || window.location.pathname,
      error_code: name.slice(0, 64),
      error_message: scrubSignalText(message, 1024),
    };
    if (stack) signal.error_stack = scrubSignalText(stack, 4096);
    (fetchImpl ?? lazyNativeFetch)(base + '/v1/signals/public-web-error', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(signal),
    }).catch(() => undefined);
    return true;
  } catch {
    return false;
  }
}

let globalSignalsInstalled = false;

/** Sends crash signals for uncaught errors and unhandled rejections; installs once. */
export function installGlobalErrorSignals(): void {
  if (globalSignalsInstalled) return;
  globalSignalsInstalled = true;
  window.addEventListener('error', (event) => {
    sendCrashSignal(event.error ?? event.message, 'window.onerror');
  });
  window.addEventListener('unhandledrejection', (event) => {
    sendCrashSignal(event.reason, 'window.unhandledrejection');
  });
}

/** Forgets the signals sent so far (tests). */
export function resetCrashSignalsForTests(): void {
  sentSignals.clear();
}
