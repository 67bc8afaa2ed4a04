// What the runs of the forms panel share: the state of each form's run, the warnings waiting for an
// answer, the case's task service and the ways a run hands its check back to the case page.
import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { applicationTaskApi } from '../api/case-operations';
import { applicationKeys } from '../../core/data/keys';
import { useTovaneClient } from '../../core/data/tovane-context';
import { describeError, errorSummary, failureFromError } from '../../core/failures/failure';
import type { Requirements } from '../case-types';
import { mergeCheckResult } from './check-result';
import { morvexClient as defaultMorvexClient, type Validation } from './morvex-client';
import type { MappedIssue, Phase, ReviewGeneratePanelProps, WarningsEntry } from './use-form-runs';

/** The runs' state and the case they work on, for the hooks that run the forms. */
export function useFormRunState(props: ReviewGeneratePanelProps) {
  const { t } = useTranslation();
  const { app } = props;
  const morvex = props.morvex ?? defaultMorvexClient;
  const now = props.now ?? Date.now;
  const client = useTovaneClient();
  const queryClient = useQueryClient();
  const api = useMemo(() => applicationTaskApi(client, app.id), [client, app.id]);
  const [phases, setPhases] = useState<Record<string, Phase>>({});
  const [issues, setIssues] = useState<Record<string, MappedIssue[]>>({});
  const issuesRef = useRef(issues);
  issuesRef.current = issues;
  const [lastSaved, setLastSaved] = useState<string | null>(null);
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
  const askWarnings = (form: string, warnings: Validation['warnings'], mapped: MappedIssue[]) =>
    new Promise<boolean>((resolve) => setQueue((q) => [...q, { form, warnings, mapped, resolve }]));
  /** A check result goes to the case page, or straight into the cached requirements without one. */
  const takeCheck = (result: Requirements, notReady: boolean) => {
    if (props.onCheck) props.onCheck(result, notReady);
    else queryClient.setQueryData<Requirements>(applicationKeys.requirements(app.id), (old) => mergeCheckResult(old, result));
  };
  const refreshCase = () => void queryClient.invalidateQueries({ queryKey: applicationKeys.detail(app.id) });
  const refreshRequirements = () => void queryClient.invalidateQueries({ queryKey: applicationKeys.requirements(app.id) });

  return {
    morvex,
    now,
    api,
    phases,
    setPhase,
    issues,
    setIssues,
    issuesRef,
    lastSaved,
    setLastSaved,
    queue,
    setQueue,
    running,
    receipts,
    serviceError,
    askWarnings,
    takeCheck,
    refreshCase,
    refreshRequirements,
  };
}

export type FormRunState = ReturnType<typeof useFormRunState>;
