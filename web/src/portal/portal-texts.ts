// What the portal panel says about a run: the status line of each state, the reason of a failure
// with the place where the fill stopped, and the next step. Every text comes from the catalogue's
// "portal" group; {{portal}} is the task's portal name.
import type { TFunction } from 'i18next';
import { formatDateTimeParts } from '../design/date-time.utils';
import { isChineseLanguage, type LocalizedLabel } from '../i18n/i18n';
import type { PortalInfo, PortalView, Readback } from './portal-status';

/** Failure codes after which the place of the stop is not told: it is implied or unknown. */
export const noWhereCodes: ReadonlySet<string> = new Set([
  'case_not_found',
  'case_mismatch',
  'case_list_unreadable',
  'login_rejected',
  'login_locked',
  'login_failed',
  'program_gap',
]);

/** Failure codes for which pressing "Try again" with nothing changed does not help. */
export const noRetryCodes: ReadonlySet<string> = new Set([
  'case_not_found',
  'case_mismatch',
  'step_failed',
  'readback_mismatch',
  'login_rejected',
  'login_locked',
  'answers_refused',
  'program_gap',
]);

/** The codes the catalogue has a text and a next step for. */
const knownCodes: ReadonlySet<string> = new Set([
  'case_not_found',
  'case_mismatch',
  'case_list_unreadable',
  'portal_error',
  'step_failed',
  'site_slow',
  'login_rejected',
  'login_locked',
  'login_failed',
  'readback_mismatch',
  'manual_edit_conflict',
  'answers_refused',
  'program_gap',
  'wait_expired',
  'executor_error',
]);

export interface TextContext {
  t: TFunction;
  language: string;
  /** The task's portal name ({{portal}}). */
  portal: string;
  /** The task's portal, for the names of its forms. */
  portalInfo?: PortalInfo | null;
}

/** The runtime's failure code of a failed view: only fills that failed or waits that ended carry one. */
export function failureCodeOf(view: PortalView): string | null {
  return view.reason === 'fill_failed' || view.reason === 'wait_ended' ? (view.code ?? null) : null;
}

/** A creation the runtime does not know how to walk yet: nothing was created. */
export const isCreateGap = (view: PortalView) => view.create === true && failureCodeOf(view) === 'program_gap';

export function readbackSummaryText(t: TFunction, state: 'review' | 'done', readback: Readback | null | undefined): string {
  const review = state === 'review';
  if (!readback) return t(review ? 'portal.review' : 'portal.done');
  if (readback.status === 'unavailable' || readback.compared === 0) return t(review ? 'portal.reviewUnchecked' : 'portal.doneUnchecked');
  const rest = readback.written - readback.compared;
  if (rest > 0) return t(review ? 'portal.reviewPartial' : 'portal.donePartial', { count: readback.compared, rest });
  return t(review ? 'portal.reviewMatched' : 'portal.doneMatched', { count: readback.compared });
}

function formName(name: LocalizedLabel | string | null | undefined, language: string): string {
  if (!name) return '';
  if (typeof name === 'string') return name.trim();
  const own = (isChineseLanguage(language) ? name.zh : name.en)?.trim();
  return own || name.en?.trim() || name.zh?.trim() || '';
}

function listedFormName(portal: PortalInfo | null | undefined, form: string, language: string): string {
  const forms = portal?.failure_forms;
  if (!forms) return '';
  if (Array.isArray(forms)) {
    const entry = forms.find((f) => (f.form ?? f.slug) === form);
    return formName(entry?.name, language);
  }
  return Object.prototype.hasOwnProperty.call(forms, form) ? formName(forms[form], language) : '';
}

/** Where the fill stopped, in words; null when the view names no place or an unknown form. */
export function portalFailureWhere(ctx: TextContext, form: string | null | undefined): string | null {
  if (!form) return null;
  if (form === 'login' || form === 'dashboard' || form === 'case') return ctx.t(`portal.failure.where.${form}`);
  const name = listedFormName(ctx.portalInfo, form, ctx.language);
  if (!name) return null;
  return /^imm\s*\d/i.test(name) ? ctx.t('portal.failure.where.form', { name }) : name;
}

export function portalFailureCodeText(ctx: TextContext, code: string, form: string | null | undefined): string {
  const where = portalFailureWhere(ctx, form);
  if (code === 'step_failed') {
    return where ? ctx.t('portal.failure.code.step_failed_at', { where }) : ctx.t('portal.failure.code.step_failed');
  }
  const text = knownCodes.has(code) ? ctx.t(`portal.failure.code.${code}`, { portal: ctx.portal }) : ctx.t('portal.failure.fillFailed');
  return where && !noWhereCodes.has(code) ? `${text} ${ctx.t('portal.failure.at', { where })}` : text;
}

const reasonTexts: Record<string, string> = {
  not_open: 'portal.notOpen',
  executor_missing: 'portal.needsUpdate',
  executor_incompatible: 'portal.needsUpdate',
  not_ready: 'portal.notReady',
  service: 'portal.failure.service',
  network: 'portal.failure.network',
  wait_ended: 'portal.failure.waitEnded',
  internal: 'portal.failure.internal',
};

export function portalFailureText(ctx: TextContext, view: PortalView): string {
  if (isCreateGap(view)) return ctx.t('portal.failure.createGap');
  const code = failureCodeOf(view);
  if (code) return portalFailureCodeText(ctx, code, view.form);
  switch (view.reason) {
    case 'lost':
      return ctx.t(view.stage === 'before' ? 'portal.failure.lostBefore' : 'portal.failure.lost');
    case 'fill_failed':
      return ctx.t(view.stage === 'after_code' ? 'portal.failure.fillFailedAfterCode' : 'portal.failure.fillFailed');
    default:
      return ctx.t(reasonTexts[view.reason ?? ''] ?? 'portal.failure.internal');
  }
}

const reasonNextKeys: Record<string, string | null> = {
  not_open: null,
  executor_missing: null,
  executor_incompatible: null,
  not_ready: null,
  service: 'portal.failure.nextService',
  network: 'portal.failure.nextNetwork',
  fill_failed: 'portal.failure.nextFillFailed',
  wait_ended: 'portal.failure.nextWaitEnded',
  lost: 'portal.failure.nextRetry',
  internal: 'portal.failure.nextRetry',
};

/** The catalogue key of the next step after a failure; null when there is nothing to do next. */
export function portalFailureNextKey(view: PortalView): string | null {
  if (isCreateGap(view)) return null;
  const code = failureCodeOf(view);
  if (code) return knownCodes.has(code) ? `portal.failure.codeNext.${code}` : 'portal.failure.nextRetry';
  const reason = view.reason ?? '';
  return Object.prototype.hasOwnProperty.call(reasonNextKeys, reason) ? (reasonNextKeys[reason] ?? null) : 'portal.failure.nextRetry';
}

/** Whether "Try again" with nothing changed may work. */
export function retryHelps(view: PortalView): boolean {
  const code = failureCodeOf(view);
  if (code) return !noRetryCodes.has(code);
  return view.reason !== 'fill_failed';
}

/** Whether the outcome still allows a new fill of the task. */
export function allowsNewFill(view: PortalView): boolean {
  if (view.state === 'done' || view.state === 'mismatch') return false;
  if (view.state !== 'failed') return true;
  if (view.reason === 'not_open' || view.reason === 'executor_missing' || view.reason === 'executor_incompatible') return false;
  return !isCreateGap(view);
}

/** A moment as the short local date and time; the text itself when it names no moment. */
export function shortLocalTime(value: string | number | Date, language: string): string {
  const parts = formatDateTimeParts(value, language, 'short');
  return parts.valid ? parts.local : String(value);
}

/** The status line of a view; empty for the states whose prompt speaks instead. */
export function portalStatusText(ctx: TextContext, view: PortalView): string {
  const { t, portal } = ctx;
  switch (view.state) {
    case 'starting':
      return t('portal.starting');
    case 'creating':
      return t('portal.creating', { portal });
    case 'create_unconfirmed':
      return view.issued_at
        ? t('portal.createUnconfirmed', { when: shortLocalTime(view.issued_at, ctx.language), portal })
        : t('portal.createUnsaved', { portal });
    case 'filling':
      return t('portal.filling');
    case 'reconnecting':
      return t('portal.reconnecting');
    case 'needs_facts':
      return t('portal.needsFacts', { count: view.count ?? view.labels?.length ?? 0 });
    case 'review':
    case 'done':
      return readbackSummaryText(t, view.state, view.readback);
    case 'mismatch':
      return t('portal.mismatch', { count: view.readback?.mismatches ?? view.mismatch_refs?.length ?? 0 });
    case 'failed':
      return portalFailureText(ctx, view);
    default:
      return '';
  }
}
