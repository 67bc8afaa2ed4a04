// How far a case is from being ready, computed once from its requirements, participants,
// template, tasks, choice slots, portal logins and the unsaved state of the answer editors: the
// percentage, what is left and the state of the whole (waiting, saving, syncing, ready). The
// pieces it is computed from, and the to-do groups of the to-do list, sit beside it.
import { fixKind, isItemSatisfied, requirementItemKey, selectionNeedsAttention, type SelectionSlot } from '../case-items';
import type { CaseTask, CaseTemplate, Issue, Participant, RequirementEntry, Requirements } from '../case-types';
import { dedupeIssues, portalOnlyInputs } from './check-issues';
import { emptyDraftSummary, type DraftSummary } from './draft-summary';
import { missingParticipants, waitingForPeople, type MissingParticipant } from './missing-people';
import type { NeededPortalLogin } from './portal-logins';
import { inOpenSlot, inputRefKey, pid, slotRef, taskIdOf, taskRequired } from './progress-refs';

// The case feature imports these from here.
export { dedupeIssues, issueDedupKey, portalOnlyInputs } from './check-issues';
export { emptyDraftSummary, summarizeDrafts, type DraftSummary, type EditorDraft } from './draft-summary';
export { missingParticipants, waitingForPeople, type MissingParticipant } from './missing-people';
export { neededPortalLogins, type NeededPortalLogin } from './portal-logins';
export { todoGroups, type TodoGroup } from './todo-groups';

export type ProgressStatus = 'loading' | 'waiting' | 'error' | 'blocking' | 'nothing_to_generate' | 'syncing' | 'ready';

export interface OpenItem {
  anchor: string;
  entry: RequirementEntry;
}

export interface ProgressInput {
  requirements: Requirements | null | undefined;
  loaded: boolean;
  isFetching?: boolean;
  isError?: boolean;
  participants: readonly Participant[];
  template: CaseTemplate | null | undefined;
  tasks?: readonly CaseTask[];
  slots?: readonly SelectionSlot[];
  missingPortals?: readonly NeededPortalLogin[];
  portalsPending?: boolean;
  portalsError?: boolean;
  totalRequiredPortals?: number;
  draft?: DraftSummary;
  externalEngineErrors?: number;
  portalTaskIds?: ReadonlySet<string>;
  pendingRequirementsSync?: boolean;
}

export interface ProgressModel {
  portalStepOpen: number;
  isReady: boolean;
  pdfReady: boolean;
  percent: number;
  remainingCount: number;
  waitingForPeople: boolean;
  nothingToGenerate: boolean;
  isSyncing: boolean;
  isSaving: boolean;
  draftClean: boolean;
  hasActiveTask: boolean;
  missingParticipants: MissingParticipant[];
  openSlotKeys: Set<string>;
  dedupedCheckIssues: Issue[];
  serverTasks: CaseTask[];
  openItemsBySection: Map<string, OpenItem[]>;
  openSlotsBySection: Map<string, SelectionSlot[]>;
  totalUnitsBySection: Map<string, number>;
  totalUnits: number;
  completedUnits: number;
  status: ProgressStatus;
}

const bump = <K, V>(map: Map<K, V[]>, key: K, value: V) => map.set(key, [...(map.get(key) ?? []), value]);

export function caseProgressModel(input: ProgressInput): ProgressModel {
  const {
    requirements,
    loaded,
    isFetching = false,
    isError = false,
    participants,
    template,
    tasks = [],
    slots = [],
    missingPortals = [],
    portalsPending = false,
    portalsError = false,
    totalRequiredPortals = 0,
    draft = emptyDraftSummary(),
    externalEngineErrors = 0,
    portalTaskIds = new Set<string>(),
    pendingRequirementsSync = false,
  } = input;
  const items = requirements?.items ?? [];
  const issues = requirements?.issues ?? [];
  const missing = missingParticipants(participants, template);
  const waiting = waitingForPeople(participants, template);

  const portalOnly = portalOnlyInputs(items, portalTaskIds);
  const isPortalIssue = (i: Issue) => fixKind(i.fix) === 'input' && portalOnly.has(`${pid(i.fix?.participant_id)}/${i.fix?.ref ?? ''}`);
  const portalIssues = issues.filter(isPortalIssue);
  const checkIssues = dedupeIssues(issues.filter((i) => !isPortalIssue(i)));

  const blocking = requirements?.summary?.blocking ?? 0;
  const ready = typeof requirements?.ready === 'boolean' ? requirements.ready : blocking === 0;
  const serverTasks = requirements?.tasks ?? [];
  let hasActiveTask: boolean;
  if (Array.isArray(requirements?.tasks)) {
    hasActiveTask = serverTasks.length
      ? serverTasks.some((t) => t.required === true)
      : typeof requirements?.ready === 'boolean'
        ? requirements.ready
        : tasks.some(taskRequired);
  } else hasActiveTask = tasks.some(taskRequired);

  let total = 0;
  let completed = 0;
  let open = 0;
  let portalStepOpen = 0;
  const openItemsBySection = new Map<string, OpenItem[]>();
  const openSlotsBySection = new Map<string, SelectionSlot[]>();
  const totalUnitsBySection = new Map<string, number>();
  const addTotal = (p: string) => totalUnitsBySection.set(p, (totalUnitsBySection.get(p) ?? 0) + 1);
  const openAnchors = new Set<string>();

  const openSlotKeys = new Set<string>();
  for (const slot of slots) {
    if (!selectionNeedsAttention(slot)) continue;
    openSlotKeys.add(slotRef(slot.participantId, slot.slot, slot.ordinal));
    total++;
    open++;
    addTotal(slot.participantId);
    bump(openSlotsBySection, slot.participantId, slot);
  }

  if (!waiting) {
    for (const e of items) {
      if (e.status === 'inactive') continue;
      const p = pid(e.item.participant_id);
      const anchor = requirementItemKey(e.item);
      const invalid = draft.invalidAnchors.has(anchor);
      const satisfied = isItemSatisfied(e);
      if (e.item.kind === 'input' && portalOnly.has(inputRefKey(e))) {
        if (!satisfied || invalid) portalStepOpen++;
        continue;
      }
      if (e.item.kind === 'fact' && inOpenSlot(e, openSlotKeys)) continue;
      if (e.optional && satisfied) continue;
      total++;
      addTotal(p);
      if (satisfied && !invalid) completed++;
      else {
        open++;
        openAnchors.add(anchor);
        bump(openItemsBySection, p, { anchor, entry: e });
      }
    }
    total += missing.length;
    open += missing.length;
    if (totalRequiredPortals > 0) {
      total += totalRequiredPortals;
      if (!portalsPending && !portalsError) completed += Math.max(0, totalRequiredPortals - missingPortals.length);
      open += missingPortals.length;
    }
  }

  const invalidNotOpen = [...draft.invalidAnchors].filter((a) => !openAnchors.has(a)).length;
  const draftExtras = invalidNotOpen + draft.locallyActivatedEmptyCount + (draft.invalidCount === 0 ? draft.failedCount : 0);
  total += draftExtras + externalEngineErrors;
  open += draftExtras + externalEngineErrors;

  const remaining = waiting
    ? missing.length
    : checkIssues.length
      ? checkIssues.length + externalEngineErrors + draftExtras
      : Math.max(open, blocking - portalIssues.length);
  const totalUnits = total + Math.max(0, remaining - open);

  const draftClean =
    draft.dirtyCount === 0 &&
    draft.invalidCount === 0 &&
    draft.savingCount === 0 &&
    draft.failedCount === 0 &&
    draft.locallyActivatedEmptyCount === 0;
  const isSaving = draft.savingCount > 0 || draft.dirtyCount > 0;
  const isSyncing = isFetching || pendingRequirementsSync || isSaving || portalsPending;
  const settled = !!requirements && loaded && !isFetching && !pendingRequirementsSync && !isError && !waiting;

  const nothingToGenerate =
    loaded &&
    !isError &&
    !waiting &&
    !hasActiveTask &&
    remaining === 0 &&
    draftClean &&
    !pendingRequirementsSync &&
    !portalsPending &&
    !portalsError;
  const isReady =
    settled &&
    hasActiveTask &&
    ready &&
    blocking === 0 &&
    checkIssues.length === 0 &&
    missing.length === 0 &&
    missingPortals.length === 0 &&
    !portalsPending &&
    !portalsError &&
    draftClean &&
    externalEngineErrors === 0 &&
    remaining === 0;
  const formTasks = serverTasks.filter((t) => t.required === true && !portalTaskIds.has(taskIdOf(t)));
  const pdfReady =
    settled &&
    formTasks.length > 0 &&
    formTasks.every((t) => t.ready === true) &&
    issues.every((i) => !!i.task_id && portalTaskIds.has(i.task_id)) &&
    missing.length === 0 &&
    draftClean &&
    externalEngineErrors === 0;

  let percent: number;
  if (!loaded || !requirements || waiting || nothingToGenerate) percent = 0;
  else if (isReady) percent = 100;
  else if (totalUnits === 0) percent = 0;
  else percent = Math.min(99, Math.max(0, Math.floor((completed / totalUnits) * 100)));

  let status: ProgressStatus;
  if (!loaded && !isError) status = 'loading';
  else if (waiting) status = 'waiting';
  else if (isError) status = 'error';
  else if (remaining > 0) status = 'blocking';
  else if (nothingToGenerate) status = 'nothing_to_generate';
  else if (isSyncing || !draftClean) status = 'syncing';
  else if (isReady) status = 'ready';
  else status = 'blocking';

  return {
    portalStepOpen,
    isReady,
    pdfReady,
    percent,
    remainingCount: remaining,
    waitingForPeople: waiting,
    nothingToGenerate,
    isSyncing,
    isSaving,
    draftClean,
    hasActiveTask,
    missingParticipants: missing,
    openSlotKeys,
    dedupedCheckIssues: checkIssues,
    serverTasks,
    openItemsBySection,
    openSlotsBySection,
    totalUnitsBySection,
    totalUnits,
    completedUnits: completed,
    status,
  };
}
