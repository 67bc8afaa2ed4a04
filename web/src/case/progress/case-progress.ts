// How far a case is from being ready, computed once from its requirements, participants,
// template, tasks, choice slots, portal logins and the unsaved state of the answer editors: the
// percentage, what is left, the state of the whole (waiting, saving, syncing, ready), and the
// to-do groups of the to-do list.
import {
  fixKind,
  gapKey,
  isItemSatisfied,
  itemHolder,
  itemRecordHolder,
  participantKey,
  portalLoginKey,
  principalRole,
  isEmployerRole,
  requirementItemKey,
  selectionNeedsAttention,
  type SelectionSlot,
} from '../case-items';
import {
  APPLICATION,
  followedRefs,
  representativeRole,
  type CaseTask,
  type CaseTemplate,
  type CredentialHolder,
  type Issue,
  type NewRowRule,
  type Participant,
  type RecordHolder,
  type Representation,
  type RequirementEntry,
  type Requirements,
  type TemplatePortal,
} from '../case-types';
import type { LocalizedLabel } from '../../i18n/i18n';

const pid = (id: string | null | undefined) => id || APPLICATION;

// ---- drafts ----------------------------------------------------------------------------------

/** What one answers editor reports about its unsaved state. */
export interface EditorDraft {
  participantId: string | null;
  /** Refs with unsaved changes, refs whose value is not valid, refs switched on but still empty. */
  dirty: readonly string[];
  invalid: readonly string[];
  activatedEmpty: readonly string[];
  saving: boolean;
  failed: boolean;
}

export interface DraftSummary {
  dirtyCount: number;
  invalidCount: number;
  savingCount: number;
  failedCount: number;
  locallyActivatedEmptyCount: number;
  dirtyAnchors: Set<string>;
  invalidAnchors: Set<string>;
  activatedEmptyAnchors: Set<string>;
  byParticipant: Map<string, { blocking: number; pending: number }>;
}

export function summarizeDrafts(drafts: readonly EditorDraft[]): DraftSummary {
  const summary: DraftSummary = {
    dirtyCount: 0,
    invalidCount: 0,
    savingCount: 0,
    failedCount: 0,
    locallyActivatedEmptyCount: 0,
    dirtyAnchors: new Set(),
    invalidAnchors: new Set(),
    activatedEmptyAnchors: new Set(),
    byParticipant: new Map(),
  };
  for (const d of drafts) {
    const p = pid(d.participantId);
    const anchor = (ref: string) => `input/${p}/${ref}`;
    summary.dirtyCount += d.dirty.length;
    summary.invalidCount += d.invalid.length;
    summary.locallyActivatedEmptyCount += d.activatedEmpty.length;
    if (d.saving) summary.savingCount++;
    if (d.failed) summary.failedCount++;
    d.dirty.forEach((r) => summary.dirtyAnchors.add(anchor(r)));
    d.invalid.forEach((r) => summary.invalidAnchors.add(anchor(r)));
    d.activatedEmpty.forEach((r) => summary.activatedEmptyAnchors.add(anchor(r)));
    const counts = summary.byParticipant.get(p) ?? { blocking: 0, pending: 0 };
    counts.blocking += d.invalid.length + d.activatedEmpty.length + (d.failed ? 1 : 0);
    counts.pending += d.dirty.length + (d.saving ? 1 : 0) + (d.failed ? 1 : 0);
    summary.byParticipant.set(p, counts);
  }
  return summary;
}

export const emptyDraftSummary = (): DraftSummary => summarizeDrafts([]);

// ---- people and portal logins ----------------------------------------------------------------

export interface MissingParticipant {
  kind: 'participant';
  key: string;
  role: string;
  ordinal: number;
}

export function missingParticipants(participants: readonly Participant[], template: CaseTemplate | null | undefined): MissingParticipant[] {
  const out: MissingParticipant[] = [];
  for (const role of template?.roles ?? []) {
    for (let ordinal = 1; ordinal <= (role.min ?? 0); ordinal++) {
      if (participants.some((p) => p.role === role.role && p.ordinal === ordinal)) continue;
      out.push({ kind: 'participant', key: participantKey(role.role, ordinal), role: role.role, ordinal });
    }
  }
  return out;
}

export function waitingForPeople(participants: readonly Participant[], template: CaseTemplate | null | undefined): boolean {
  return missingParticipants(participants, template).length > 0 && participants.every((p) => p.role === representativeRole);
}

/** Whose portal account a case logs in with, by the portal's login policy. */
export function portalLoginHolder(
  portal: TemplatePortal | null | undefined,
  representation: Representation | null | undefined,
  applicantId: string | null | undefined,
  employerId: string | null | undefined,
): CredentialHolder | null {
  const policy = portal?.login_policy;
  if (!policy || policy === 'none') return null;
  const rep =
    representation?.portal_login === 'representative' && representation.representative_id
      ? { kind: 'representative', id: representation.representative_id }
      : null;
  const applicant = applicantId ? { kind: 'person', id: applicantId } : null;
  const employer = employerId ? { kind: 'employer', id: employerId } : null;
  if (policy === 'applicant_only') return applicant;
  if (policy === 'employer_only') return employer;
  if (policy === 'employer_or_representative') return rep ?? employer;
  return rep ?? applicant;
}

export interface NeededPortalLogin {
  site: string;
  portalName: LocalizedLabel | null;
  holder: CredentialHolder;
}

const taskIdOf = (t: CaseTask) => t.task_id ?? t.id ?? '';
const taskRequired = (t: CaseTask) => t.required !== false && !t.not_required_reason;

export function neededPortalLogins(
  template: CaseTemplate | null | undefined,
  representation: Representation | null | undefined,
  participants: readonly Participant[],
  tasks: readonly CaseTask[] = [],
): NeededPortalLogin[] {
  if (!template || !representation || waitingForPeople(participants, template)) return [];
  const roles = template.roles ?? [];
  const principal = principalRole(roles);
  const employerRole = roles.find(isEmployerRole)?.role ?? 'employer';
  const applicantId = participants.find((p) => p.role === principal?.role && p.person_id)?.person_id;
  const employerId = participants.find((p) => p.role === employerRole && p.employer_id)?.employer_id;
  const out: NeededPortalLogin[] = [];
  for (const target of template.targets ?? []) {
    const site = target.portal?.site;
    if (target.kind !== 'website' || !site || (target.portal?.login_policy ?? 'none') === 'none') continue;
    if (tasks.length) {
      const task = tasks.find((t) => t.task_key === target.task_key);
      if (!task || !taskRequired(task)) continue;
    }
    const holder = portalLoginHolder(target.portal, representation, applicantId, employerId);
    if (!holder || out.some((o) => o.site === site && o.holder.kind === holder.kind && o.holder.id === holder.id)) continue;
    out.push({ site, portalName: target.portal?.display_name ?? null, holder });
  }
  return out;
}

// ---- portal-only questions and issue de-duplication ------------------------------------------

const inputRefKey = (e: RequirementEntry) => `${pid(e.item.participant_id)}/${e.item.ref ?? ''}`;

/** The questions that only the portal tasks ask (participant + "/" + ref). */
export function portalOnlyInputs(items: readonly RequirementEntry[], portalTaskIds: ReadonlySet<string>): Set<string> {
  const inputs = items.filter((e) => e.item.kind === 'input' && e.item.ref);
  const set = new Set<string>();
  for (const e of inputs) {
    const targets = (e.targets ?? []).map((t) => t.task_id ?? '');
    if (targets.length && targets.every((id) => portalTaskIds.has(id))) set.add(inputRefKey(e));
  }
  for (let grew = true; grew;) {
    grew = false;
    for (const e of inputs) {
      const key = inputRefKey(e);
      if (set.has(key) || (e.targets ?? []).length) continue;
      const followers = items.filter(
        (f) => pid(f.item.participant_id) === pid(e.item.participant_id) && followedRefs(f).includes(e.item.ref!),
      );
      if (followers.length && followers.every((f) => f.item.kind === 'input' && set.has(inputRefKey(f)))) {
        set.add(key);
        grew = true;
      }
    }
  }
  return set;
}

export function issueDedupKey(issue: Issue): string {
  const fix = issue.fix ?? {};
  const base = `${issue.code}|${issue.detail ?? ''}|`;
  const p = pid(fix.participant_id);
  if (issue.code === 'history_gap' && fixKind(issue.fix) === 'fact') {
    const address = fix.fact === 'address_history' || fix.fact_type === 'residence';
    return base + gapKey(fix.participant_id, address ? 'address' : 'history') + '|' + (fix.relative?.role ?? '');
  }
  if (issue.fact_ids?.length) return base + 'partners:' + [...issue.fact_ids].sort().join(',');
  switch (fixKind(issue.fix)) {
    case 'input':
      return base + `input:${p}:${fix.ref ?? ''}`;
    case 'selection':
      return base + `selection:${p}:${fix.slot ?? ''}:${fix.ordinal ?? 1}`;
    case 'participant':
      return base + `participant:${fix.role ?? ''}:${fix.ordinal ?? 1}:${fix.person_id ?? ''}`;
    case 'fact': {
      if (fix.fact_id && fix.fact_type && issue.code !== 'fact_missing') return base + `row:${p}:${fix.fact_type}:${fix.fact_id}`;
      const newRowInSlot = issue.code === 'fact_missing' && !!fix.new_row && !!fix.slot;
      return (
        base +
        [
          'fact',
          p,
          fix.person_id,
          fix.employer_id,
          fix.relative?.role,
          newRowInSlot ? '' : fix.fact,
          fix.fact_type,
          fix.fact_id,
          fix.slot,
          fix.ordinal,
        ]
          .map((x) => x ?? '')
          .join(':')
      );
    }
    case 'portal_credential':
      return base + `portal:${fix.holder_kind ?? ''}:${fix.holder_id ?? ''}:${fix.site ?? ''}`;
    case 'representation':
      return base + 'representation';
    default:
      return base + `unknown:${fix.kind ?? ''}`;
  }
}

export function dedupeIssues(issues: readonly Issue[]): Issue[] {
  const seen = new Set<string>();
  return issues.filter((i) => {
    const key = issueDedupKey(i);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

// ---- the model -------------------------------------------------------------------------------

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

const slotRef = (p: string, slot: string, ordinal: number | null | undefined) => `${p}/${slot}/${ordinal ?? 1}`;

/** Whether a fact item sits in a choice slot (its own or its relative's) that is still open. */
function inOpenSlot(e: RequirementEntry, openSlotKeys: ReadonlySet<string>): boolean {
  const p = pid(e.item.participant_id);
  if (e.item.slot && openSlotKeys.has(slotRef(p, e.item.slot, e.item.ordinal))) return true;
  const rel = e.item.relative;
  return !!rel?.slot && openSlotKeys.has(slotRef(p, rel.slot, rel.ordinal));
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

// ---- to-do groups ----------------------------------------------------------------------------

export type TodoGroup =
  | MissingParticipant
  | { kind: 'place'; key: string; slot: SelectionSlot }
  | { kind: 'portal_login'; key: string; site: string; portalName: LocalizedLabel | null; holder: CredentialHolder }
  | { kind: 'support'; key: string; item: RequirementEntry }
  | { kind: 'answers'; key: string; participantId: string; items: RequirementEntry[] }
  | {
      kind: 'facts';
      key: string;
      entity: RecordHolder | null;
      factType: string | null;
      factId: string | null;
      missingRelativeRole?: string | null;
      absenceKind?: string | null;
      life?: boolean;
      newRow: NewRowRule | null;
      items: RequirementEntry[];
    };

const holderText = (h: RecordHolder | null) => (h ? `${h.kind}:${h.id}` : 'none');
const recordPrefix = (fact: string | null | undefined) => /^(.*?_rec\d+)/.exec(fact ?? '')?.[1] ?? null;

export function todoGroups(
  entries: readonly RequirementEntry[],
  slots: readonly SelectionSlot[],
  participants: readonly Participant[],
  template: CaseTemplate | null | undefined,
  portalLogins: readonly NeededPortalLogin[],
): TodoGroup[] {
  const missing = missingParticipants(participants, template);
  if (waitingForPeople(participants, template)) return missing;
  const first: TodoGroup[] = [...missing];
  const participantOf = (id: string | null | undefined) => participants.find((p) => p.participant_id === id) ?? null;

  const openSlotKeys = new Set<string>();
  for (const slot of slots) {
    if (!selectionNeedsAttention(slot)) continue;
    openSlotKeys.add(slotRef(slot.participantId, slot.slot, slot.ordinal));
    first.push({ kind: 'place', key: `place/${slot.participantId}/${slot.slot}/${slot.ordinal}`, slot });
  }
  for (const login of portalLogins) first.push({ kind: 'portal_login', key: portalLoginKey(login.holder, login.site), ...login });

  const active = entries.filter((e) => e.status !== 'inactive' && !isItemSatisfied(e));
  const coveredSlots = new Set<string>();
  const coveredRoles = new Set<string>();
  for (const e of active) {
    const f = e.item.fact ?? '';
    if (e.item.kind !== 'fact' || (e.item.fact_type !== 'relationship' && !f.endsWith('_present'))) continue;
    // The relationship of a relative not on file yet is part of asking for that relative, not a question that covers it.
    if (e.item.fact_type === 'relationship' && e.item.relative && !e.item.relative.person_id && !f.endsWith('_present')) continue;
    const p = pid(e.item.participant_id);
    if (e.item.slot) coveredSlots.add(`${p}/slot/${e.item.slot}/${e.item.ordinal ?? 1}`);
    coveredRoles.add(`${p}/role/${f.replace(/_present$/, '')}`);
    if (e.item.relative?.role) coveredRoles.add(`${p}/role/${e.item.relative.role}`);
  }

  const facts = new Map<string, Extract<TodoGroup, { kind: 'facts' }>>();
  const answers = new Map<string, Extract<TodoGroup, { kind: 'answers' }>>();
  for (const e of active) {
    const item = e.item;
    const p = pid(item.participant_id);
    if (e.status === 'interface_missing' || e.status === 'out_of_scope') {
      first.push({ kind: 'support', key: `support/${p}/${item.ref ?? item.fact ?? ''}`, item: e });
      continue;
    }
    if (item.kind === 'input') {
      const key = `answers/${p}`;
      const group = answers.get(key) ?? { kind: 'answers' as const, key, participantId: p, items: [] };
      group.items.push(e);
      answers.set(key, group);
      continue;
    }
    if (item.kind !== 'fact') continue;
    if (inOpenSlot(e, openSlotKeys)) continue;
    const participant = participantOf(item.participant_id);
    const rel = item.relative;
    if (rel && !rel.person_id) {
      const covered =
        (rel.slot && coveredSlots.has(`${p}/slot/${rel.slot}/${rel.ordinal ?? 1}`)) ||
        (rel.role && coveredRoles.has(`${p}/role/${rel.role}`));
      if (covered) continue;
      const entity = itemHolder({}, participant);
      const key = `missing-relative/${holderText(entity)}/${rel.slot ?? rel.role ?? ''}/${rel.ordinal ?? 1}`;
      const group = facts.get(key) ?? {
        kind: 'facts' as const,
        key,
        entity,
        factType: 'relationship',
        factId: null,
        missingRelativeRole: rel.role ?? null,
        newRow: item.new_row ?? null,
        items: [],
      };
      group.items.push(e);
      facts.set(key, group);
      continue;
    }
    const entity = itemRecordHolder(item, participant);
    if (item.fact === 'deceased') {
      const key = `life/${holderText(entity)}`;
      const group = facts.get(key) ?? {
        kind: 'facts' as const,
        key,
        entity,
        factType: null,
        factId: null,
        life: true,
        newRow: null,
        items: [],
      };
      group.items.push(e);
      facts.set(key, group);
      continue;
    }
    const type = item.fact_type ?? null;
    let factId = item.fact_id ?? (rel && type === 'relationship' ? (rel.relationship_id ?? null) : null);
    if (!factId) {
      const prefix = recordPrefix(item.fact);
      const sibling = entries.find(
        (o) =>
          o !== e &&
          o.item.kind === 'fact' &&
          o.item.fact_id &&
          o.item.fact_type === type &&
          holderText(itemRecordHolder(o.item, participantOf(o.item.participant_id))) === holderText(entity) &&
          ((!!item.slot && o.item.slot === item.slot) || (!!prefix && recordPrefix(o.item.fact) === prefix)),
      );
      factId = sibling?.item.fact_id ?? null;
    }
    const passport = type === 'travel_document' && (item.fact ?? '').startsWith('passport_') && !factId ? 'passport' : '';
    const absenceKind =
      !factId && !rel && !item.employer_id && !participant?.employer_id
        ? (item.fact ?? '').endsWith('_present')
          ? item.fact!
          : e.derived && type
            ? `${type}_rec1_present`
            : null
        : null;
    const newRow = item.new_row ?? null;
    const key = `facts/${holderText(entity)}/${type ?? ''}/${factId ?? ''}/${passport}/${absenceKind ?? ''}/${JSON.stringify(newRow)}`;
    const group = facts.get(key) ?? { kind: 'facts' as const, key, entity, factType: type, factId, absenceKind, newRow, items: [] };
    group.items.push(e);
    facts.set(key, group);
  }
  return [...first, ...facts.values(), ...answers.values()];
}

// ---- questions worth asking ------------------------------------------------------------------

interface DescriptorField {
  key: string;
  required?: boolean;
  required_when?: unknown;
}

/** The entries worth asking for: not derived, no presence indicator, and for a new row only required fields. */
export function neededItems(
  entries: readonly RequirementEntry[],
  descriptor: { fact_type?: string; create?: DescriptorField[] } | null | undefined,
  newRowOnly = false,
): RequirementEntry[] {
  const required = new Set((descriptor?.create ?? []).filter((f) => f.required || f.required_when).map((f) => f.key));
  return entries.filter((e) => {
    if (e.derived || e.presence_indicator) return false;
    if (!newRowOnly || e.item.fact_type !== descriptor?.fact_type) return true;
    const fields = e.item.field ? [e.item.field] : (e.item.fields ?? []);
    return fields.some((f) => required.has(f));
  });
}
