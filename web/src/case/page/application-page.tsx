// The workspace of one case: its people, its sections of questions page by page, and Review &
// Generate; with the lock of a submitted or closed case, the status change, the notices, the list
// of what is still to fix with "Fix next", and the check.
import { useQueryClient } from '@tanstack/react-query';
import { MoreHorizontal } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate, useParams, useSearchParams } from 'react-router';
import { toast } from 'sonner';
import { useApplicationMutations, useRunCheck } from '../../core/data/applications';
import { applicationKeys } from '../../core/data/keys';
import { describeError, isNotFoundError, isSessionError } from '../../core/failures/failure';
import { RecordNotFound } from '../../core/failures/record-not-found';
import { FailureNotice, showFailureToast } from '../../core/reporting/failure-notice';
import { ReportErrorButton } from '../../core/reporting/report-dialog';
import { sendCrashSignal } from '../../core/reporting/report';
import { PageLoading } from '../../core/reporting/crash';
import {
  FlushRegistryContext,
  flushAllPendingSaves,
  flushDirtySaves,
  usePendingSaves,
  type FlushRegistry,
} from '../../core/pending-saves/pending-saves';
import { Alert, AlertBody } from '../../design/alert';
import { Badge } from '../../design/badge';
import { Button } from '../../design/button';
import { NowLine } from '../../design/date-time';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '../../design/dropdown-menu';
import { RecordLockContext } from '../../design/record-lock';
import { RefreshFailedNotice } from '../../core/reporting/refresh-failed-notice';
import { localizedLabel } from '../../i18n/i18n';
import {
  exportParty,
  factItemKey,
  gapItemKey,
  gapKey,
  historyRowKinds,
  inputKey,
  issueAnchor,
  itemFieldKeys,
  selectionSlots,
  type SelectionSlot,
} from '../case-items';
import { presenceGaps } from '../family/history-dates';
import { usePersonBundles } from '../../core/data/records';
import { useCase, useCaseRequirements, useCaseTemplates } from '../case-data';
import type { CaseDetail, CaseTemplate, Issue, Participant, RequirementEntry, Requirements, SelectionInput } from '../case-types';
import { FormNotices, ReviewGeneratePanel, SaveFolderBar, type EngineError } from '../documents/review-generate-panel';
import { mergeCheckResult } from '../documents/check-result';
import { formTasks } from '../documents/generation';
import { PortalPanel, type CheckResult, type EngineEntry } from '../../portal';
import { DeleteApplicationDialog } from '../export/delete-application-dialog';
import { ExportDialog } from '../export/export-dialog';
import { CaseImportDialog } from '../import/case-import-dialog';
import type { ExportScope } from '../export/export-choices';
import { statusBadgeVariant } from '../list/applications-list-page';
import { buildCaseOutline, type OutlinePageNode, type OutlinePersonNode } from '../outline/case-outline-builder';
import { CaseOutline, CaseOutlineSelect, REVIEW_STEP, type TodoEntry } from '../outline/case-outline';
import { ParticipantRoles, useRoleLabel } from '../participants/participant-roles';
import { RepresentationBox } from '../participants/representation-box';
import { SelectionSlotCard } from '../participants/selection-slot-card';
import { ParticipantSection } from '../participants/participant-section';
import { caseProgressModel, summarizeDrafts, type EditorDraft } from '../progress/case-progress';
import { CaseInputsEditor } from '../inputs/case-inputs-editor';
import { CaseTodoList, type TodoGap } from '../todo/case-todo-list';
import type { DraftReport } from '../inputs/inputs-sync';
import { selectClassNames } from '../ui/choice-list';
import { caseSections, issueLabels } from './case-sections';
import { OpenRecordProvider, OpenedRecordSheet } from './open-record';
import { useNeededPortalLogins } from './use-needed-portal-logins';
import { checkErrors } from './check-errors';
import { CaseNotesList } from '../notes/case-notes-list';
import { ValidationErrorsPanel, type ValidationError } from '../notes/validation-errors-panel';
import { noticeRows, type CaseNote } from '../notes/notice-rows';
import { useLocalizedValues } from '../../core/data/localized';

export const applicationStatuses = ['open', 'submitted', 'closed'] as const;

/** A stable empty list, so that pages without issues keep their memoised work. */
const NO_ISSUES: readonly Issue[] = [];

/** Scrolls to the element of an anchor once it is drawn (a record's portal login editor carries
 * its anchor as its id). */
function scrollToAnchor(anchor: string) {
  let tries = 0;
  const find = () => {
    const element = document.querySelector(`[data-field-name="${CSS.escape(anchor)}"]`) ?? document.getElementById(anchor);
    if (element) element.scrollIntoView?.({ block: 'center' });
    else if (++tries < 20) setTimeout(find, 25);
  };
  setTimeout(find, 0);
}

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
function EmptyStepNote({ children }: { children: ReactNode }) {
  return (
    <p className="rounded-md border border-dashed border-border bg-background-subtle px-3 py-2 text-sm text-foreground-secondary">
      {children}
    </p>
  );
}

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
  const queryClient = useQueryClient();
  const [params, setParams] = useSearchParams();
  const requirementsRead = useCaseRequirements(applicationId);
  const templates = useCaseTemplates();
  const mutations = useApplicationMutations(applicationId);
  const runCheck = useRunCheck(applicationId);
  const saves = usePendingSaves();
  const template: CaseTemplate | null = templates.data?.find((x) => x.template_id === detail.template_id) ?? null;
  const roleLabel = useRoleLabel(template?.roles);
  const requirements = requirementsRead.data;
  const participants = useMemo(() => detail.participants ?? [], [detail.participants]);
  const locked = detail.status !== 'open';
  const templateName = localizedLabel(template?.display_name, i18n.language) || detail.template_id;
  const title = detail.name || templateName;

  // The page's own pending saves: every editor on it registers a flush here.
  const flushes = useRef(new Set<() => Promise<boolean>>());
  const registry = useMemo<FlushRegistry>(
    () => ({
      register: (callback) => {
        flushes.current.add(callback);
        return () => flushes.current.delete(callback);
      },
    }),
    [],
  );
  const flushPage = useCallback(async () => {
    const results = await Promise.allSettled([...flushes.current].map((f) => f()));
    return results.every((r) => r.status === 'fulfilled' && r.value === true);
  }, []);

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

  // ---- derived state -------------------------------------------------------------------------
  const slots: SelectionSlot[] = useMemo(
    () =>
      selectionSlots({
        selections: requirements?.selections ?? [],
        issues: requirements?.issues ?? [],
        inputs: detail.selections ?? [],
        participants,
        entries: requirements?.items ?? [],
      }),
    [requirements, detail.selections, participants],
  );
  const portalTaskIds = useMemo(
    () => new Set((requirements?.tasks ?? []).filter((task) => task.kind === 'website').map((task) => task.task_id ?? '')),
    [requirements?.tasks],
  );
  const portalLogins = useNeededPortalLogins(template, detail, requirements?.tasks);
  const { needed, missing: missingPortals, pending: portalsPending, error: portalsError } = portalLogins;

  const [drafts, setDrafts] = useState<Record<string, EditorDraft>>({});
  const onDraftChange = useCallback((owner: string, participantId: string, report: DraftReport | null) => {
    setDrafts((all) => {
      if (!report && !(owner in all)) return all;
      if (
        report &&
        JSON.stringify(all[owner]) ===
          JSON.stringify({
            participantId,
            dirty: report.dirtyRefs,
            invalid: report.invalidRefs,
            activatedEmpty: report.locallyActivatedEmptyRefs,
            saving: report.saving,
            failed: report.failed,
          })
      )
        return all;
      const next = { ...all };
      if (report)
        next[owner] = {
          participantId,
          dirty: report.dirtyRefs,
          invalid: report.invalidRefs,
          activatedEmpty: report.locallyActivatedEmptyRefs,
          saving: report.saving,
          failed: report.failed,
        };
      else delete next[owner];
      return next;
    });
  }, []);
  const draft = useMemo(() => summarizeDrafts(Object.values(drafts)), [drafts]);
  const model = caseProgressModel({
    requirements,
    loaded: !!requirements,
    isFetching: requirementsRead.isFetching,
    isError: requirementsRead.isError,
    participants,
    template,
    tasks: detail.tasks ?? [],
    slots,
    missingPortals,
    portalsPending,
    portalsError,
    totalRequiredPortals: needed.length,
    draft,
    portalTaskIds,
    externalEngineErrors: Object.values(engineTodo).flat().length,
  });

  const sections = useMemo(
    () =>
      caseSections({
        participants,
        items: requirements?.items ?? [],
        slots,
        applicationTitle: t('applications.applicationLevel'),
        roleLabel,
      }),
    [participants, requirements?.items, slots, t, roleLabel],
  );
  const outline = useMemo(
    () => buildCaseOutline({ sections, template, issues: requirements?.issues?.length ? requirements.issues : null, draft, t }),
    [sections, template, requirements?.issues, draft, t],
  );
  const stepIds = outline.stepIds;
  const stepParam = params.get('step');
  const steps = [...stepIds, REVIEW_STEP];
  const step = stepParam && steps.includes(stepParam) ? stepParam : (stepIds[0] ?? REVIEW_STEP);

  // ---- navigation ----------------------------------------------------------------------------
  const canvas = useRef<HTMLDivElement>(null);
  const changeStep = useCallback(
    async (next: string) => {
      if (!(await flushPage())) {
        setNotice(t('applications.autosave.unsaved'));
        return false;
      }
      setNotice(null);
      setParams(
        (p) => {
          const copy = new URLSearchParams(p);
          if (next) copy.set('step', next);
          else copy.delete('step');
          return copy;
        },
        { replace: false },
      );
      canvas.current?.scrollTo?.({ top: 0 });
      return true;
    },
    [flushPage, setParams, t],
  );
  const jumpTo = useCallback(
    async (anchor: string) => {
      const target = anchor.startsWith('participant/') ? (stepIds[0] ?? REVIEW_STEP) : outline.stepOfAnchor(anchor, REVIEW_STEP);
      if (target !== step && !(await changeStep(target))) return;
      scrollToAnchor(anchor);
    },
    [changeStep, outline, step, stepIds],
  );

  // ---- gaps in the histories the case reads ----------------------------------------------------
  const historyOwners = useMemo(
    () =>
      participants.flatMap((p) => {
        const item = (requirements?.items ?? []).find(
          (e) =>
            e.item.kind === 'fact' &&
            e.item.participant_id === p.participant_id &&
            !e.item.relative &&
            e.status !== 'inactive' &&
            (historyRowKinds as readonly string[]).includes(e.item.fact_type ?? ''),
        );
        return item && p.person_id
          ? [{ participant: p, personId: p.person_id, itemAnchor: factItemKey(p.participant_id, item.item.fact ?? '') }]
          : [];
      }),
    [participants, requirements?.items],
  );
  const historyBundles = usePersonBundles(useMemo(() => historyOwners.map((o) => o.personId), [historyOwners]));
  const historyGaps = historyOwners.flatMap((o) => {
    const rows = (
      (historyBundles.get(o.personId)?.fact_rows as { fact_type?: string; fields?: Record<string, unknown> }[] | undefined) ?? []
    ).filter((r) => (historyRowKinds as readonly string[]).includes(r.fact_type ?? ''));
    const gaps = presenceGaps(
      rows.map((r) => ({ from: String(r.fields?.valid_from ?? ''), to: r.fields?.valid_to ? String(r.fields.valid_to) : null })),
      new Date().toISOString().slice(0, 10),
    );
    const base = gapKey(o.participant.participant_id, 'history');
    return gaps.map((g, i) => ({
      ...g,
      anchor: i === 0 ? base : gapItemKey(base, i + 1),
      itemAnchor: o.itemAnchor,
      name: o.participant.display_name ?? roleLabel(o.participant.role),
    }));
  });
  // Jumping to a gap: the step of its history, then the gap's own "+ Fill gap" once it is drawn.
  const openGap = async (itemAnchor: string, anchor: string) => {
    const target = outline.stepOfAnchor(itemAnchor, REVIEW_STEP);
    if (target !== step && !(await changeStep(target))) return;
    for (let i = 0; i < 20; i++) {
      const row = document.querySelector<HTMLElement>(`[data-field-name="${CSS.escape(anchor)}"]`);
      const button = row?.querySelector<HTMLButtonElement>('button:not([disabled])');
      if (button) {
        row!.scrollIntoView?.({ block: 'center' });
        button.click();
        return;
      }
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
  };

  // ---- what is still to fix ------------------------------------------------------------------
  const sectionTitle = useCallback(
    (participantId: string | null | undefined) =>
      outline.nodes.find((n) => (n.participantId ?? 'application') === (participantId || 'application'))?.title ??
      t('applications.applicationLevel'),
    [outline.nodes, t],
  );
  const todo: TodoEntry[] = useMemo(() => {
    const entries: TodoEntry[] = [];
    const ctx = { language: i18n.language, roleLabel, entries: requirements?.items ?? [], slots };
    // Whom the case is for comes first, whatever the check found.
    for (const m of model.missingParticipants) {
      entries.push({
        key: m.key,
        label: t('applications.todo.participant', { role: roleLabel(m.role) }),
        where: t('applications.participants'),
        onOpen: () => void jumpTo(m.key),
      });
    }
    const listed = new Set(entries.map((e) => e.key));
    if (model.dedupedCheckIssues.length) {
      for (const issue of model.dedupedCheckIssues) {
        const anchor = issueAnchor(issue, { defaultPortalSite: needed[0]?.site });
        if (anchor && listed.has(anchor)) continue;
        const { field } = issueLabels(t, issue, ctx);
        entries.push({
          key: `issue:${entries.length}:${anchor ?? issue.code}`,
          label: field,
          where: sectionTitle(issue.fix?.participant_id),
          onOpen: () => {
            setCheckOpen(true);
            void jumpTo(anchor ?? 'check-results');
          },
        });
      }
    } else {
      for (const login of missingPortals) {
        const portal = localizedLabel(login.portalName, i18n.language) || login.site;
        const rep = login.holder.kind === 'representative';
        const who = participants.find((p) => p.person_id === login.holder.id || p.employer_id === login.holder.id)?.display_name ?? '';
        entries.push({
          key: `portal-login/${login.site}/${login.holder.kind}/${login.holder.id}`,
          label: rep ? t('applications.todo.portalLoginRep', { portal }) : t('applications.todo.portalLoginFor', { portal, who }),
          where: t('portal.defaultName'),
          onOpen: () => void jumpTo(`portal-login/${login.site}/${login.holder.kind}/${login.holder.id}`),
        });
      }
      for (const [participantId, open] of model.openSlotsBySection) {
        for (const s of open) {
          entries.push({
            key: s.key,
            label: localizedLabel(s.name, i18n.language) || s.slot,
            where: sectionTitle(participantId),
            onOpen: () => void jumpTo(s.key),
          });
        }
      }
      for (const [participantId, open] of model.openItemsBySection) {
        for (const { anchor, entry } of open) {
          const label =
            localizedLabel(entry.display_name, i18n.language) ||
            itemFieldKeys(entry.item, entry.status).join(', ') ||
            entry.item.ref ||
            entry.item.fact ||
            anchor;
          entries.push({ key: anchor, label, where: sectionTitle(participantId), onOpen: () => void jumpTo(anchor) });
        }
      }
    }
    for (const entry of Object.values(engineTodo).flat()) {
      const onOpen = 'onOpen' in entry ? entry.onOpen : () => void jumpTo('portal-card');
      entries.push({ key: entry.key, label: entry.label, where: entry.where, onOpen });
    }
    if (model.portalStepOpen > 0) {
      entries.push({
        key: 'portal-step',
        label: t('applications.todo.portalStepOpen', { count: model.portalStepOpen }),
        where: t('caseOutline.reviewGenerate'),
        onOpen: () => void jumpTo('portal-card'),
      });
    }
    return entries;
  }, [
    model,
    needed,
    missingPortals,
    participants,
    requirements?.items,
    slots,
    i18n.language,
    roleLabel,
    sectionTitle,
    jumpTo,
    t,
    engineTodo,
  ]);

  // Fix next: each press opens the first entry not visited in this round.
  const visited = useRef(new Set<string>());
  const fixNext = () => {
    if (!todo.length) return;
    let next = todo.find((e) => !visited.current.has(e.key));
    if (!next) {
      visited.current.clear();
      next = todo[0]!;
    }
    visited.current.add(next.key);
    next.onOpen();
  };

  // ---- status, lock, check -------------------------------------------------------------------
  const patch = mutations.patch;
  const changeStatus = async (status: string) => {
    if (status === detail.status) return;
    if (status !== 'open' && !((await flushPage()) && (await flushAllPendingSaves()))) {
      setNotice(t('applications.autosave.unsaved'));
      return;
    }
    setNotice(null);
    try {
      await patch.mutateAsync({ status, expected_revision: detail.revision });
    } catch (error) {
      showFailureToast(t, error, 'save');
    }
  };
  const reopen = async () => {
    try {
      await patch.mutateAsync({ status: 'open', expected_revision: detail.revision });
      toast.success(t('applications.lock.reopened'));
    } catch (error) {
      showFailureToast(t, error, 'save');
    }
  };
  const check = async () => {
    if (!(await flushPage())) {
      setNotice(t('applications.autosave.unsaved'));
      return;
    }
    try {
      const result = (await runCheck.mutateAsync()) as Requirements;
      storeCheck(result);
      if (result.ready) toast.success(t('applications.checkReady'));
      else if (result.issues?.length) setCheckOpen(true);
    } catch (error) {
      showFailureToast(t, error, 'save');
    }
  };
  function storeCheck(result: Requirements) {
    queryClient.setQueryData<Requirements>(applicationKeys.requirements(applicationId), (old) => mergeCheckResult(old, result));
  }
  /** A check a form's or the portal's run made: stored, and its issues shown when the run asks for them. */
  function takeCheck(result: Requirements, show: boolean) {
    storeCheck(result);
    if (show && result.issues?.length) {
      setCheckOpen(true);
      scrollToAnchor('check-results');
    }
  }

  // ---- header badge --------------------------------------------------------------------------
  const badge = (() => {
    if (!requirements && requirementsRead.isPending) return null;
    if (model.waitingForPeople) return <Badge variant="warning">{t('applications.choosePeopleFirst')}</Badge>;
    if (model.remainingCount > 0)
      return (
        <span className="flex flex-wrap gap-1">
          <Badge variant="warning">{t('applications.checkBlocking', { count: model.remainingCount })}</Badge>
          {model.portalStepOpen > 0 && (
            <Badge variant="info">{t('applications.todo.portalStepOpen', { count: model.portalStepOpen })}</Badge>
          )}
        </span>
      );
    if (model.nothingToGenerate) return <Badge variant="secondary">{t('caseOutline.nothingToGenerate')}</Badge>;
    if (model.status === 'error') return <Badge variant="error">{t('caseOutline.notReady')}</Badge>;
    if (model.isSaving || !model.draftClean) return <Badge variant="secondary">{t('caseOutline.saving')}</Badge>;
    if (model.isSyncing) return !requirements ? <Badge variant="secondary">{t('caseOutline.checking')}</Badge> : null;
    if (model.isReady)
      return (
        <Badge variant="success" className="min-[820px]:hidden">
          {t('applications.checkReady')}
        </Badge>
      );
    if (model.pdfReady) return <Badge variant="success">{t('caseOutline.pdfsReady')}</Badge>;
    if (model.portalStepOpen > 0)
      return <Badge variant="info">{t('applications.todo.portalStepOpen', { count: model.portalStepOpen })}</Badge>;
    return <Badge variant="secondary">{t('caseOutline.notReady')}</Badge>;
  })();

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
    beforeExport: async () => (await flushPage()) && (await flushAllPendingSaves()),
  };

  const statusSelect = (
    <select
      aria-label={t('applications.status')}
      className={selectClassNames('w-auto')}
      value={detail.status}
      disabled={patch.isPending}
      onChange={(e) => void changeStatus(e.target.value)}
    >
      {applicationStatuses.map((s) => (
        <option key={s} value={s}>
          {t(`applications.statuses.${s}`)}
        </option>
      ))}
    </select>
  );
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
  const todoGaps: TodoGap[] = historyGaps.map((g) => ({
    key: g.anchor,
    label: `${g.name} · ${t('applications.history.gap')}`,
    detail: `${g.from} – ${g.to}`,
    onOpen: () => void openGap(g.itemAnchor, g.anchor),
  }));

  const stepBody = reviewing ? (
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
      checking={runCheck.isPending}
      onFixNext={todo.length ? fixNext : null}
      hasForms={formTasks(detail, template).length > 0}
      generate={
        <ReviewGeneratePanel
          app={detail}
          template={template}
          requirements={requirements}
          locked={locked}
          beforeRun={async () => (await flushPage()) && (await flushAllPendingSaves())}
          onCheck={takeCheck}
          onRunCheck={() => void check()}
          checkPending={runCheck.isPending}
          checkIssueCount={model.dedupedCheckIssues.length}
          drawerOpen={checkOpen}
          onShowCheckResults={() => setCheckOpen((o) => !o)}
          onFixNext={todo.length ? fixNext : null}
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
          beforeRun={async () => (await flushPage()) && (await flushAllPendingSaves())}
          onCheck={(result: CheckResult, scroll) => takeCheck(result as Requirements, scroll)}
          onEngineErrors={onEngineErrors}
          onCleared={onCleared}
          onNavigate={(anchor) => void jumpTo(anchor)}
          saveFolderBar={(lastSaved) => <SaveFolderBar lastSaved={lastSaved} showFile />}
          stepAnswers={(_taskId, entries) =>
            [...new Set(entries.map((e) => e.item.participant_id || 'application'))].map((owner) => {
              const doc = detail.inputs?.find((i) => i.participant_id === owner);
              return (
                <CaseInputsEditor
                  key={owner}
                  applicationId={applicationId}
                  participantId={owner}
                  revision={doc?.revision ?? 0}
                  document={doc?.values ?? null}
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
  ) : (
    <div className="grid gap-6">
      {isFirstStep && (
        <section className="grid gap-3 rounded-lg border border-border bg-background-elevated p-4">
          <h2 className="text-base font-semibold text-foreground-primary">{t('applications.participants')}</h2>
          <ParticipantRoles
            roles={template?.roles ?? []}
            held={participants.map((p) => ({ role: p.role, ordinal: p.ordinal, personId: p.person_id, employerId: p.employer_id }))}
            applicationId={applicationId}
            disabled={locked || mutations.setParticipant.isPending || mutations.removeParticipant.isPending}
            confirmDestructive
            labelOfPerson={(id) => participants.find((p) => p.person_id === id)?.display_name}
            labelOfEmployer={(id) => participants.find((p) => p.employer_id === id)?.display_name}
            onSet={async (role, ordinal, id, kind) => {
              try {
                await mutations.setParticipant.mutateAsync({
                  role,
                  ordinal,
                  ...(kind === 'employer' ? { employerId: id } : { personId: id }),
                });
              } catch (error) {
                showFailureToast(t, error, 'save');
              }
            }}
            onRemove={async (role, ordinal) => {
              try {
                await mutations.removeParticipant.mutateAsync({ role, ordinal });
              } catch (error) {
                showFailureToast(t, error, 'save');
                throw error;
              }
            }}
          />
          <RepresentationBox app={detail} template={template} onCleared={onCleared} />
        </section>
      )}
      {pagesShown.map((page) => (
        <StepPage
          key={page.id}
          page={page}
          participants={participants}
          applicationId={applicationId}
          onCleared={onCleared}
          items={items}
          slots={slots}
          selections={detail.selections ?? []}
          issues={requirements?.issues ?? NO_ISSUES}
          roleLabel={roleLabel}
          inputs={(owner, about) => {
            const doc = detail.inputs?.find((i) => i.participant_id === owner);
            return (
              <CaseInputsEditor
                key={owner}
                applicationId={applicationId}
                participantId={owner}
                revision={doc?.revision ?? 0}
                document={doc?.values ?? null}
                entries={items.filter(
                  (e) =>
                    e.item.kind === 'input' &&
                    (e.item.participant_id || 'application') === owner &&
                    !!page.inputRefsBySection[owner]?.includes(e.item.ref ?? ''),
                )}
                locked={locked}
                pageTitle={page.title}
                about={about}
                onDraftChange={(participantId, report) => onDraftChange(`${page.id}|${owner}`, participantId, report)}
              />
            );
          }}
        />
      ))}
      {!pagesShown.length && !isFirstStep && <EmptyStepNote>{t('applications.emptyQuestion')}</EmptyStepNote>}
    </div>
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
            <header className="mb-4 flex flex-wrap items-start justify-between gap-3">
              <div className="min-w-0">
                <div className="flex flex-wrap items-center gap-2">
                  <h1 className="text-xl font-bold tracking-tight text-foreground-primary wrap-anywhere sm:text-2xl">{title}</h1>
                  <Badge variant={statusBadgeVariant[detail.status] ?? 'secondary'}>{t(`applications.statuses.${detail.status}`)}</Badge>
                  {badge}
                </div>
                <p className="text-sm text-foreground-secondary">{templateName}</p>
              </div>
              <div className="flex flex-wrap items-center gap-2">
                {statusSelect}
                <div className="hidden items-center gap-2 min-[820px]:flex">
                  <Button variant="secondary" disabled={locked} onClick={() => setImportOpen(true)}>
                    {t('import.action')}
                  </Button>
                  <Button variant="secondary" onClick={() => setExportOpen(true)}>
                    {exportLabel}
                  </Button>
                  <Button variant="outline" disabled={locked} onClick={() => setDeleting(true)}>
                    {t('applications.delete.action')}
                  </Button>
                </div>
                <div className="min-[820px]:hidden">
                  <DropdownMenu>
                    <DropdownMenuTrigger asChild>
                      <Button variant="outline" aria-label={t('caseOutline.moreActions')}>
                        <MoreHorizontal className="size-4" aria-hidden="true" />
                      </Button>
                    </DropdownMenuTrigger>
                    <DropdownMenuContent align="end">
                      <DropdownMenuItem disabled={locked} onSelect={() => setImportOpen(true)}>
                        {t('import.action')}
                      </DropdownMenuItem>
                      <DropdownMenuItem onSelect={() => setExportOpen(true)}>{exportLabel}</DropdownMenuItem>
                      <DropdownMenuItem disabled={locked} onSelect={() => setDeleting(true)}>
                        {t('applications.delete.action')}
                      </DropdownMenuItem>
                    </DropdownMenuContent>
                  </DropdownMenu>
                </div>
                {todo.length > 0 && !reviewing && (
                  <Button variant="secondary" onClick={fixNext}>
                    {t('caseOutline.fixNextItem')}
                  </Button>
                )}
                <Button className="min-[820px]:hidden" variant="primary" onClick={() => void changeStep(REVIEW_STEP)}>
                  {t('caseOutline.reviewGenerate')}
                </Button>
              </div>
            </header>

            <div className="mb-4 grid gap-2">
              <RefreshFailedNotice read={detailRead} />
              {requirementsRead.isError && requirements && (
                <Alert role="alert">
                  <AlertBody className="flex flex-wrap items-center gap-3">
                    <span>
                      {isSessionError(requirementsRead.error)
                        ? t('applications.requirementsSignedOut')
                        : t('applications.requirementsStale', { message: describeError(t, requirementsRead.error) })}
                    </span>
                    <Button
                      size="sm"
                      variant="secondary"
                      loading={requirementsRead.isFetching}
                      onClick={() => void requirementsRead.refetch()}
                    >
                      {t('applications.requirementsRetry')}
                    </Button>
                    {!isSessionError(requirementsRead.error) && <ReportErrorButton error={requirementsRead.error} operation="refresh" />}
                  </AlertBody>
                </Alert>
              )}
              {locked && (
                <Alert role="status" data-testid="lock-banner">
                  <AlertBody className="flex flex-wrap items-center gap-3">
                    <span>{t('applications.lock.banner', { status: t(`applications.statuses.${detail.status}`) })}</span>
                    <Button size="sm" variant="secondary" loading={patch.isPending} onClick={() => void reopen()}>
                      {t('applications.lock.reopen')}
                    </Button>
                  </AlertBody>
                </Alert>
              )}
              {saves.hasError && (
                <Alert variant="destructive">
                  <AlertBody className="flex flex-wrap items-center gap-3">
                    <span>{t('applications.saveStatus.failed')}</span>
                    <Button size="sm" variant="secondary" onClick={() => void flushDirtySaves()}>
                      {t('applications.saveStatus.retryAll')}
                    </Button>
                  </AlertBody>
                </Alert>
              )}
              {cleared.length > 0 && (
                <Alert role="status">
                  <AlertBody className="flex flex-wrap items-center gap-3">
                    <span>{t('applications.clearedInputs', { names: cleared.join(', ') })}</span>
                    <Button size="sm" variant="ghost" onClick={() => setCleared([])}>
                      {t('common.close')}
                    </Button>
                  </AlertBody>
                </Alert>
              )}
              {notice && (
                <Alert variant="destructive">
                  <AlertBody>{notice}</AlertBody>
                </Alert>
              )}
              {requirementsRead.isError && !requirements && <FailureNotice error={requirementsRead.error} operation="load" />}
            </div>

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

function StepPage({
  page,
  participants,
  applicationId,
  onCleared,
  items,
  slots,
  selections,
  issues,
  inputs,
  roleLabel,
}: {
  page: OutlinePageNode;
  participants: readonly Participant[];
  applicationId: string;
  onCleared: (refs: string[]) => void;
  items: Requirements['items'];
  slots: SelectionSlot[];
  selections: readonly SelectionInput[];
  issues: readonly Issue[];
  inputs: (owner: string, about: string | null) => ReactNode;
  roleLabel: (role: string) => string;
}) {
  const { t } = useTranslation();
  const anchors = new Set(page.anchors);
  const shown = (items ?? []).filter(
    (e) =>
      e.item.kind !== 'input' &&
      anchors.has(
        e.item.kind === 'input'
          ? `input/${e.item.participant_id || 'application'}/${e.item.ref}`
          : `fact/${e.item.participant_id || 'application'}/${e.item.relative?.role ? `${e.item.relative.role}.` : ''}${e.item.fact}`,
      ),
  );
  // A relative's place is chosen on the member's card in the family section, not again up here.
  const familyPlaces = new Set(
    shown.flatMap((e) => (e.item.relative?.slot ? [`${e.item.participant_id || 'application'}|${e.item.relative.slot}`] : [])),
  );
  const pageSlots = slots.filter(
    (s) => page.slotKeys.includes(`${s.slot}/${s.ordinal}`) && !familyPlaces.has(`${s.participantId}|${s.slot}`),
  );
  const owners = Object.keys(page.inputRefsBySection).filter((owner) => page.inputRefsBySection[owner]!.length > 0);
  const byOwner = (() => {
    const groups = new Map<string, { requirement: (typeof shown)[number]; anchor: string }[]>();
    for (const e of shown) {
      const owner = e.item.participant_id || 'application';
      const anchor = `fact/${owner}/${e.item.relative?.role ? `${e.item.relative.role}.` : ''}${e.item.fact}`;
      groups.set(owner, [...(groups.get(owner) ?? []), { requirement: e, anchor }]);
    }
    return [...groups.entries()];
  })();
  return (
    <section className="grid gap-3" data-testid="step-page">
      <div className="flex flex-wrap items-center gap-2">
        <h2 className="text-lg font-semibold text-foreground-primary">{page.title}</h2>
        {page.isCaseDeclaration && <Badge variant="info">{t('caseOutline.declarationBadge')}</Badge>}
      </div>
      <ul className="grid gap-1">
        {pageSlots.map((s) => (
          <li key={s.key}>
            <SelectionSlotCard applicationId={applicationId} slot={s} onCleared={onCleared} />
          </li>
        ))}
      </ul>
      {byOwner.map(([owner, fields]) => (
        <ParticipantSection
          key={owner}
          fields={fields}
          participant={participants.find((p) => p.participant_id === owner) ?? null}
          applicationId={applicationId}
          entries={items ?? []}
          slots={slots}
          selections={selections}
          issues={issues}
          onCleared={onCleared}
        />
      ))}
      {owners.map((owner) => {
        // The same questions asked of several people on one page: each editor names whom it asks about.
        const participant = owners.length > 1 ? participants.find((p) => p.participant_id === owner) : null;
        return inputs(owner, participant ? participant.display_name || roleLabel(participant.role) : null);
      })}
    </section>
  );
}

interface ReviewStepProps {
  checkErrors: ValidationError[];
  orphaned: number;
  checkCount: number;
  checkOpen: boolean;
  onToggleCheck: () => void;
  onCheck: () => void;
  checking: boolean;
  onFixNext: (() => void) | null;
  /** The forms panel carries the check's buttons; without forms they stand on their own bar. */
  hasForms: boolean;
  onNavigate: (anchor: string) => void;
  notes: CaseNote[];
  personOf: (participantId: string) => string | null;
  onEditNote: (item: RequirementEntry) => void;
  generate: ReactNode;
  portal: ReactNode;
  formNotices: ReactNode;
  todoList?: ReactNode;
}

function ReviewStep(p: ReviewStepProps) {
  const { t } = useTranslation();
  return (
    <div className="grid gap-4">
      <h2 className="text-lg font-semibold text-foreground-primary">{t('caseOutline.reviewGenerate')}</h2>
      {p.todoList}
      {p.orphaned > 0 && <p className="text-sm text-foreground-secondary">{t('applications.orphanedInputs', { count: p.orphaned })}</p>}
      <div data-field-name="check-results">
        <ValidationErrorsPanel errors={p.checkErrors} onClose={p.onToggleCheck} onNavigateToField={p.onNavigate} />
      </div>
      <CaseNotesList notes={p.notes} onEdit={p.onEditNote} personOf={p.personOf} />
      {!p.hasForms && (
        <div className="flex flex-wrap items-center gap-2">
          <Button loading={p.checking} onClick={p.onCheck}>
            {t('applications.check')}
          </Button>
          {p.checkCount > 0 && (
            <Button variant="secondary" aria-expanded={p.checkOpen} onClick={p.onToggleCheck}>
              {t('caseOutline.showCheckResults')}
              {!p.checkOpen && ` (${p.checkCount})`}
            </Button>
          )}
          {p.onFixNext && (
            <Button variant="secondary" onClick={p.onFixNext}>
              {t('caseOutline.fixNextItem')}
            </Button>
          )}
        </div>
      )}
      {p.generate}
      <div data-field-name="portal-card">{p.portal}</div>
      {p.formNotices}
      <NowLine className="text-xs text-foreground-secondary" />
    </div>
  );
}
