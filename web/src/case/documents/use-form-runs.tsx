// The runs of the forms panel: the state of each form's run (checking, filling, the outcome), one
// form's run from the check to the saved PDF and its continuation page, "Keep checking", and
// "Generate all" with its workers; the warnings the form service asks about wait in one queue.
import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { applicationTaskApi } from '../api/case-operations';
import { personBundleLoader } from '../../core/data/bundle-loader';
import { applicationKeys, personKeys } from '../../core/data/keys';
import { useFactTypes } from '../../core/data/records';
import { useTovaneClient } from '../../core/data/tovane-context';
import { describeError, errorSummary, failureFromError, failureFromFillOutcome, type FailureRecord } from '../../core/failures/failure';
import { recommendedConcurrency } from '../../core/native/native';
import { showFailureToast } from '../../core/reporting/failure-notice';
import { TovaneError } from '../../core/services/service-requester';
import { bundleDisplayName } from '../../design/display-names';
import type { FactTypeDescriptor } from '../../records';
import { issueAnchor } from '../case-items';
import type { CaseDetail, CaseTemplate, Issue, IssueFix, Json, Requirements } from '../case-types';
import { saveExportFile } from '../export/export-dialog';
import { preloadPdfWriter, UnprintableText, type PageBundle } from './additional-page';
import { useFormTexts } from './use-form-texts';
import { mergeCheckResult } from './check-result';
import { buildContinuationPdf, continuationNotices } from './continuation';
import { pollFillJob, runFillJob, type FillStep, type FormFillOutcome } from './fill-job';
import {
  batchWorkers,
  compactValidation,
  fillIdempotencyKey,
  formFileNames,
  formLabel,
  formTasks,
  outcomeText,
  runPool,
  type FormTask,
  type ManifestEntry,
} from './generation';
import { morvexClient as defaultMorvexClient, type MorvexClient, type Validation } from './morvex-client';

export type RunStep = 'checking' | 'payload' | FillStep;

export interface MadeRecord {
  asOf: string | null;
  at: number;
  before: string | null;
}

export type Phase =
  | { phase: 'idle' }
  | { phase: 'running'; step: RunStep }
  | { phase: 'unsaved' }
  | { phase: 'blocked'; count: number }
  | { phase: 'service_error'; message: string; detail: string; failure: FailureRecord | null }
  | {
      phase: 'outcome';
      outcome: FormFillOutcome;
      failure: FailureRecord | null;
      saved: string | null;
      problem: { text: string; failure: FailureRecord | null } | null;
      /** A saved form whose task could not be marked done: the file stays, this is said apart. */
      markDoneFailed: { text: string; failure: FailureRecord | null } | null;
      made: MadeRecord | null;
    };

export interface MappedIssue {
  code?: string;
  detail?: string;
  severity?: string;
  path?: string;
  morvex_code?: string;
  message?: string;
  limit?: number | null;
  rule?: string | null;
  fix?: Json | null;
}

/** A line of the case page's "Still to fix" that a form's run left. */
export interface EngineError {
  taskId: string;
  key: string;
  label: string;
  where: string;
  source: 'morvex';
  onOpen: () => void;
}

export interface WarningsEntry {
  form: string;
  warnings: Validation['warnings'];
  mapped: MappedIssue[];
  resolve: (accept: boolean) => void;
}

export interface Counters {
  saved: number;
  blocked: number;
  failed: number;
  refreshRequirements: boolean;
}

export interface ReviewGeneratePanelProps {
  app: CaseDetail;
  template: CaseTemplate | null;
  requirements: Requirements | undefined;
  locked: boolean;
  /** Flushes the case's unsaved answers; false when something could not be saved. */
  beforeRun: () => Promise<boolean>;
  morvex?: MorvexClient;
  /** The clock of file names and made records (tests). */
  now?: () => number;
  /** The "Forms in this case" entries; by default those of the template and the requirements. */
  manifest?: ManifestEntry[];
  /** Takes a check result the panel ran (outside a batch, or the batch's one check). */
  onCheck?: (result: Requirements, notReady: boolean) => void;
  /** The case's own check, with its state and the count of the last check's issues. */
  onRunCheck?: () => void;
  checkPending?: boolean;
  checkIssueCount?: number;
  drawerOpen?: boolean;
  onShowCheckResults?: () => void;
  /** Opens the next item still to fix; null when there is none. */
  onFixNext?: (() => void) | null;
  /** Goes to the place of an anchor on the case page. */
  onJump?: (anchor: string) => void;
  /** The lines a form's run adds to "Still to fix"; an empty list clears the task's. */
  onEngineErrors?: (taskId: string, errors: EngineError[]) => void;
}

let concurrency: Promise<number> | null = null;
export const recommended = () =>
  (concurrency ??= recommendedConcurrency().then(
    (n) => (Number.isFinite(n) && n > 0 ? n : 3),
    () => 3,
  ));

/** The failure record of an outcome, in the shape the report dialog reads. */
export function fillFailure(outcome: FormFillOutcome, form: string): FailureRecord {
  const recovery = outcome.kind === 'failed' ? outcome.recovery : null;
  return failureFromFillOutcome(
    {
      kind: outcome.kind,
      code: outcome.kind === 'failed' ? outcome.code : undefined,
      jobId: 'jobId' in outcome ? outcome.jobId : undefined,
      recovery: recovery
        ? { code: recovery.code ?? undefined, owner: recovery.owner ?? undefined, support_ref: recovery.support_ref ?? undefined }
        : null,
      expected_revision_id: outcome.kind === 'version_mismatch' ? outcome.expected.revisionId : undefined,
      resolved_revision_id: outcome.kind === 'version_mismatch' ? outcome.resolved.revisionId : undefined,
    },
    form,
  );
}

export const lastPart = (path: string) => path.split(/[\\/]/).pop() ?? path;

export function useFormRuns(props: ReviewGeneratePanelProps) {
  const { t, i18n } = useTranslation();
  const { app, template, requirements, locked, beforeRun, onEngineErrors, onJump } = props;
  const { issueLabel, describeIssue, signMessages, continuationLines } = useFormTexts(app, requirements);
  const morvex = props.morvex ?? defaultMorvexClient;
  const now = props.now ?? Date.now;
  const client = useTovaneClient();
  const queryClient = useQueryClient();
  const factTypes = useFactTypes();
  const api = useMemo(() => applicationTaskApi(client, app.id), [client, app.id]);
  const forms = useMemo(() => formTasks(app, template), [app, template]);
  useEffect(preloadPdfWriter, []);
  const [phases, setPhases] = useState<Record<string, Phase>>({});
  const [issues, setIssues] = useState<Record<string, MappedIssue[]>>({});
  const issuesRef = useRef(issues);
  issuesRef.current = issues;
  const [lastSaved, setLastSaved] = useState<string | null>(null);
  const [batchRunning, setBatchRunning] = useState(false);
  const [queue, setQueue] = useState<WarningsEntry[]>([]);
  const running = useRef(new Set<string>());
  // The payload receipt of each task's latest run, so that "Keep checking" records the fill too.
  const receipts = useRef(new Map<string, string>());

  const setPhase = useCallback((taskId: string, phase: Phase) => setPhases((p) => ({ ...p, [taskId]: phase })), []);
  /** A form's run that the service or the save failed: its message, its summary and its report. */
  const serviceError = (error: unknown, operation: 'generate' | 'check'): Phase => ({
    phase: 'service_error',
    message: describeError(t, error),
    detail: errorSummary(error),
    failure: failureFromError(error, operation),
  });
  const notices = requirements?.notices;
  const participants = useMemo(() => app.participants ?? [], [app.participants]);

  const personName = useCallback(
    (participantId: string | null) => {
      const participant =
        participants.find((p) => p.participant_id === participantId) ?? participants.find((p) => p.role === template?.roles?.[0]?.role);
      if (!participant) return '';
      const bundle = participant.person_id ? queryClient.getQueryData<PageBundle>(personKeys.bundle(participant.person_id)) : undefined;
      const name = bundle ? bundleDisplayName(bundle as Parameters<typeof bundleDisplayName>[0]) : '';
      return name && name !== '—' ? name : (participant.display_name ?? '');
    },
    [participants, queryClient, template],
  );

  const notNeededReason = useCallback(
    (task: FormTask) => {
      const checked = requirements?.tasks?.find((x) => x.task_id === task.id);
      if (checked && (checked.required === false || (checked.required === undefined && checked.status === 'not_required')))
        return checked.not_required_reason || 'other';
      return task.not_required_reason;
    },
    [requirements],
  );

  const askWarnings = (form: string, warnings: Validation['warnings'], mapped: MappedIssue[]) =>
    new Promise<boolean>((resolve) => setQueue((q) => [...q, { form, warnings, mapped, resolve }]));

  const loadBundle = (personId: string) =>
    queryClient.fetchQuery({
      queryKey: personKeys.bundle(personId),
      queryFn: () => personBundleLoader(client).load(personId),
    }) as Promise<PageBundle>;

  /** A check result goes to the case page, or straight into the cached requirements without one. */
  const takeCheck = (result: Requirements, notReady: boolean) => {
    if (props.onCheck) props.onCheck(result, notReady);
    else queryClient.setQueryData<Requirements>(applicationKeys.requirements(app.id), (old) => mergeCheckResult(old, result));
  };
  const engineErrors = (taskId: string, errors: EngineError[]) => onEngineErrors?.(taskId, errors);
  const jumpToIssue = (issue: MappedIssue) => {
    const fix = (issue.fix ?? null) as IssueFix | null;
    const anchor = fix ? issueAnchor({ code: issue.code ?? '', fix } as Issue) : null;
    onJump?.(anchor ?? 'generate-forms');
  };
  /** The "Still to fix" lines of a finished outcome: the form's errors, or the outcome itself. */
  const outcomeEngineErrors = (task: FormTask, label: string, outcome: FormFillOutcome, mapped: MappedIssue[]) => {
    if (outcome.kind !== 'needs_correction' && outcome.kind !== 'failed') return engineErrors(task.id, []);
    const errors = mapped.filter((i) => i.severity === 'error');
    engineErrors(
      task.id,
      errors.length
        ? errors.map((issue, index) => ({
            taskId: task.id,
            key: `morvex:${task.id}:${issue.code ?? ''}:${issue.path ?? ''}:${index}`,
            label: issueLabel(issue),
            where: label,
            source: 'morvex' as const,
            onOpen: () => jumpToIssue(issue),
          }))
        : [
            {
              taskId: task.id,
              key: `morvex:${task.id}:${outcome.kind}`,
              label,
              where: outcomeText(t, outcome).text,
              source: 'morvex' as const,
              onOpen: () => onJump?.('generate-forms'),
            },
          ],
    );
  };

  const refreshCase = () => void queryClient.invalidateQueries({ queryKey: applicationKeys.detail(app.id) });
  const refreshRequirements = () => void queryClient.invalidateQueries({ queryKey: applicationKeys.requirements(app.id) });

  /** Saves a finished outcome's files, records the fill and marks the task done. */
  const handleOutcome = async (
    task: FormTask,
    label: string,
    outcome: FormFillOutcome,
    receiptId: string | null,
    made: MadeRecord | null,
    counters: Counters | null,
    mapped: MappedIssue[] = [],
  ) => {
    outcomeEngineErrors(task, label, outcome, mapped);
    const record = async () => {
      if (!receiptId) return;
      const body =
        outcome.kind === 'done'
          ? { job_id: outcome.jobId, status: 'succeeded', pdf_sha256: outcome.pdf.sha256 }
          : (outcome.kind === 'failed' || outcome.kind === 'needs_correction') && outcome.jobId
            ? { job_id: outcome.jobId, status: 'failed' }
            : null;
      if (!body) return;
      try {
        await api.recordFill(receiptId, body);
      } catch (error) {
        showFailureToast(t, error, 'generate');
      }
    };
    if (outcome.kind !== 'done') {
      if (counters) counters.failed += 1;
      const reportable = ['failed', 'timed_out', 'network_error', 'version_mismatch', 'forbidden'].includes(outcome.kind);
      setPhase(task.id, {
        phase: 'outcome',
        outcome,
        failure: reportable ? fillFailure(outcome, label) : null,
        saved: null,
        problem: null,
        markDoneFailed: null,
        made,
      });
      await record();
      return;
    }
    const names = formFileNames({ label, person: personName(task.participant_id), asOf: made?.asOf ?? null, startedAt: made?.at ?? now() });
    let saved: string;
    try {
      saved = await saveExportFile(outcome.pdf.bytes, names.form);
    } catch (error) {
      if (counters) counters.failed += 1;
      setPhase(task.id, serviceError(error, 'generate'));
      return;
    }
    let problem: { text: string; failure: FailureRecord | null } | null = null;
    let continuationSaved = false;
    const taskNotices = continuationNotices(notices, task.id);
    if (taskNotices.length > 0) {
      try {
        const bytes = await buildContinuationPdf({
          notices: taskNotices,
          participants,
          descriptors: (factTypes.data ?? []) as FactTypeDescriptor[],
          loadBundle,
        });
        if (bytes) {
          await saveExportFile(bytes, names.continuation);
          continuationSaved = true;
        }
      } catch (error) {
        problem =
          error instanceof UnprintableText
            ? { text: t('generate.continuationUnprintable', { text: error.text }), failure: null }
            : { text: describeError(t, error), failure: failureFromError(error, 'generate') };
      }
    }
    setLastSaved(saved);
    if (counters) counters.saved += 1;
    else {
      const signs = signMessages(task.id);
      toast.success(t(continuationSaved && !problem ? 'generate.savedWithContinuation' : 'generate.savedForm', { form: label }), {
        description: signs.length ? signs.join('\n') : undefined,
      });
    }
    const donePhase = { phase: 'outcome' as const, outcome, failure: null, saved, problem, markDoneFailed: null, made };
    setPhase(task.id, donePhase);
    await record();
    if (task.status !== 'done') {
      try {
        await api.markDone(task.id, task.revision);
      } catch (error) {
        // The file is saved: the row stays done and says apart that the task was not marked.
        setPhase(task.id, { ...donePhase, markDoneFailed: { text: describeError(t, error), failure: failureFromError(error, 'save') } });
      }
    }
    if (!counters) refreshCase();
  };

  const runOne = async (task: FormTask, given: Requirements | null, counters: Counters | null) => {
    if (running.current.has(task.id)) return;
    running.current.add(task.id);
    const label = formLabel(template, task.task_key);
    try {
      setIssues((m) => ({ ...m, [task.id]: [] }));
      engineErrors(task.id, []);
      let result = given;
      if (!result) {
        setPhase(task.id, { phase: 'running', step: 'checking' });
        if (!(await beforeRun())) {
          setPhase(task.id, { phase: 'unsaved' });
          return;
        }
        result = (await api.check()) as Requirements;
        const mine = result.tasks?.find((x) => x.task_id === task.id);
        takeCheck(result, !!mine && mine.status !== 'not_required' && mine.ready === false);
      }
      const checked = result.tasks?.find((x) => x.task_id === task.id);
      if (checked?.status === 'not_required') {
        setPhase(task.id, { phase: 'idle' });
        return;
      }
      if (checked && checked.ready === false) {
        if (counters) counters.blocked += 1;
        const blocking = (checked as Json).blocking;
        const count = typeof blocking === 'number' ? blocking : Array.isArray(blocking) ? blocking.length : (result.issues?.length ?? 0);
        setPhase(task.id, { phase: 'blocked', count });
        return;
      }
      setPhase(task.id, { phase: 'running', step: 'payload' });
      const startedAt = now();
      const payload = await api.payload(task.id);
      const binding = (payload.binding ?? {}) as Json;
      const receiptId = typeof payload.receipt_id === 'string' ? payload.receipt_id : null;
      if (receiptId) receipts.current.set(task.id, receiptId);
      else receipts.current.delete(task.id);
      const made: MadeRecord = {
        asOf: typeof binding.as_of === 'string' ? binding.as_of : null,
        at: startedAt,
        before: task.last_fill?.filled_at ?? null,
      };
      const formId = String(binding.form_id ?? '');
      const request = {
        ...((payload.fill_job_request ?? {}) as Json),
        idempotency_key: await fillIdempotencyKey(app.id, formId, String(payload.payload_sha256 ?? '')),
        allow_incomplete: false,
      };
      let mapped: MappedIssue[] = [];
      const outcome = await runFillJob(
        morvex,
        { formId, revisionId: String(binding.revision_id ?? ''), schemaVersion: String(binding.schema_version ?? '') },
        request,
        {
          onStep: (step) => setPhase(task.id, { phase: 'running', step }),
          onValidated: async (validation) => {
            if (!receiptId) return;
            const answer = await api.mapValidation(receiptId, compactValidation(validation));
            mapped = Array.isArray(answer.issues) ? (answer.issues as MappedIssue[]) : [];
            setIssues((m) => ({ ...m, [task.id]: mapped }));
            return { intentionallyMissing: Array.isArray(answer.intentionally_missing) ? (answer.intentionally_missing as string[]) : [] };
          },
          acceptWarnings: (warnings) =>
            askWarnings(
              label,
              warnings,
              mapped.filter((i) => i.severity === 'warning' && i.code !== 'intentionally_blank'),
            ),
        },
      );
      await handleOutcome(task, label, outcome, receiptId, made, counters, mapped);
    } catch (error) {
      if (error instanceof TovaneError && error.code === 'not_ready') {
        engineErrors(task.id, [
          {
            taskId: task.id,
            key: `morvex-not-ready:${task.id}`,
            label,
            where: t('generate.title'),
            source: 'morvex',
            onOpen: () => onJump?.('generate-forms'),
          },
        ]);
        if (counters) {
          counters.blocked += 1;
          counters.refreshRequirements = true;
        } else refreshRequirements();
        setPhase(task.id, { phase: 'blocked', count: 1 });
      } else {
        if (counters) counters.failed += 1;
        setPhase(task.id, serviceError(error, 'generate'));
      }
    } finally {
      running.current.delete(task.id);
    }
  };

  const keepChecking = async (task: FormTask, outcome: FormFillOutcome & { jobId?: string }, made: MadeRecord | null) => {
    if (!outcome.jobId || running.current.has(task.id)) return;
    running.current.add(task.id);
    const label = formLabel(template, task.task_key);
    try {
      const next = await pollFillJob(morvex, outcome.jobId, { onStep: (step) => setPhase(task.id, { phase: 'running', step }) });
      await handleOutcome(task, label, next, receipts.current.get(task.id) ?? null, made, null, issuesRef.current[task.id] ?? []);
    } catch (error) {
      setPhase(task.id, serviceError(error, 'generate'));
    } finally {
      running.current.delete(task.id);
    }
  };

  const runnable = forms.filter((f) => !notNeededReason(f));

  const generateAll = async () => {
    if (runnable.length === 0 || batchRunning) return;
    setBatchRunning(true);
    try {
      for (const f of runnable) setPhase(f.id, { phase: 'running', step: 'checking' });
      if (!(await beforeRun())) {
        for (const f of runnable) setPhase(f.id, { phase: 'unsaved' });
        return;
      }
      let result: Requirements;
      try {
        result = (await api.check()) as Requirements;
        const checkedTasks = result.tasks ?? [];
        takeCheck(
          result,
          runnable.some((f) => {
            const c = checkedTasks.find((x) => x.task_id === f.id);
            return !!c && c.status !== 'not_required' && c.ready === false;
          }),
        );
      } catch (error) {
        for (const f of runnable) setPhase(f.id, serviceError(error, 'check'));
        return;
      }
      const counters: Counters = { saved: 0, blocked: 0, failed: 0, refreshRequirements: false };
      await runPool(runnable, batchWorkers(await recommended(), runnable.length), (f) => runOne(f, result, counters));
      const total = counters.saved + counters.blocked + counters.failed;
      if (counters.saved > 0 && counters.blocked + counters.failed === 0)
        toast.success(t('generate.batchSaved', { count: counters.saved }));
      else if (counters.saved > 0) toast.warning(t('generate.batchPartial', { saved: counters.saved, total }));
      else if (counters.blocked + counters.failed > 0)
        toast.error(t('generate.batchFailed', { count: counters.blocked + counters.failed }));
      if (counters.refreshRequirements) refreshRequirements();
      if (counters.saved > 0) refreshCase();
    } finally {
      setBatchRunning(false);
    }
  };

  return {
    describeIssue,
    signMessages,
    continuationLines,
    t,
    i18n,
    app,
    template,
    requirements,
    locked,
    onJump,
    now,
    forms,
    phases,
    issues,
    lastSaved,
    batchRunning,
    queue,
    setQueue,
    running,
    personName,
    notNeededReason,
    jumpToIssue,
    runOne,
    keepChecking,
    runnable,
    generateAll,
  };
}
