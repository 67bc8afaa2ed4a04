// One form's run, from the check to the saved PDF, and "Keep checking" of a run the form service
// has not finished.
import { useTranslation } from 'react-i18next';
import { TovaneError } from '../../core/services/service-requester';
import type { CaseDetail, CaseTemplate, Json, Requirements } from '../case-types';
import { pollFillJob, runFillJob, type FormFillOutcome } from './fill-job';
import { compactValidation, fillIdempotencyKey, formLabel, type FormTask } from './generation';
import type { FormRunState } from './use-form-run-state';
import type { Counters, EngineError, MadeRecord, MappedIssue } from './use-form-runs';

type HandleOutcome = (
  task: FormTask,
  label: string,
  outcome: FormFillOutcome,
  receiptId: string | null,
  made: MadeRecord | null,
  counters: Counters | null,
  mapped?: MappedIssue[],
) => Promise<void>;

/**
 * Runs one form (checking first unless a batch hands over its check) and keeps checking an
 * unfinished run; a form already running is left alone.
 */
export function useFormRun(
  state: FormRunState,
  options: {
    app: CaseDetail;
    template: CaseTemplate | null;
    beforeRun: () => Promise<boolean>;
    onJump?: (anchor: string) => void;
    engineErrors: (taskId: string, errors: EngineError[]) => void;
    handleOutcome: HandleOutcome;
  },
) {
  const { t } = useTranslation();
  const { app, template, beforeRun, onJump, engineErrors, handleOutcome } = options;
  const { api, morvex, now, running, receipts, issuesRef, setIssues, setPhase, serviceError, askWarnings, takeCheck, refreshRequirements } =
    state;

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

  return { runOne, keepChecking };
}
