// A form run's end: the outcome's phase, the saved PDF and its additional page, the fill recorded
// with the case and the task marked done.
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { describeError, failureFromError, failureFromFillOutcome, type FailureRecord } from '../../core/failures/failure';
import { showFailureToast } from '../../core/reporting/failure-notice';
import type { CaseDetail, Requirements } from '../case-types';
import { saveExportFile } from '../export/export-dialog';
import type { FormFillOutcome } from './fill-job';
import { formFileNames, type FormTask } from './generation';
import { useContinuationPage } from './use-continuation-page';
import type { FormRunState } from './use-form-run-state';
import type { Counters, MadeRecord, MappedIssue } from './use-form-runs';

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

/** Takes a finished outcome: saves its files, records the fill and marks the task done. */
export function useFormOutcome(
  state: FormRunState,
  app: CaseDetail,
  requirements: Requirements | undefined,
  personName: (participantId: string | null) => string,
  signMessages: (taskId: string) => string[],
  outcomeEngineErrors: (task: FormTask, label: string, outcome: FormFillOutcome, mapped: MappedIssue[]) => void,
) {
  const { t } = useTranslation();
  const { api, now, setPhase, setLastSaved, serviceError, refreshCase } = state;
  const saveContinuation = useContinuationPage(app, requirements);

  return async (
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
    const { continuationSaved, problem } = await saveContinuation(task.id, names.continuation);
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
}
