// The runs of the forms panel: the state of each form's run (checking, filling, the outcome), one
// form's run from the check to the saved PDF and its continuation page, "Keep checking", and
// "Generate all" with its workers; the warnings the form service asks about wait in one queue.
import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import type { FailureRecord } from '../../core/failures/failure';
import { personKeys } from '../../core/data/keys';
import { bundleDisplayName } from '../../design/display-names';
import type { CaseDetail, CaseTemplate, Json, Requirements } from '../case-types';
import { preloadPdfWriter, type PageBundle } from './additional-page';
import { useFormTexts } from './use-form-texts';
import type { FillStep, FormFillOutcome } from './fill-job';
import { formTasks, type FormTask, type ManifestEntry } from './generation';
import type { MorvexClient, Validation } from './morvex-client';
import { useEngineErrors } from './use-engine-errors';
import { useFormOutcome } from './use-form-outcome';
import { useFormRun } from './use-form-run';
import { useFormRunState } from './use-form-run-state';
import { useGenerateAll } from './use-generate-all';

export { fillFailure } from './use-form-outcome';
export { recommended } from './use-generate-all';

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

export const lastPart = (path: string) => path.split(/[\\/]/).pop() ?? path;

export function useFormRuns(props: ReviewGeneratePanelProps) {
  const { t, i18n } = useTranslation();
  const { app, template, requirements, locked, beforeRun, onEngineErrors, onJump } = props;
  const { issueLabel, describeIssue, signMessages, continuationLines } = useFormTexts(app, requirements);
  const queryClient = useQueryClient();
  const forms = useMemo(() => formTasks(app, template), [app, template]);
  useEffect(preloadPdfWriter, []);
  const state = useFormRunState(props);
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

  const { engineErrors, jumpToIssue, outcomeEngineErrors } = useEngineErrors(onEngineErrors, onJump, issueLabel);
  const handleOutcome = useFormOutcome(state, app, requirements, personName, signMessages, outcomeEngineErrors);
  const { runOne, keepChecking } = useFormRun(state, { app, template, beforeRun, onJump, engineErrors, handleOutcome });
  const runnable = forms.filter((f) => !notNeededReason(f));
  const { batchRunning, generateAll } = useGenerateAll(state, runnable, beforeRun, runOne);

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
    now: state.now,
    forms,
    phases: state.phases,
    issues: state.issues,
    lastSaved: state.lastSaved,
    batchRunning,
    queue: state.queue,
    setQueue: state.setQueue,
    running: state.running,
    personName,
    notNeededReason,
    jumpToIssue,
    runOne,
    keepChecking,
    runnable,
    generateAll,
  };
}
