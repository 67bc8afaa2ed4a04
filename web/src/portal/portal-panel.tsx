// The portal card of a case's Review & Generate step: one block per portal task with the answers
// only the portal asks for, the fill options, the start, the live status of the run, the prompts
// it waits on and its outcome.
import { useQueryClient } from '@tanstack/react-query';
import { AlertTriangle } from 'lucide-react';
import { useCallback, useMemo, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';
import { useRunCheck } from '../core/data/applications';
import { applicationKeys } from '../core/data/keys';
import { ReportButton } from '../core/reporting/report-dialog';
import { Badge } from '../design/badge';
import { Button } from '../design/button';
import { AsOfLine } from '../design/date-time';
import { localizedLabel, type LocalizedLabel } from '../i18n/i18n';
import { portalLoginHolder } from '../records';
import { pagePdfName } from './portal-names';
import { PortalAccountChoice } from './portal-account-choice';
import { PortalFieldList, PortalKeptLeftLists, PortalLastResult, type FieldListItem } from './portal-field-list';
import { PortalCodePrompt, PortalCreateConfirm, PortalFailureNext, PortalLoginPrompt, PortalMissingFacts } from './portal-prompts';
import { failedCaseSnapshot, sessionKey } from './portal-session';
import { isFinalState, portalNameOf, stoppableStates, type PortalInfo, type PortalView } from './portal-status';
import {
  portalStepItems,
  portalTasksOf,
  type PortalTask,
  type StepItem,
  type TaskReadiness,
  type TemplateTargetInfo,
} from './portal-tasks';
import { allowsNewFill, portalFailureText, portalStatusText, retryHelps, shortLocalTime, type TextContext } from './portal-texts';
import { usePortalFill, type CheckResult, type EngineEntry, type PortalTaskState } from './use-portal-fill';

type Json = Record<string, unknown>;

export interface PanelCase {
  id: string;
  name?: string | null;
  template_id: string;
  status: string;
  participants?: readonly {
    participant_id: string;
    role: string;
    ordinal?: number;
    person_id?: string | null;
    employer_id?: string | null;
    display_name?: string | null;
  }[];
  representation?: { representative_id?: string | null; portal_login?: string | null; revision?: number } | null;
  tasks?: readonly { id?: string; task_id?: string; task_key?: string | null; status?: string | null }[];
  inputs?: unknown;
  selections?: unknown;
}

export interface PanelTemplate {
  template_id: string;
  display_name?: LocalizedLabel | null;
  roles?: readonly { role: string; entity_kind?: string | null }[] | null;
  targets?: readonly TemplateTargetInfo[] | null;
}

export type PanelItem = StepItem & FieldListItem & { status?: string };

export interface PortalPanelProps {
  app: PanelCase;
  template: PanelTemplate | null;
  items: readonly PanelItem[];
  /** The requirements' task list, with each task's readiness and step. */
  readiness: readonly TaskReadiness[] | null | undefined;
  locked: boolean;
  /** Open questions that only the portal asks. */
  portalStepOpen: number;
  beforeRun(): Promise<boolean>;
  onCheck?(result: CheckResult, scroll: boolean): void;
  onEngineErrors?(taskId: string, entries: EngineEntry[]): void;
  onCleared(refs: string[]): void;
  onNavigate?(anchor: string): void;
  /** The answer editors of a task's portal-only questions. */
  stepAnswers?(taskId: string, entries: PanelItem[]): ReactNode;
  /** The case page's save-folder bar, with the last saved page PDF. */
  saveFolderBar?(lastSaved: string | null): ReactNode;
}

/** The applicant (first role that is neither an employer's nor the representative's) and the employer. */
function caseHolders(app: PanelCase, template: PanelTemplate | null) {
  const participants = app.participants ?? [];
  const roles = template?.roles ?? [];
  const applicantRole = roles.find((r) => r.entity_kind !== 'employer' && r.role !== 'representative')?.role;
  const applicant = participants.find((p) => p.role === applicantRole && p.person_id) ?? null;
  const employerRole = roles.find((r) => r.entity_kind === 'employer')?.role;
  const employer = participants.find((p) => p.role === employerRole && p.employer_id) ?? participants.find((p) => p.employer_id) ?? null;
  return {
    applicantId: applicant?.person_id ?? null,
    applicantName: applicant?.display_name ?? null,
    employerId: employer?.employer_id ?? null,
    employerName: employer?.display_name ?? null,
  };
}

export function PortalPanel(props: PortalPanelProps) {
  const { t, i18n } = useTranslation();
  const { app, template, locked } = props;
  const queryClient = useQueryClient();
  const runCheck = useRunCheck(app.id);
  const tasks = useMemo(
    () => portalTasksOf(app.tasks, template?.targets, props.readiness),
    [app.tasks, template?.targets, props.readiness],
  );
  const snapshot = JSON.stringify([app.inputs ?? null, app.selections ?? null]);
  const caseName = app.name || localizedLabel(template?.display_name, i18n.language) || app.template_id;
  const refreshCase = useCallback(() => {
    void queryClient.invalidateQueries({ queryKey: applicationKeys.detail(app.id) });
    void queryClient.invalidateQueries({ queryKey: applicationKeys.requirements(app.id) });
  }, [queryClient, app.id]);
  const fill = usePortalFill({
    caseId: app.id,
    caseName,
    locked,
    snapshot,
    portalTasks: tasks,
    beforeRun: props.beforeRun,
    runCheck: async () => (await runCheck.mutateAsync()) as CheckResult,
    onCheck: props.onCheck,
    onEngineErrors: props.onEngineErrors,
    refreshCase,
    pagePdfName: (task) =>
      pagePdfName({ name: app.name, templateName: template?.display_name ?? null, templateId: app.template_id }, task.portal),
  });
  const holders = caseHolders(app, template);

  if (!tasks.length) return null;
  const sites = [...new Map(tasks.map((task) => [task.portal.site ?? '', task.portal])).values()].filter(
    (portal): portal is PortalInfo & { site: string } => !!portal.site && (portal.login_policy ?? 'none') !== 'none',
  );
  const anyBlocked = tasks.some((task) => fill.shownState(task.taskId).phase === 'blocked');

  return (
    <section
      data-field-name="portal-step"
      aria-label={t('portal.title')}
      className="grid gap-4 rounded-lg border border-border bg-background-elevated p-4"
    >
      <h3 className="text-base font-semibold text-foreground-primary">{t('portal.title')}</h3>
      {locked && <p className="text-sm text-foreground-secondary">{t('applications.lockedBanner')}</p>}
      {sites.map((portal) => (
        <PortalAccountChoice
          key={portal.site}
          caseInfo={app}
          portal={portal}
          portalName={portalNameOf(portal, i18n.language, portal.site)}
          {...holders}
          locked={locked}
          onCleared={props.onCleared}
        />
      ))}
      {props.portalStepOpen > 0 && !anyBlocked && (
        <p className="flex items-center gap-2 text-sm text-warning-600">
          <AlertTriangle className="size-4" aria-hidden="true" />
          {t('portal.stepOpen', { count: props.portalStepOpen })}
        </p>
      )}
      {tasks.map((task) => (
        <TaskBlock key={task.taskId} task={task} panel={props} fill={fill} snapshot={snapshot} holders={holders} />
      ))}
    </section>
  );
}

interface TaskBlockProps {
  task: PortalTask;
  panel: PortalPanelProps;
  fill: ReturnType<typeof usePortalFill>;
  snapshot: string;
  holders: ReturnType<typeof caseHolders>;
}

function manifestBadge(t: ReturnType<typeof useTranslation>['t'], readiness: TaskReadiness | null) {
  if (readiness?.status === 'not_required' || readiness?.required === false)
    return <Badge variant="secondary">{t('portal.notNeeded')}</Badge>;
  if (readiness?.ready) return <Badge variant="success">{t('caseOutline.complete')}</Badge>;
  if ((readiness?.blocking ?? 0) > 0) return <Badge variant="warning">{t('caseOutline.leftCount', { count: readiness!.blocking })}</Badge>;
  return <Badge variant="secondary">{t('caseOutline.notReady')}</Badge>;
}

function TaskBlock({ task, panel, fill, snapshot, holders }: TaskBlockProps) {
  const { t, i18n } = useTranslation();
  const { app, locked } = panel;
  const id = task.taskId;
  const state: PortalTaskState = fill.shownState(id);
  const portal = portalNameOf(task.portal, i18n.language, t('portal.defaultName'));
  const ctx: TextContext = { t, language: i18n.language, portal, portalInfo: task.portal };
  const followed = state.phase === 'fill' ? state.view : null;
  const failedView = followed?.state === 'failed' ? followed : state.phase === 'failed_kept' ? state.view : null;
  const kept = failedCaseSnapshot.get(sessionKey(app.id, id));
  const stale = !!failedView && kept !== undefined && kept !== snapshot;
  const freshFailure = !!failedView && !stale;
  const busy = state.phase === 'checking' || (!!followed && !isFinalState(followed.state));
  const outcome = followed ?? (state.phase === 'failed_kept' ? state.view : null);
  const allows = stale || !outcome || allowsNewFill(outcome);
  const showStop = !!followed && stoppableStates.has(followed.state);
  const prompting = state.phase === 'store_login' || state.phase === 'confirm_create';
  const canFill = !busy && allows && !prompting;
  const options = fill.options(id);
  const showOptions = !showStop && (state.phase === 'review_expired' || canFill);
  const savedPdf = fill.savedPdf(id);
  const stepEntries = portalStepItems(panel.items, id).filter((e) => e.item.kind === 'input');
  const loginHolder = portalLoginHolder(task.portal as never, app.representation, holders.applicantId, holders.employerId);
  const fieldProps = { caseInfo: app, taskId: id, items: panel.items, onNavigate: panel.onNavigate };
  const asOf = state.phase === 'review_expired' ? state.asOf : followed?.as_of;
  const startedAt = state.phase === 'review_expired' || state.phase === 'fill' ? state.startedAt : null;

  const statusLine = (() => {
    switch (state.phase) {
      case 'checking':
        return t('portal.checking');
      case 'blocked':
        return t('portal.blocked', { count: state.count });
      case 'facts_kept':
        return t('portal.needsFactsKept', { count: state.count, when: shortLocalTime(state.at, i18n.language) });
      case 'failed_kept':
        return `${t('portal.failure.lastTry', { when: shortLocalTime(state.at, i18n.language) })} ${portalFailureText(ctx, state.view)}`;
      case 'error':
        return state.message;
      case 'review_expired':
        return t('portal.reviewExpired');
      case 'fill':
        if (stale && failedView)
          return `${t('portal.failure.lastTry', { when: shortLocalTime(state.startedAt, i18n.language) })} ${portalFailureText(ctx, failedView)}`;
        return portalStatusText(ctx, state.view);
      default:
        return '';
    }
  })();

  const button = (() => {
    if (showStop)
      return (
        <Button variant="secondary" onClick={() => void fill.answer(id, { kind: 'cancel' })}>
          {t('portal.stop')}
        </Button>
      );
    if (state.phase === 'review_expired')
      return (
        <Button disabled={locked} onClick={() => void fill.start(task)}>
          {t('portal.fillAgain')}
        </Button>
      );
    if (!canFill) return null;
    if (freshFailure)
      return (
        <Button variant={retryHelps(failedView!) ? 'primary' : 'secondary'} disabled={locked} onClick={() => void fill.start(task)}>
          {t('portal.retry')}
        </Button>
      );
    return (
      <Button disabled={locked} onClick={() => void fill.start(task)}>
        {t('portal.fill')}
      </Button>
    );
  })();

  return (
    <div
      className="grid gap-3 border-t border-border pt-3 first-of-type:border-t-0"
      data-testid="portal-task"
      aria-label={localizedLabel(task.label, i18n.language) || portal}
    >
      <div className="flex flex-wrap items-center gap-2">
        <h4 className="text-sm font-semibold">{localizedLabel(task.label, i18n.language) || portal}</h4>
        {manifestBadge(t, task.readiness)}
      </div>
      {!busy && stepEntries.length > 0 && panel.stepAnswers?.(id, stepEntries)}
      {statusLine && (
        <p className="text-sm" role="status" data-testid="portal-status">
          {statusLine}
        </p>
      )}
      {showOptions && (
        <div className="flex flex-wrap gap-4 text-sm">
          <label className="flex items-center gap-2">
            <input
              type="checkbox"
              checked={options.pdf}
              disabled={locked}
              onChange={(e) => fill.setOptions(id, { ...options, pdf: e.target.checked })}
            />
            {t('portal.savePdf')}
          </label>
          <label className="flex items-center gap-2">
            <input
              type="checkbox"
              checked={options.browser}
              disabled={locked}
              onChange={(e) => fill.setOptions(id, { ...options, browser: e.target.checked })}
            />
            {t('portal.showBrowser')}
          </label>
        </div>
      )}
      {button && <div className="flex flex-wrap gap-2">{button}</div>}
      {freshFailure && <PortalFailureNext view={failedView!} portal={portal} site={task.portal.site} />}
      {state.phase === 'confirm_create' && (
        <PortalCreateConfirm
          portal={portal}
          disabled={locked}
          onConfirm={() => void fill.start(task, state.again ? 'again' : 'confirmed')}
          onCancel={() => fill.setPhase(id, { phase: 'idle' })}
        />
      )}
      {followed?.state === 'create_unconfirmed' && (
        <div>
          <Button variant="secondary" disabled={locked} onClick={() => fill.setPhase(id, { phase: 'confirm_create', again: true })}>
            {t('portal.createAgain')}
          </Button>
        </div>
      )}
      {(savedPdf || (showOptions && options.pdf)) && panel.saveFolderBar?.(savedPdf)}
      {state.phase === 'error' && (
        <div className="grid gap-2 text-sm">
          {state.otherCase && (
            <Link
              className="text-accent-500 underline-offset-4 hover:underline"
              to={`/applications/${encodeURIComponent(state.otherCase.id)}?step=review`}
            >
              {t('portal.openActiveCase')}
            </Link>
          )}
          <details>
            <summary className="cursor-pointer text-foreground-secondary">{t('generate.details')}</summary>
            <p className="mt-1 break-all text-foreground-secondary">{state.detail}</p>
          </details>
          <div>
            <ReportButton failure={state.failure} />
          </div>
        </div>
      )}
      {asOf && startedAt !== null && <AsOfLine asOf={asOf} at={startedAt} portal />}
      {followed?.state === 'mismatch' && followed.payload_receipt_id && (
        <PortalFieldList {...fieldProps} receiptId={followed.payload_receipt_id} refs={followed.mismatch_refs ?? []} />
      )}
      {followed && (followed.state === 'review' || followed.state === 'done' || followed.state === 'mismatch') && followed.readback && (
        <PortalKeptLeftLists
          {...fieldProps}
          receiptId={followed.payload_receipt_id}
          kept={followed.readback.kept_refs ?? []}
          left={followed.readback.left_refs ?? []}
        />
      )}
      {state.phase === 'idle' && <PortalLastResult {...fieldProps} receipts={(app as { receipts?: Json[] }).receipts} />}
      {state.phase === 'store_login' && (
        <PortalLoginPrompt
          holder={state.holder}
          site={state.site}
          rejected={false}
          disabled={locked}
          onStored={() => void fill.start(task)}
        />
      )}
      {followed?.state === 'needs_login' && loginHolder && task.portal.site && (
        <PortalLoginPrompt
          holder={loginHolder}
          site={task.portal.site}
          rejected={followed.reason === 'rejected'}
          disabled={locked}
          onStored={() => void fill.answer(id, { kind: 'relogin' })}
        />
      )}
      {followed?.state === 'needs_code' && (
        <PortalCodePrompt
          view={followed}
          onCode={(value) => void fill.answer(id, { kind: 'code', value })}
          onResend={() => void fill.answer(id, { kind: 'resend' })}
        />
      )}
      {state.phase === 'facts_kept' && (
        <PortalMissingFacts count={state.count} labels={state.labels} supportRef={state.supportRef} site={task.portal.site} />
      )}
      {followed?.state === 'needs_facts' && (
        <PortalMissingFacts
          count={followed.count ?? 0}
          labels={followed.labels ?? []}
          supportRef={followed.support_ref ?? null}
          site={task.portal.site}
        >
          <Button size="sm" onClick={() => void fill.acknowledgeFacts(id, followed as PortalView)}>
            {t('portal.understood')}
          </Button>
        </PortalMissingFacts>
      )}
      {followed?.state === 'review' && (
        <div>
          <Button onClick={() => void fill.answer(id, { kind: 'finish' })}>{t('portal.finish')}</Button>
        </div>
      )}
    </div>
  );
}
