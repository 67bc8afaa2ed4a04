// The workspace of one case: its people, its sections of questions page by page, and Review &
// Generate; with the lock of a submitted or closed case, the status change, the notices, the list
// of what is still to fix with "Fix next", and the check.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate, useParams } from 'react-router';
import { isNotFoundError } from '../../core/failures/failure';
import { RecordNotFound } from '../../core/failures/record-not-found';
import { FailureNotice } from '../../core/reporting/failure-notice';
import { sendCrashSignal } from '../../core/reporting/report';
import { PageLoading } from '../../core/reporting/crash';
import { FlushRegistryContext } from '../../core/pending-saves/pending-saves';
import { Button } from '../../design/button';
import { RecordLockContext } from '../../design/record-lock';
import { RefreshFailedNotice } from '../../core/reporting/refresh-failed-notice';
import { localizedLabel } from '../../i18n/i18n';
import { exportParty } from '../case-items';
import { useCase, useCaseRequirements, useCaseTemplates } from '../case-data';
import type { CaseDetail, CaseTemplate, Issue } from '../case-types';
import { type EngineError } from '../documents/review-generate-panel';
import { type EngineEntry } from '../../portal';
import { DeleteApplicationDialog } from '../export/delete-application-dialog';
import { ExportDialog } from '../export/export-dialog';
import { CaseImportDialog } from '../import/case-import-dialog';
import type { ExportScope } from '../export/export-choices';
import { type OutlinePageNode, type OutlinePersonNode } from '../outline/case-outline-builder';
import { CaseOutline, CaseOutlineSelect, REVIEW_STEP } from '../outline/case-outline';
import { useRoleLabel } from '../participants/participant-roles';
import { OpenRecordProvider, OpenedRecordSheet } from './open-record';
import { usePageFlushes } from './use-page-flushes';
import { useCaseDrafts } from './use-case-drafts';
import { useCaseSteps } from './use-case-steps';
import { useHistoryGaps } from './use-history-gaps';
import { useFixList } from './use-fix-list';
import { useCaseStatus } from './use-case-status';
import { QuestionStep } from './step-page';
import { CaseReview } from './case-review';
import { CaseHeader } from './case-header';
import { CaseNotices } from './case-notices';
import { useCaseProgress } from './use-case-progress';
import { noticeRows } from '../notes/notice-rows';
import { useLocalizedValues } from '../../core/data/localized';

/** A stable empty list, so that pages without issues keep their memoised work. */
const NO_ISSUES: readonly Issue[] = [];

export interface ApplicationPageProps {
  /** The file an AI import handed over to this case's import, taken once; null when there is none. */
  takeHandedOverFile?: () => File | null;
}

export function ApplicationPage({ takeHandedOverFile }: ApplicationPageProps = {}) {
  const { t } = useTranslation();
  const { applicationId = '' } = useParams();
  const detail = useCase(applicationId);
  if (detail.isPending) return <PageLoading />;
  if (isNotFoundError(detail.error))
    return <RecordNotFound message={t('notFound.application')} backTo="/applications" backLabel={t('nav.applications')} />;
  if (!detail.data) return <FailureNotice error={detail.error} operation="load" />;
  return (
    <CaseWorkspace
      key={applicationId}
      applicationId={applicationId}
      detail={detail.data}
      detailRead={detail}
      takeHandedOverFile={takeHandedOverFile}
    />
  );
}

/** A note where a step has nothing to show. */

interface WorkspaceProps {
  applicationId: string;
  detail: CaseDetail;
  detailRead: Parameters<typeof RefreshFailedNotice>[0]['read'];
  takeHandedOverFile?: () => File | null;
}

function CaseWorkspace({ applicationId, detail, detailRead, takeHandedOverFile }: WorkspaceProps) {
  const { t, i18n } = useTranslation();
  const localizedNames = useLocalizedValues();
  const navigate = useNavigate();
  const requirementsRead = useCaseRequirements(applicationId);
  const templates = useCaseTemplates();
  const template: CaseTemplate | null = templates.data?.find((x) => x.template_id === detail.template_id) ?? null;
  const roleLabel = useRoleLabel(template?.roles);
  const requirements = requirementsRead.data;
  const participants = useMemo(() => detail.participants ?? [], [detail.participants]);
  const locked = detail.status !== 'open';
  const templateName = localizedLabel(template?.display_name, i18n.language) || detail.template_id;
  const title = detail.name || templateName;

  const { registry, flushPage, flushEverything } = usePageFlushes();

  const [notice, setNotice] = useState<string | null>(null);
  const [cleared, setCleared] = useState<string[]>([]);
  const onCleared = useCallback(
    (refs: string[]) => {
      if (!refs.length) return;
      const entries = requirementsRead.data?.items ?? [];
      const nameOf = (ref: string) =>
        localizedLabel(entries.find((e) => e.item.kind === 'input' && e.item.ref === ref)?.display_name, i18n.language) ||
        t('applications.clearedUnnamed');
      setCleared(refs.map(nameOf));
    },
    [requirementsRead.data?.items, i18n.language, t],
  );
  const [checkOpen, setCheckOpen] = useState(false);
  const openCheck = useCallback(() => setCheckOpen(true), []);
  // What the portal card's and the forms' runs left to fix, per task.
  const [engineTodo, setEngineTodo] = useState<Record<string, (EngineEntry | EngineError)[]>>({});
  const onEngineErrors = useCallback(
    (taskId: string, entries: (EngineEntry | EngineError)[]) =>
      setEngineTodo((all) => (entries.length || all[taskId] ? { ...all, [taskId]: entries } : all)),
    [],
  );
  const [exportOpen, setExportOpen] = useState(false);
  const [importOpen, setImportOpen] = useState(false);
  const [handedOver, setHandedOver] = useState<File | null>(null);
  useEffect(() => {
    const file = takeHandedOverFile?.() ?? null;
    if (!file) return;
    setHandedOver(file);
    setImportOpen(true);
  }, [takeHandedOverFile]);
  const [deleting, setDeleting] = useState(false);

  const { draft, onDraftChange } = useCaseDrafts();
  const { slots, needed, missingPortals, portalsPending, portalsError, model, outline } = useCaseProgress({
    detail,
    template,
    requirementsRead,
    draft,
    engineTodo,
    roleLabel,
  });
  const { step, steps, stepIds, canvas, changeStep, jumpTo, openGap } = useCaseSteps(outline, flushPage, setNotice);

  const todoGaps = useHistoryGaps({ participants, items: requirements?.items, roleLabel, openGap });

  // ---- what is still to fix ------------------------------------------------------------------
  const sectionTitle = useCallback(
    (participantId: string | null | undefined) =>
      outline.nodes.find((n) => (n.participantId ?? 'application') === (participantId || 'application'))?.title ??
      t('applications.applicationLevel'),
    [outline.nodes, t],
  );
  const { todo, fixNext } = useFixList({
    model,
    needed,
    missingPortals,
    participants,
    items: requirements?.items,
    slots,
    roleLabel,
    sectionTitle,
    jumpTo,
    openCheck,
    engineTodo,
  });

  const { patch, changeStatus, reopen, check, checking, takeCheck } = useCaseStatus({
    applicationId,
    detail,
    flushPage,
    flushEverything,
    setNotice,
    openCheck,
  });

  const activeNode = outline.findNode(step);
  const focusedParticipant =
    activeNode && activeNode.kind === 'page'
      ? participants.find((p) => p.participant_id === (activeNode as OutlinePageNode).sectionId)
      : participants.find((p) => p.participant_id === (activeNode as OutlinePersonNode | null)?.participantId);
  const party = focusedParticipant ? exportParty(focusedParticipant, roleLabel(focusedParticipant.role)) : null;
  const exportScope: ExportScope = {
    kind: 'application',
    applicationId,
    applicationName: title,
    party: party ? { role: party.role, ordinal: party.ordinal, name: party.name, label: party.label } : null,
    beforeExport: flushEverything,
  };

  const exportLabel = party ? t('export.partyTitle', { name: party.name }) : t('export.action');

  // ---- the step's content --------------------------------------------------------------------
  const stepIndex = steps.indexOf(step);
  const reviewing = step === REVIEW_STEP;
  const items = requirements?.items ?? [];
  const notes = noticeRows(
    t,
    localizedNames,
    requirements ?? {},
    (id) => (id === 'application' ? null : sectionTitle(id)),
    items,
    // A note the service sent in a shape this interface cannot fill: reported once, not drawn.
    (message) => sendCrashSignal(new Error(message), 'CaseNotes', 'notes'),
  );
  const pageOf = (node: OutlinePersonNode | OutlinePageNode | null): OutlinePageNode[] =>
    !node ? [] : node.kind === 'page' ? [node as OutlinePageNode] : (node as OutlinePersonNode).pages;
  const pagesShown = pageOf(activeNode);
  const isFirstStep = stepIds[0] === step;

  const stepBody = reviewing ? (
    <CaseReview
      applicationId={applicationId}
      detail={detail}
      template={template}
      requirements={requirements}
      items={items}
      slots={slots}
      participants={participants}
      locked={locked}
      model={model}
      roleLabel={roleLabel}
      sectionTitle={sectionTitle}
      needed={needed}
      missingPortals={missingPortals}
      portalsPending={portalsPending}
      portalsError={portalsError}
      todoGaps={todoGaps}
      notes={notes}
      checkOpen={checkOpen}
      setCheckOpen={setCheckOpen}
      check={check}
      checking={checking}
      takeCheck={takeCheck}
      onFixNext={todo.length ? fixNext : null}
      flushEverything={flushEverything}
      onEngineErrors={onEngineErrors}
      onCleared={onCleared}
      onDraftChange={onDraftChange}
      jumpTo={jumpTo}
    />
  ) : (
    <QuestionStep
      isFirstStep={isFirstStep}
      pages={pagesShown}
      applicationId={applicationId}
      detail={detail}
      template={template}
      items={items}
      slots={slots}
      issues={requirements?.issues ?? NO_ISSUES}
      locked={locked}
      roleLabel={roleLabel}
      onCleared={onCleared}
      onDraftChange={onDraftChange}
    />
  );

  const page = (
    <RecordLockContext.Provider value={{ locked, status: detail.status }}>
      <FlushRegistryContext.Provider value={registry}>
        <div className="mx-auto flex w-full max-w-7xl gap-6">
          <aside className="hidden w-64 shrink-0 min-[820px]:block">
            <div className="sticky top-4">
              <CaseOutline
                title={title}
                subtitle={templateName}
                percent={model.percent}
                nodes={outline.nodes}
                activeStepId={step}
                onSelect={(id) => void changeStep(id)}
                todo={todo}
                left={model.remainingCount}
                settled={model.isReady}
                status={model.status}
                isSaving={model.isSaving}
                loaded={!!requirements && !requirementsRead.isError}
              />
            </div>
          </aside>
          <div ref={canvas} className="min-w-0 grow">
            <div className="mb-3 min-[820px]:hidden">
              <CaseOutlineSelect
                nodes={outline.nodes}
                activeStepId={step}
                onSelect={(id) => void changeStep(id)}
                todo={todo}
                left={model.remainingCount}
              />
            </div>
            <CaseHeader
              title={title}
              templateName={templateName}
              status={detail.status}
              model={model}
              loading={!requirements && requirementsRead.isPending}
              hasRequirements={!!requirements}
              locked={locked}
              statusPending={patch.isPending}
              onStatus={(next) => void changeStatus(next)}
              exportLabel={exportLabel}
              onImport={() => setImportOpen(true)}
              onExport={() => setExportOpen(true)}
              onDelete={() => setDeleting(true)}
              onFixNext={todo.length > 0 && !reviewing ? fixNext : null}
              onReview={() => void changeStep(REVIEW_STEP)}
            />

            <CaseNotices
              detailRead={detailRead}
              requirementsRead={requirementsRead}
              locked={locked}
              status={detail.status}
              reopening={patch.isPending}
              onReopen={() => void reopen()}
              cleared={cleared}
              onCloseCleared={() => setCleared([])}
              notice={notice}
            />

            {stepBody}

            {steps.length > 1 && (
              <nav
                className="mt-6 flex items-center justify-between gap-2 border-t border-border pt-4"
                aria-label={t('caseOutline.participants')}
              >
                <Button variant="outline" disabled={stepIndex <= 0} onClick={() => void changeStep(steps[stepIndex - 1]!)}>
                  {t('caseOutline.back')}
                </Button>
                {!reviewing && (
                  <Button onClick={() => void changeStep(steps[stepIndex + 1]!)}>
                    {steps[stepIndex + 1] === REVIEW_STEP ? t('caseOutline.reviewGenerate') : t('layout.next')}
                  </Button>
                )}
              </nav>
            )}
          </div>
        </div>

        <ExportDialog open={exportOpen} onOpenChange={setExportOpen} scope={exportScope} />
        <CaseImportDialog
          open={importOpen}
          onOpenChange={setImportOpen}
          applicationId={applicationId}
          participants={participants}
          roles={template?.roles ?? []}
          party={party ? { role: party.role, ordinal: party.ordinal, name: party.name, label: party.label, into: party.holder } : null}
          handedOver={handedOver}
        />
        <DeleteApplicationDialog
          application={deleting ? { id: applicationId, name: title } : null}
          onClose={() => setDeleting(false)}
          onDeleted={() => navigate('/applications')}
        />
        <OpenedRecordSheet caseId={applicationId} participants={participants} />
      </FlushRegistryContext.Provider>
    </RecordLockContext.Provider>
  );
  return <OpenRecordProvider>{page}</OpenRecordProvider>;
}
