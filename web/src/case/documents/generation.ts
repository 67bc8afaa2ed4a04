// The pure parts of form generation: which tasks are forms, their labels, file names, the stable
// fill key, the compact validation sent to the records service, and the texts of outcomes.
import type { TFunction } from 'i18next';
import { currentLanguage, localizedLabel } from '../../i18n/i18n';
import { isItemSatisfied } from '../case-items';
import type { CaseDetail, CaseTask, CaseTemplate, Json, RequirementEntry } from '../case-types';
import type { FormFillOutcome } from './fill-job';
import { sha256Hex, type Validation } from './morvex-client';

export const FORM_TIME_ZONE = 'America/Vancouver';

export interface FormTask {
  id: string;
  task_key: string;
  status: string;
  revision: number | string;
  participant_id: string | null;
  last_fill: { filled_at?: string | null; as_of?: string | null; changed_since?: boolean | null } | null;
  not_required_reason: string | null;
}

const ACRONYMS = new Set(['BC', 'PNP', 'BCPNP', 'IRCC', 'EEBC', 'LMIA', 'PDF']);

/** CONSTANT_CASE (or kebab-case) words as capitalised words; known acronyms stay upper case. */
export function humanizeCode(code: string): string {
  return code
    .split(/[_\-\s]+/)
    .filter(Boolean)
    .map((word) => {
      const upper = word.toUpperCase();
      return ACRONYMS.has(upper) ? upper : upper.charAt(0) + upper.slice(1).toLowerCase();
    })
    .join(' ');
}

/** The case's tasks that are PDF forms and needed: the portal task is filled elsewhere. */
export function formTasks(app: CaseDetail, template: CaseTemplate | null): FormTask[] {
  const website = new Set((template?.targets ?? []).filter((t) => t.kind === 'website').map((t) => t.task_key));
  return (app.tasks ?? [])
    .filter((t) => t.status !== 'not_required' && !website.has(t.task_key ?? '') && t.kind !== 'fill' && t.kind !== 'website')
    .map((t) => {
      const raw = t as CaseTask & Json;
      return {
        id: String(t.id ?? t.task_id ?? ''),
        task_key: t.task_key ?? '',
        status: t.status ?? 'open',
        revision: (raw.revision as number | string | undefined) ?? 0,
        participant_id: t.participant_id ?? null,
        last_fill: (raw.last_fill as FormTask['last_fill']) ?? null,
        not_required_reason: t.not_required_reason ?? null,
      };
    })
    .filter((t) => t.id);
}

/** A form's label: its own name as the template gives it, else its form id (or task key) in words. */
export function formLabel(template: CaseTemplate | null, taskKey: string, language: string = currentLanguage()): string {
  const target = template?.targets?.find((t) => t.task_key === taskKey);
  return localizedLabel(target?.display_name, language) || humanizeCode(target?.binding?.form_id || taskKey.toUpperCase());
}

/** Letters and digits of any script stay; every other run of characters becomes "_". */
export const safeNamePart = (text: string) => text.replace(/[^\p{L}\p{N}]+/gu, '_');

function zoned(at: number): { day: string; time: string } {
  const parts = Object.fromEntries(
    new Intl.DateTimeFormat('en-CA', {
      timeZone: FORM_TIME_ZONE,
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
      hourCycle: 'h23',
    })
      .formatToParts(new Date(at))
      .map((p) => [p.type, p.value]),
  );
  return { day: `${parts.year}-${parts.month}-${parts.day}`, time: `${parts.hour}${parts.minute}${parts.second}` };
}

export const vancouverDay = (at: number) => zoned(at).day;

/** Path separators, control and bidirectional-control characters: what no part of a file name may hold. */
const UNSAFE_IN_NAME = /[/\\\p{Cc}\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/gu;

/** A label or date as a part of a file name: only what cannot stand in one is taken out, with a
 * trailing dot or blank. */
export const namePartOf = (text: string) => text.replace(UNSAFE_IN_NAME, '').replace(/[.\s]+$/u, '');

/**
 * The form's file name: label, person, as-of date and start time joined by "-". The person is made
 * safe as a name (every run that is not a letter or digit becomes "_"); the label and the date keep
 * their blanks and dashes and lose only what a file name cannot hold, since they come from the
 * services too.
 */
export function formFileNames(input: { label: string; person: string; asOf: string | null; startedAt: number }) {
  const { day, time } = zoned(input.startedAt);
  const person = safeNamePart(input.person);
  const stem = [namePartOf(input.label), person === '_' ? '' : person, namePartOf(input.asOf || day), time].filter(Boolean).join('-');
  return { form: `${stem}.pdf`, continuation: `${stem}-continuation.pdf` };
}

/** The same case, form and payload always give the same key, so a repeat reuses the job. */
export async function fillIdempotencyKey(caseId: string, formId: string, payloadSha256: string): Promise<string> {
  return `v4-${(await sha256Hex(new TextEncoder().encode(caseId + formId + payloadSha256))).slice(0, 32)}`;
}

export function compactValidation(v: Validation): Json {
  return {
    validation_id: v.validation_id ?? '',
    valid_for_complete_fill: v.valid_for_complete_fill ?? false,
    resolved_revision: {
      revision_id: v.resolved_revision?.revision_id ?? '',
      schema_version: v.resolved_revision?.schema_version ?? '',
    },
    errors: v.errors.map((e) => ({ code: e.code, path: e.path })),
    warnings: v.warnings.map((w) => ({ code: w.code, path: w.path })),
    missing_fields: v.missing_fields,
  };
}

/** The text of an outcome other than "done", and its details line. */
export function outcomeText(t: TFunction, outcome: FormFillOutcome): { text: string; details: string | null } {
  switch (outcome.kind) {
    case 'rate_limited':
      return { text: t('generate.rate_limited', { seconds: outcome.retryAfter ?? 60 }), details: null };
    case 'failed': {
      const ref = outcome.recovery?.support_ref;
      const text = t('generate.failed') + (ref ? ` ${t('generate.supportRef', { ref })}` : '');
      return { text, details: outcome.code };
    }
    case 'version_mismatch':
      return {
        text: t('generate.version_mismatch'),
        details: `${outcome.expected.revisionId ?? '?'} ≠ ${outcome.resolved.revisionId ?? '?'}`,
      };
    case 'done':
      return { text: '', details: null };
    default:
      return { text: t(`generate.${outcome.kind}`), details: null };
  }
}

export const hasJob = (o: FormFillOutcome): o is FormFillOutcome & { jobId: string } =>
  'jobId' in o && typeof o.jobId === 'string' && o.jobId !== '';

export const canKeepChecking = (o: FormFillOutcome | null | undefined) =>
  !!o && (o.kind === 'timed_out' || o.kind === 'network_error') && hasJob(o);

/** Workers of "Generate all": at most three, two when the shell recommends two. */
export const batchWorkers = (recommended: number, forms: number) => Math.min(3, Math.max(1, recommended), forms);

/** Runs the items with at most `workers` at a time, each worker taking the next from one list. */
export async function runPool<T>(items: readonly T[], workers: number, run: (item: T) => Promise<void>): Promise<void> {
  let next = 0;
  const worker = async () => {
    while (next < items.length) await run(items[next++]!);
  };
  await Promise.all(Array.from({ length: Math.max(0, Math.min(workers, items.length)) }, worker));
}

/** One entry of "Forms in this case": a target of the template with the case's tasks for it. */
export interface ManifestEntry {
  key: string;
  label: string;
  taskKey: string;
  /** Every task of this target is not needed (or the case has none that is needed). */
  notNeeded: boolean;
  /** Every needed task of this target is ready. */
  ready: boolean;
  /** Open requirement items that a task of this target needs. */
  open: number;
  isWebsite: boolean;
}

/**
 * The template's targets in their order, each with the readiness of the case's tasks for it (from
 * the requirements when they list the task, else the case's own task) and its open items.
 */
export function formsManifest(
  app: CaseDetail,
  template: CaseTemplate | null,
  checked: readonly CaseTask[] | null | undefined,
  items: readonly RequirementEntry[] | null | undefined,
  language = 'en',
): ManifestEntry[] {
  const entries: ManifestEntry[] = [];
  for (const target of template?.targets ?? []) {
    const taskKey = target.task_key ?? '';
    if (!taskKey || entries.some((e) => e.taskKey === taskKey)) continue;
    const tasks = (app.tasks ?? []).filter((t) => t.task_key === taskKey);
    const ids = new Set(tasks.map((t) => String(t.id ?? t.task_id ?? '')));
    const state = tasks.map((t) => ({ ...t, ...checked?.find((c) => c.task_id === (t.id ?? t.task_id)) }));
    const needed = state.filter((t) => t.status !== 'not_required' && t.required !== false && !t.not_required_reason);
    const open = (items ?? []).filter(
      (e) => e.status !== 'inactive' && !e.optional && !isItemSatisfied(e) && (e.targets ?? []).some((x) => ids.has(x.task_id ?? '')),
    ).length;
    const website = target.kind === 'website';
    entries.push({
      key: taskKey,
      label: website ? localizedLabel(target.display_name, language) || humanizeCode(taskKey) : formLabel(template, taskKey, language),
      taskKey,
      notNeeded: needed.length === 0,
      ready: needed.length > 0 && needed.every((t) => t.ready === true),
      open,
      isWebsite: website,
    });
  }
  return entries;
}
