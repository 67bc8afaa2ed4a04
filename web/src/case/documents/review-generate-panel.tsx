// The case's PDF forms in the Review & Generate step: one row per form with "Generate", and
// "Generate all" for the set. A run checks the case, takes the form's data from the records
// service, fills it with the PDF form service, saves the verified PDF (and its continuation page)
// into the save folder, records the fill and marks the task done.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { applicationTaskApi } from '../api/case-operations';
import { personBundleLoader } from '../../core/data/bundle-loader';
import { applicationKeys, personKeys } from '../../core/data/keys';
import { humanizeKey, localizedText, type Localized } from '../../core/data/localized';
import { useFactTypes, usePersonBundles } from '../../core/data/records';
import { useTovaneClient } from '../../core/data/tovane-context';
import { describeError, errorSummary, failureFromError, failureFromFillOutcome, type FailureRecord } from '../../core/failures/failure';
import { chooseSaveFolder, openSavedFile, recommendedConcurrency, revealInFolder, saveFolder } from '../../core/native/native';
import { FailureAlert, showFailureToast } from '../../core/reporting/failure-notice';
import { FailureDetails } from '../../core/reporting/failure-details';
import { TovaneError } from '../../core/services/service-requester';
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from '../../design/alert-dialog';
import { Badge } from '../../design/badge';
import { Button } from '../../design/button';
import { bundleDisplayName } from '../../design/display-names';
import { Progress } from '../../design/progress';
import { localizedLabel } from '../../i18n/i18n';
import type { FactTypeDescriptor } from '../../records';
import { issueAnchor, requirementItemKey, selectionSlots } from '../case-items';
import type { CaseDetail, CaseTemplate, Issue, IssueFix, Json, Requirements } from '../case-types';
import { saveExportFile } from '../export/export-dialog';
import { preloadPdfWriter, UnprintableText, type ContinuationNotice, type PageBundle } from './additional-page';
import { CheckActions } from './check-actions';
import { mergeCheckResult } from './check-result';
import { buildContinuationPdf, continuationNotices, continuationText, isContinuationNotice } from './continuation';
import { pollFillJob, runFillJob, type FillStep, type FormFillOutcome } from './fill-job';
import {
  batchWorkers,
  canKeepChecking,
  compactValidation,
  fillIdempotencyKey,
  formFileNames,
  formLabel,
  formsManifest,
  formTasks,
  outcomeText,
  runPool,
  vancouverDay,
  type FormTask,
  type ManifestEntry,
} from './generation';
import { morvexClient as defaultMorvexClient, type MorvexClient, type Validation } from './morvex-client';

type RunStep = 'checking' | 'payload' | FillStep;

interface MadeRecord {
  asOf: string | null;
  at: number;
  before: string | null;
}

type Phase =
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

interface MappedIssue {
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

interface WarningsEntry {
  form: string;
  warnings: Validation['warnings'];
  mapped: MappedIssue[];
  resolve: (accept: boolean) => void;
}

interface Counters {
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
const recommended = () =>
  (concurrency ??= recommendedConcurrency().then(
    (n) => (Number.isFinite(n) && n > 0 ? n : 3),
    () => 3,
  ));

/** The failure record of an outcome, in the shape the report dialog reads. */
function fillFailure(outcome: FormFillOutcome, form: string): FailureRecord {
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

const lastPart = (path: string) => path.split(/[\\/]/).pop() ?? path;

export function ReviewGeneratePanel(props: ReviewGeneratePanelProps) {
  const { t, i18n } = useTranslation();
  const { app, template, requirements, locked, beforeRun, onEngineErrors, onJump } = props;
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

  /** The field an issue points at: its requirement item, else its fix's fact type, else "A box on the form". */
  const issueLabel = (issue: MappedIssue): string => {
    const fix = (issue.fix ?? null) as IssueFix | null;
    if (fix) {
      const anchor = issueAnchor({ code: issue.code ?? '', fix } as Issue);
      const entry = anchor ? requirements?.items?.find((e) => requirementItemKey(e.item) === anchor) : undefined;
      const name = localizedLabel(entry?.display_name, i18n.language);
      if (name) return name;
      const type = (factTypes.data as FactTypeDescriptor[] | undefined)?.find((d) => d.fact_type === fix.fact_type);
      const typeName = localizedLabel(type?.display_name as never, i18n.language);
      if (typeName) return typeName;
    }
    return t('generate.formBox');
  };
  const issueText = (issue: MappedIssue): string => {
    if (issue.detail && i18n.exists(`applications.issueCodes.${issue.detail}`)) return t(`applications.issueCodes.${issue.detail}`);
    if (issue.severity === 'warning' && issue.code !== 'intentionally_blank') {
      if (typeof issue.limit === 'number') return t('generate.reviewTooLong', { limit: issue.limit });
      if (issue.rule === 'not_before_today' || issue.rule === 'after_today') return t('generate.reviewLaterDate');
      return issue.message || t('generate.issueCodes.morvex_warning');
    }
    return t(`generate.issueCodes.${issue.code}`, { defaultValue: t('generate.issueCodes.value_invalid') });
  };
  const describeIssue = (issue: MappedIssue) => t('generate.reviewItem', { label: issueLabel(issue), text: issueText(issue) });
  const signMessages = (taskId: string) =>
    (notices ?? [])
      .filter((n): n is Json => !!n && (n as Json).kind === 'sign_declaration' && (n as Json).task_id === taskId)
      .map((n) => localizedText(n.message as Localized | string | null, i18n.language))
      .filter(Boolean);
  const slots = useMemo(
    () =>
      selectionSlots({
        selections: requirements?.selections ?? [],
        issues: requirements?.issues ?? [],
        inputs: app.selections ?? [],
        participants,
        entries: requirements?.items ?? [],
      }),
    [requirements, app.selections, participants],
  );
  const noticePeople = useMemo(
    () => [
      ...new Set(
        ((notices ?? []) as ContinuationNotice[])
          .filter(isContinuationNotice)
          .flatMap((n) => participants.find((p) => p.participant_id === n.participant_id)?.person_id ?? []),
      ),
    ],
    [notices, participants],
  );
  const noticeBundles = usePersonBundles(noticePeople);
  const continuationLines = (taskId: string) =>
    continuationNotices(notices, taskId).map((n) => {
      const personId = participants.find((p) => p.participant_id === n.participant_id)?.person_id;
      const rows = ((personId ? noticeBundles.get(personId)?.fact_rows : null) ?? []) as { fact_id?: string; fact_type?: string }[];
      const kinds = [
        ...new Set(
          (n.fact_ids ?? []).flatMap((id) => {
            const type = rows.find((r) => r.fact_id === id)?.fact_type;
            const descriptor = type ? (factTypes.data as FactTypeDescriptor[] | undefined)?.find((d) => d.fact_type === type) : null;
            return type ? [localizedLabel(descriptor?.display_name, i18n.language) || humanizeKey(type)] : [];
          }),
        ),
      ];
      const positionName = (ordinal: number) => {
        const slot = slots.find((s) => s.participantId === n.participant_id && s.slot === n.slot && s.ordinal === ordinal);
        return slot ? localizedLabel(slot.name, i18n.language) || null : null;
      };
      return continuationText(n, { t, language: i18n.language, positionName, kinds }).join(' ');
    });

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

  const anyRunning = batchRunning || Object.values(phases).some((p) => p.phase === 'running');
  const batchDone = runnable.filter((f) => phases[f.id]?.phase !== 'running').length;
  const latestAsOf = useMemo(() => {
    const days = forms.map((f) => f.last_fill?.as_of).filter((d): d is string => !!d);
    return days.sort().at(-1) ?? vancouverDay(now());
  }, [forms, now]);

  const head = queue[0];
  const answer = (accept: boolean) => {
    if (!head) return;
    head.resolve(accept);
    setQueue((q) => q.slice(1));
  };

  const manifest = useMemo(
    () => props.manifest ?? formsManifest(app, template, requirements?.tasks, requirements?.items, i18n.language),
    [props.manifest, app, template, requirements?.tasks, requirements?.items, i18n.language],
  );

  if (forms.length === 0) return null;

  const completed = (task: FormTask) => {
    const phase = phases[task.id] ?? { phase: 'idle' };
    const outcome = phase.phase === 'outcome' ? phase.outcome : null;
    return outcome?.kind === 'done' || (phase.phase === 'idle' && (task.status === 'done' || !!task.last_fill));
  };
  const needsGenerating = (task: FormTask) => !notNeededReason(task) && (!completed(task) || !!task.last_fill?.changed_since);
  const entryBadge = (entry: ManifestEntry) =>
    entry.ready ? (
      <Badge variant="success">{t('caseOutline.complete')}</Badge>
    ) : entry.open > 0 ? (
      <Badge variant="warning">{t('caseOutline.leftCount', { count: entry.open })}</Badge>
    ) : (
      <Badge variant="secondary">{t('caseOutline.notReady')}</Badge>
    );
  const row = (task: FormTask, inGroup = false) => (
    <FormRow
      key={task.id}
      task={task}
      label={formLabel(template, task.task_key)}
      inGroup={inGroup}
      who={personName(task.participant_id)}
      phase={phases[task.id] ?? { phase: 'idle' }}
      issues={issues[task.id] ?? []}
      notNeeded={notNeededReason(task)}
      disabled={locked || batchRunning || running.current.has(task.id)}
      describeIssue={describeIssue}
      latestAsOf={latestAsOf}
      signs={signMessages(task.id)}
      continuation={continuationLines(task.id)}
      onGenerate={() => void runOne(task, null, null)}
      onKeepChecking={(o, made) => void keepChecking(task, o, made)}
      onFix={onJump ? jumpToIssue : undefined}
    />
  );
  const notNeededText = (reason: string, who: string[]) => {
    const kind = reason === 'under_age' ? 'under_age' : 'other';
    return who.length ? t(`generate.notRequiredFor.${kind}`, { who: who.join(', ') }) : t(`generate.notRequired.${kind}`);
  };

  // The forms by their entry of "Forms in this case", then the forms of no entry; the forms not
  // needed are gathered at the end by label and reason, unless their entry has no other form.
  const pdfEntries = manifest.filter((e) => !e.isWebsite);
  const placed = new Set<string>();
  const leftOver: FormTask[] = [];
  const body: ReactNode[] = [];
  for (const entry of pdfEntries) {
    const ofEntry = forms.filter((f) => f.task_key === entry.taskKey);
    ofEntry.forEach((f) => placed.add(f.id));
    const active = ofEntry.filter((f) => !notNeededReason(f));
    if (ofEntry.length === 0) {
      body.push(
        <li key={entry.key} className="flex flex-wrap items-center justify-between gap-2 rounded-md border border-border px-3 py-2 text-sm">
          <strong>{entry.label}</strong>
          {entry.notNeeded ? <span className="text-foreground-secondary">{t('applications.itemStatus.inactive')}</span> : entryBadge(entry)}
        </li>,
      );
    } else if (active.length === 0) {
      body.push(
        <li key={entry.key} className="grid gap-1 rounded-md border border-border px-3 py-2 text-sm text-foreground-secondary">
          <strong className="text-foreground-primary">{entry.label}</strong>
          {ofEntry.map((f) => (
            <span key={f.id}>{notNeededText(notNeededReason(f)!, [personName(f.participant_id)].filter(Boolean))}</span>
          ))}
        </li>,
      );
    } else if (active.length === 1 && ofEntry.length === 1) {
      body.push(row(active[0]!));
    } else {
      leftOver.push(...ofEntry.filter((f) => notNeededReason(f)));
      const outcomes = active.map((f) => phases[f.id]).map((p) => (p?.phase === 'outcome' ? p.outcome : null));
      const allMismatch = outcomes.every((o) => o?.kind === 'version_mismatch');
      body.push(
        <li key={entry.key} className="grid gap-2 rounded-md border border-border px-3 py-2 text-sm" aria-label={entry.label}>
          <span className="flex flex-wrap items-center justify-between gap-2">
            <strong>{entry.label}</strong>
            {!active.every(completed) && entryBadge(entry)}
          </span>
          {allMismatch && outcomes[0] && (
            <p className="text-warning-600">
              {t('generate.version_mismatch')} <span className="text-xs">{outcomeText(t, outcomes[0]).details}</span>
            </p>
          )}
          <ul className="grid gap-2">{active.map((f) => row(f, true))}</ul>
        </li>,
      );
    }
  }
  for (const f of forms) {
    if (placed.has(f.id)) continue;
    if (notNeededReason(f)) leftOver.push(f);
    else body.push(row(f));
  }
  const notNeededGroups = new Map<string, { label: string; reason: string; who: string[] }>();
  for (const f of leftOver) {
    const label = formLabel(template, f.task_key);
    const reason = notNeededReason(f) === 'under_age' ? 'under_age' : 'other';
    const group = notNeededGroups.get(`${label}\u0000${reason}`) ?? { label, reason, who: [] };
    const who = personName(f.participant_id);
    if (who && !group.who.includes(who)) group.who.push(who);
    notNeededGroups.set(`${label}\u0000${reason}`, group);
  }
  for (const [key, g] of notNeededGroups)
    body.push(
      <li
        key={`not-needed:${key}`}
        className="flex flex-wrap items-center justify-between gap-2 rounded-md border border-border px-3 py-2 text-sm text-foreground-secondary"
      >
        <span>{g.label}</span>
        <span>{notNeededText(g.reason, g.who)}</span>
      </li>,
    );

  const emphasiseAll = forms.some(needsGenerating) && !pdfEntries.some((e) => !e.notNeeded && !e.ready);
  const issueCount = props.checkIssueCount ?? 0;
  return (
    <section
      className="grid gap-3 rounded-lg border border-border bg-background-elevated p-4"
      aria-label={t('generate.title')}
      data-field-name="generate-forms"
    >
      <div className="flex flex-wrap items-center justify-between gap-2">
        <h3 className="text-base font-semibold text-foreground-primary">{t('generate.title')}</h3>
        <span className="flex flex-wrap items-center gap-2">
          <CheckActions
            onCheck={props.onRunCheck}
            checking={props.checkPending}
            issueCount={issueCount}
            drawerOpen={!!props.drawerOpen}
            onToggleResults={props.onShowCheckResults}
            onFixNext={props.onFixNext}
          />
          {runnable.length > 1 && (
            <Button
              variant={emphasiseAll ? 'primary' : 'secondary'}
              disabled={locked || anyRunning}
              loading={batchRunning}
              onClick={() => void generateAll()}
            >
              {t('generate.generateAll')}
            </Button>
          )}
        </span>
      </div>
      {batchRunning && (
        <Progress
          aria-label={t('generate.batchProgress', { done: batchDone, total: runnable.length })}
          value={batchDone}
          max={runnable.length}
        />
      )}
      {locked && <p className="text-sm text-foreground-secondary">{t('applications.lockedBanner')}</p>}
      <SaveFolderBar lastSaved={lastSaved} />
      <p className="text-xs text-foreground-secondary">{t('generate.dated', { day: latestAsOf })}</p>
      {pdfEntries.length > 0 && <h4 className="text-sm font-semibold text-foreground-secondary">{t('caseOutline.formsManifest')}</h4>}
      <ul className="grid gap-2">{body}</ul>
      <AlertDialog open={!!head} onOpenChange={(open) => !open && answer(false)}>
        {head && (
          <AlertDialogContent>
            <AlertDialogHeader>
              <AlertDialogTitle>{t('generate.warningsTitle', { form: head.form })}</AlertDialogTitle>
              <AlertDialogDescription>{t('generate.warningsDescription')}</AlertDialogDescription>
            </AlertDialogHeader>
            <ul className="grid gap-1 text-sm">
              {head.mapped.length
                ? head.mapped.map((m, i) => (
                    <li key={i} className="grid gap-1">
                      {describeIssue(m)}
                      <FailureDetails text={[m.morvex_code, m.path, m.message ?? m.detail].filter(Boolean).join(' · ')} />
                    </li>
                  ))
                : head.warnings.map((w, i) => (
                    <li key={i}>
                      {t('generate.reviewItem', {
                        label: t('generate.formBox'),
                        text: w.message || t('generate.issueCodes.morvex_warning'),
                      })}
                    </li>
                  ))}
            </ul>
            <AlertDialogFooter>
              <AlertDialogCancel onClick={() => answer(false)}>{t('common.cancel')}</AlertDialogCancel>
              <AlertDialogAction onClick={() => answer(true)}>{t('generate.fillAnyway')}</AlertDialogAction>
            </AlertDialogFooter>
          </AlertDialogContent>
        )}
      </AlertDialog>
    </section>
  );
}

interface FormRowProps {
  task: FormTask;
  label: string;
  /** Inside its entry's group, which names the form already. */
  inGroup?: boolean;
  onFix?: (issue: MappedIssue) => void;
  who: string;
  phase: Phase;
  issues: MappedIssue[];
  notNeeded: string | null;
  disabled: boolean;
  describeIssue: (issue: MappedIssue) => string;
  latestAsOf: string;
  signs: string[];
  continuation: string[];
  onGenerate: () => void;
  onKeepChecking: (outcome: FormFillOutcome & { jobId?: string }, made: MadeRecord | null) => void;
}

/** The day of a time on this computer's calendar, as YYYY-MM-DD. */
const localDay = (at: Date) => `${at.getFullYear()}-${String(at.getMonth() + 1).padStart(2, '0')}-${String(at.getDate()).padStart(2, '0')}`;

function FormRow(props: FormRowProps) {
  const {
    task,
    label,
    who,
    phase,
    issues,
    notNeeded,
    disabled,
    describeIssue,
    signs,
    continuation,
    latestAsOf,
    onGenerate,
    onKeepChecking,
    inGroup = false,
    onFix,
  } = props;
  const { t, i18n } = useTranslation();
  const outcome = phase.phase === 'outcome' ? phase.outcome : null;
  const completed = outcome?.kind === 'done' || (phase.phase === 'idle' && (task.status === 'done' || !!task.last_fill));
  const changed =
    !!task.last_fill?.changed_since && (phase.phase !== 'outcome' || (phase.made?.before ?? '') < (task.last_fill.filled_at ?? ''));
  const status = (() => {
    switch (phase.phase) {
      case 'running':
        return t(`generate.steps.${phase.step}`);
      case 'unsaved':
        return t('generate.unsaved');
      case 'blocked':
        return t('generate.blocked', { count: phase.count });
      case 'service_error':
        return phase.message;
      case 'outcome':
        return phase.outcome.kind === 'done' ? (phase.saved ? lastPart(phase.saved) : '') : outcomeText(t, phase.outcome).text;
      default: {
        const filled = task.last_fill?.filled_at ? new Date(task.last_fill.filled_at) : null;
        if (!filled || Number.isNaN(filled.getTime())) return '';
        const when =
          localDay(filled) === latestAsOf
            ? filled.toLocaleTimeString(i18n.language, { hour: '2-digit', minute: '2-digit' })
            : filled.toLocaleString(i18n.language, { dateStyle: 'short', timeStyle: 'short' });
        return t('generate.madeAt', { when });
      }
    }
  })();
  if (notNeeded) {
    return (
      <li
        className="flex flex-wrap items-center justify-between gap-2 rounded-md border border-border px-3 py-2 text-sm text-foreground-secondary"
        data-task={task.id}
      >
        <span>{label}</span>
        <span>
          {who
            ? t(`generate.notRequiredFor.${notNeeded === 'under_age' ? 'under_age' : 'other'}`, { who })
            : t(`generate.notRequired.${notNeeded === 'under_age' ? 'under_age' : 'other'}`)}
        </span>
      </li>
    );
  }
  const keep = canKeepChecking(outcome);
  // A form made for another day than the panel's latest, on a day other than its own as-of date.
  const rowAsOf = phase.phase === 'outcome' ? (phase.made?.asOf ?? null) : (task.last_fill?.as_of ?? null);
  const madeOn =
    phase.phase === 'outcome' && phase.made
      ? new Date(phase.made.at)
      : task.last_fill?.filled_at
        ? new Date(task.last_fill.filled_at)
        : null;
  const dated =
    (phase.phase === 'idle' || phase.phase === 'outcome') && rowAsOf && rowAsOf !== latestAsOf && madeOn && localDay(madeOn) !== rowAsOf
      ? rowAsOf
      : null;
  return (
    <li className="grid gap-2 rounded-md border border-border px-3 py-2 text-sm" data-task={task.id} aria-label={label}>
      <div className="flex flex-wrap items-center justify-between gap-2">
        <span className="min-w-0">
          {!inGroup && <strong>{label}</strong>}
          {who && (
            <span className="text-foreground-secondary">
              {!inGroup && ' · '}
              {who}
            </span>
          )}
        </span>
        <span className="flex flex-wrap items-center gap-2">
          {status ? (
            <span role="status" className="text-foreground-secondary">
              {status}
              {dated && <span className="text-warning-600"> {t('generate.datedRow', { day: dated })}</span>}
            </span>
          ) : completed ? (
            <Badge variant={changed ? 'warning' : 'success'}>{t(changed ? 'generate.status.changed' : 'generate.status.upToDate')}</Badge>
          ) : null}
          <Button
            size="sm"
            variant={!completed || changed ? 'primary' : 'secondary'}
            disabled={disabled}
            loading={phase.phase === 'running'}
            onClick={() => (keep && outcome ? onKeepChecking(outcome, phase.phase === 'outcome' ? phase.made : null) : onGenerate())}
          >
            {keep ? t('generate.continue') : completed ? t('generate.regenerate') : t('generate.generate')}
          </Button>
        </span>
      </div>
      {phase.phase === 'service_error' && phase.failure && (
        <FailureAlert about={phase} failure={phase.failure}>
          {phase.message}
        </FailureAlert>
      )}
      {phase.phase === 'service_error' && phase.detail && <FailureDetails text={phase.detail} />}
      {phase.phase === 'outcome' && phase.failure && (
        <FailureAlert about={phase} failure={phase.failure}>
          {[outcomeText(t, phase.outcome).text, outcomeText(t, phase.outcome).details].filter(Boolean).join(' · ')}
        </FailureAlert>
      )}
      {phase.phase === 'outcome' && phase.problem && (
        <FailureAlert about={phase.problem} failure={phase.problem.failure}>
          {phase.problem.text}
        </FailureAlert>
      )}
      {phase.phase === 'outcome' && phase.markDoneFailed && (
        <FailureAlert about={phase.markDoneFailed} failure={phase.markDoneFailed.failure}>
          {phase.markDoneFailed.text}
        </FailureAlert>
      )}
      {continuation.map((line, n) => (
        <p key={`c${n}`} className="text-xs text-foreground-secondary">
          {line}
        </p>
      ))}
      {outcome?.kind === 'done' &&
        signs.map((message, n) => (
          <p key={`s${n}`} className="rounded-md border border-warning-border bg-warning-bg px-2 py-1 text-warning-600">
            {message}
          </p>
        ))}
      {issues.some((i) => i.code === 'intentionally_blank') && (
        <ul className="grid gap-1 text-xs text-foreground-secondary">
          {issues
            .filter((i) => i.code === 'intentionally_blank')
            .map((i, n) => (
              <li key={n}>{describeIssue(i)}</li>
            ))}
        </ul>
      )}
      {issues.some((i) => i.severity === 'error') && (
        <ul className="grid gap-1">
          {issues
            .filter((i) => i.severity === 'error')
            .map((i, n) => (
              <li key={n} className="grid gap-1 rounded-md border border-error-border bg-error-bg px-2 py-1">
                <span className="flex flex-wrap items-center justify-between gap-2">
                  <span>{describeIssue(i)}</span>
                  {onFix && i.fix && (
                    <Button size="sm" variant="secondary" onClick={() => onFix(i)}>
                      {t('validation.navigateToField')}
                    </Button>
                  )}
                </span>
                <FailureDetails text={[i.morvex_code, i.path, i.message ?? i.detail].filter(Boolean).join(' · ')} />
              </li>
            ))}
        </ul>
      )}
    </li>
  );
}

/** Where generated files go, with "Change" and, after a save, "Open folder". */
export function SaveFolderBar({ lastSaved, showFile = false }: { lastSaved: string | null; showFile?: boolean }) {
  const { t } = useTranslation();
  const queryClient = useQueryClient();
  const folder = useQuery({ queryKey: ['desktop', 'save-folder'], queryFn: saveFolder });
  const [choosing, setChoosing] = useState(false);
  const { refetch } = folder;
  useEffect(() => {
    if (lastSaved) void refetch();
  }, [lastSaved, refetch]);
  if (!folder.data) return null;
  const view = folder.data;
  const change = async () => {
    setChoosing(true);
    try {
      const chosen = await chooseSaveFolder(t('generate.folder.pickerTitle'));
      if (chosen) queryClient.setQueryData(['desktop', 'save-folder'], chosen);
    } catch (error) {
      showFailureToast(t, error, 'save');
    } finally {
      setChoosing(false);
    }
  };
  const missing = (view as { missing?: string | null }).missing;
  return (
    <p className="flex flex-wrap items-center gap-2 text-sm text-foreground-secondary" data-testid="save-folder-bar">
      {missing ? (
        <span className="text-warning-600">{t('generate.folder.missing', { missing, folder: view.display })}</span>
      ) : (
        <span>{t('generate.folder.savesTo', { folder: view.display })}</span>
      )}
      <span aria-hidden="true">·</span>
      <Button size="sm" variant="link" loading={choosing} onClick={() => void change()}>
        {t('generate.folder.change')}
      </Button>
      {lastSaved && showFile && (
        <>
          <span>{lastPart(lastSaved)}</span>
          <Button
            size="sm"
            variant="link"
            onClick={() => openSavedFile(lastSaved).catch(() => toast.error(t('generate.folder.openFileFailed')))}
          >
            {t('generate.folder.openFile')}
          </Button>
        </>
      )}
      {lastSaved && (
        <Button
          size="sm"
          variant="link"
          onClick={() => revealInFolder(lastSaved).catch(() => toast.error(t('generate.folder.openFailed')))}
        >
          {t('generate.folder.open')}
        </Button>
      )}
    </p>
  );
}

/** The "After printing" card: what to sign, and which continuation pages to attach. */
export function FormNotices({ notices }: { notices: readonly unknown[] | null | undefined }) {
  const { t, i18n } = useTranslation();
  const list = (notices ?? []) as Json[];
  const formName = (n: Json) => localizedText(n.form_name as Localized | string | null, i18n.language) || String(n.form_id ?? '');
  const signs = list.filter((n) => n.kind === 'sign_declaration' && n.message);
  const seen = new Set<string>();
  const continuations = list.filter((n) => {
    if (n.kind !== 'continuation_rows' || seen.has(String(n.task_id))) return false;
    seen.add(String(n.task_id));
    return true;
  });
  if (signs.length === 0 && continuations.length === 0) return null;
  return (
    <section className="grid gap-2 rounded-lg border border-border p-4" aria-label={t('generate.afterPrinting')}>
      <h3 className="text-base font-semibold">{t('generate.afterPrinting')}</h3>
      <ol className="list-decimal grid gap-1 pl-5 text-sm">
        {signs.map((n, i) => (
          <li key={`s${i}`}>
            {formName(n)}: {localizedText(n.message as Localized | string | null, i18n.language)}
          </li>
        ))}
        {continuations.map((n, i) => (
          <li key={`c${i}`}>{t('generate.attachContinuation', { form: formName(n) })}</li>
        ))}
      </ol>
    </section>
  );
}
