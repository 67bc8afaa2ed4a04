// The Review & Generate step as the case page composes it: the to-do list, the check results, the
// notes, the forms panel and the portal card with the answers only the portal asks.
import type { Dispatch, SetStateAction } from 'react';
import { useTranslation } from 'react-i18next';
import { PortalPanel, type CheckResult, type EngineEntry } from '../../portal';
import { factItemKey, inputKey, issueAnchor, type SelectionSlot } from '../case-items';
import type { CaseDetail, CaseTemplate, Participant, RequirementEntry, Requirements } from '../case-types';
import { FormNotices, ReviewGeneratePanel, SaveFolderBar, type EngineError } from '../documents/review-generate-panel';
import { formTasks } from '../documents/generation';
import type { DraftReport } from '../inputs/inputs-sync';
import type { CaseNote } from '../notes/notice-rows';
import type { NeededPortalLogin, caseProgressModel } from '../progress/case-progress';
import { CaseTodoList, type TodoGap } from '../todo/case-todo-list';
import { issueLabels } from './case-sections';
import { checkErrors } from './check-errors';
import { ReviewStep } from './review-step';
import { ParticipantInputs } from './step-page';

export interface CaseReviewProps {
  applicationId: string;
  detail: CaseDetail;
  template: CaseTemplate | null;
  requirements: Requirements | undefined;
  items: readonly RequirementEntry[];
  slots: SelectionSlot[];
  participants: readonly Participant[];
  locked: boolean;
  model: ReturnType<typeof caseProgressModel>;
  roleLabel: (role: string) => string;
  sectionTitle: (participantId: string | null | undefined) => string;
  needed: readonly NeededPortalLogin[];
  missingPortals: readonly NeededPortalLogin[];
  portalsPending: boolean;
  portalsError: boolean;
  todoGaps: readonly TodoGap[];
  notes: CaseNote[];
  checkOpen: boolean;
  setCheckOpen: Dispatch<SetStateAction<boolean>>;
  check: () => Promise<void>;
  checking: boolean;
  takeCheck: (result: Requirements, show: boolean) => void;
  onFixNext: (() => void) | null;
  flushEverything: () => Promise<boolean>;
  onEngineErrors: (taskId: string, entries: (EngineEntry | EngineError)[]) => void;
  onCleared: (refs: string[]) => void;
  onDraftChange: (owner: string, participantId: string, report: DraftReport | null) => void;
  jumpTo: (anchor: string) => Promise<void>;
}

export function CaseReview(props: CaseReviewProps) {
  const { t, i18n } = useTranslation();
  const { applicationId, detail, template, requirements, items, slots, participants, locked, model, roleLabel } = props;
  const { sectionTitle, needed, missingPortals, portalsPending, portalsError, todoGaps, notes } = props;
  const { checkOpen, setCheckOpen, check, checking, takeCheck, onFixNext, flushEverything, onEngineErrors, onCleared } = props;
  const { onDraftChange, jumpTo } = props;
  return (
    <ReviewStep
      checkErrors={checkErrors(checkOpen ? model.dedupedCheckIssues : [], {
        participants,
        roleLabel,
        labels: (issue) => issueLabels(t, issue, { language: i18n.language, roleLabel, entries: items, slots }),
        sectionTitle,
        anchorOf: (issue) => issueAnchor(issue, { defaultPortalSite: needed[0]?.site }) ?? 'check-results',
      })}
      orphaned={requirements?.orphaned_inputs?.length ?? 0}
      checkCount={model.dedupedCheckIssues.length}
      checkOpen={checkOpen}
      onToggleCheck={() => setCheckOpen((o) => !o)}
      onCheck={() => void check()}
      checking={checking}
      onFixNext={onFixNext}
      hasForms={formTasks(detail, template).length > 0}
      generate={
        <ReviewGeneratePanel
          app={detail}
          template={template}
          requirements={requirements}
          locked={locked}
          beforeRun={flushEverything}
          onCheck={takeCheck}
          onRunCheck={() => void check()}
          checkPending={checking}
          checkIssueCount={model.dedupedCheckIssues.length}
          drawerOpen={checkOpen}
          onShowCheckResults={() => setCheckOpen((o) => !o)}
          onFixNext={onFixNext}
          onJump={(anchor) => void jumpTo(anchor)}
          onEngineErrors={onEngineErrors}
        />
      }
      portal={
        <PortalPanel
          app={detail}
          template={template}
          items={items}
          readiness={requirements?.tasks}
          locked={locked}
          portalStepOpen={model.portalStepOpen}
          beforeRun={flushEverything}
          onCheck={(result: CheckResult, scroll) => takeCheck(result as Requirements, scroll)}
          onEngineErrors={onEngineErrors}
          onCleared={onCleared}
          onNavigate={(anchor) => void jumpTo(anchor)}
          saveFolderBar={(lastSaved) => <SaveFolderBar lastSaved={lastSaved} showFile />}
          stepAnswers={(_taskId, entries) =>
            [...new Set(entries.map((e) => e.item.participant_id || 'application'))].map((owner) => {
              return (
                <ParticipantInputs
                  key={owner}
                  detail={detail}
                  owner={owner}
                  applicationId={applicationId}
                  entries={items.filter((e) => entries.includes(e) && (e.item.participant_id || 'application') === owner)}
                  locked={locked}
                  pageTitle={t('portal.title')}
                  onDraftChange={(participantId, report) => onDraftChange(`portal|${owner}`, participantId, report)}
                />
              );
            })
          }
        />
      }
      formNotices={<FormNotices notices={requirements?.notices} />}
      todoList={
        <CaseTodoList
          applicationId={applicationId}
          items={items}
          slots={slots}
          participants={participants}
          template={template}
          loaded={!!requirements}
          issues={requirements?.issues ?? []}
          roleLabel={roleLabel}
          groupTitle={sectionTitle}
          onCleared={onCleared}
          checkProblems={model.dedupedCheckIssues.length}
          onShowCheck={() => {
            setCheckOpen(true);
            void jumpTo('check-results');
          }}
          isReady={model.isReady}
          pdfReady={model.pdfReady}
          portalStepOpen={model.portalStepOpen}
          onOpenPortalStep={() => void jumpTo('portal-card')}
          nothingToGenerate={model.nothingToGenerate}
          isSyncing={model.isSyncing}
          blockingCount={requirements?.summary?.blocking ?? 0}
          missingPortals={missingPortals}
          portalsPendingOrError={portalsPending || portalsError}
          gaps={todoGaps}
          onJump={(anchor) => void jumpTo(anchor)}
        />
      }
      onNavigate={(anchor) => void jumpTo(anchor)}
      notes={notes}
      personOf={(id) => participants.find((x) => x.participant_id === id)?.person_id ?? null}
      onEditNote={(e) =>
        void jumpTo(
          e.item.kind === 'input'
            ? inputKey(e.item.participant_id, e.item.ref ?? '')
            : factItemKey(e.item.participant_id, e.item.fact ?? ''),
        )
      }
    />
  );
}
