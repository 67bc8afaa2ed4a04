// Sorts a case's facts, choice slots and questions into pages per participant (and for the
// application itself), counts what each page still needs, maps the check's issues onto pages, and
// gives the outline's nodes and the steps the case page moves through.
import type { TFunction } from 'i18next';
import { currentLanguage, localizedLabel } from '../../i18n/i18n';
import { fixKind, isHistoryGap, isItemSatisfied, gapKey, issueAnchor, selectionNeedsAttention, type SelectionSlot } from '../case-items';
import {
  APPLICATION,
  followedRefs,
  groupKeyOf,
  representativeRole,
  type CaseTemplate,
  type Issue,
  type RequirementEntry,
} from '../case-types';
import { dedupeIssues, emptyDraftSummary, type DraftSummary } from '../progress/case-progress';
import { DECLARATION_PAGES, QUESTION_PAGES, TYPE_PAGES, factPage, isAccompanyRef, pageOrderKey, questionPage } from './outline-pages';

export { FACT_PAGES, QUESTION_PAGES, factPage, pageOrderKey, questionPage, type QuestionFacts } from './outline-pages';

export interface OutlineRequirement {
  requirement: RequirementEntry;
  anchor: string;
  isHistory?: boolean;
}

export interface OutlineSectionInput {
  id: string;
  participantId: string | null;
  role: string | null;
  ordinal: number | null;
  title: string;
  subtitle?: string | null;
  formatSubtitle?: (counts: NodeCounts) => string | null;
  formatStatus?: (counts: NodeCounts) => string | null;
  slots: { key: string; anchor: string; slot: SelectionSlot }[];
  visibleRequirements: OutlineRequirement[];
  remaining?: number;
  total?: number;
  flagged?: boolean;
}

export interface NodeCounts {
  remaining: number;
  flagged: boolean;
  hasPendingDraft: boolean;
  total: number;
}

interface Bucket {
  key: string;
  orderKey: string;
  title: string;
  isCaseDeclaration: boolean;
  factIds: Set<string>;
  inputRefs: Set<string>;
  inputRefsBySection: Map<string, Set<string>>;
  slotKeys: Set<string>;
  anchors: Set<string>;
  includesHistory: boolean;
  total: number;
  openCount: number;
  openAnchors: Set<string>;
  hasError: boolean;
  issues: Issue[];
}

export interface OutlinePageNode {
  kind: 'page';
  id: string;
  sectionId: string;
  pageKey: string;
  title: string;
  isCaseDeclaration: boolean;
  factIds: string[];
  inputRefs: string[];
  inputRefsBySection: Record<string, string[]>;
  slotKeys: string[];
  includesHistory: boolean;
  anchors: string[];
  total: number;
  remaining: number;
  flagged: boolean;
  hasPendingDraft: boolean;
}

export interface OutlinePersonNode {
  kind: 'person';
  id: string;
  participantId: string | null;
  role: string | null;
  ordinal: number | null;
  title: string;
  subtitle: string | null;
  status: string | null;
  isCaseDeclaration: boolean;
  children: OutlinePageNode[] | null;
  /** Every page of the section, also when there is only one (and so no children). */
  pages: OutlinePageNode[];
  anchors: string[];
  total: number;
  remaining: number;
  flagged: boolean;
  unmappedRemaining: number;
  hasPendingDraft: boolean;
}

export interface CaseOutlineResult {
  nodes: OutlinePersonNode[];
  stepIds: string[];
  findNode(id: string): OutlinePersonNode | OutlinePageNode | null;
  stepOfAnchor(anchor: string, fallback: string): string;
}

const DEFAULT_ROLE_RANK: Record<string, number> = {
  principal_applicant: 0,
  spouse_or_partner: 1,
  spouse: 1,
  dependant_child: 2,
  dependent: 2,
  dependant: 2,
  sponsor: 3,
  co_signer: 4,
  employer: 5,
};

function sectionRank(section: OutlineSectionInput, template: CaseTemplate | null | undefined): number {
  if (!section.participantId) return -1;
  if (section.role === representativeRole) return 999;
  const i = template?.roles?.findIndex((r) => r.role === section.role) ?? -1;
  if (i >= 0) return i;
  return DEFAULT_ROLE_RANK[section.role ?? ''] ?? 500;
}

const yesNo = (v: unknown) => typeof v === 'boolean' || v === 'yes' || v === 'no' || v === 'true' || v === 'false';

export function buildCaseOutline(args: {
  sections: readonly OutlineSectionInput[];
  template?: CaseTemplate | null;
  issues?: readonly Issue[] | null;
  draft?: DraftSummary;
  draftStatusByOwner?: ReadonlyMap<string, { saving: boolean; failed: boolean }>;
  t: TFunction;
  /** The interface's language, for the names the requirements carry (the current one when not given). */
  language?: string;
}): CaseOutlineResult {
  const { template, t } = args;
  const language = args.language ?? currentLanguage();
  const draft = args.draft ?? emptyDraftSummary();
  const sections = [...args.sections].sort((a, b) => sectionRank(a, template) - sectionRank(b, template));
  const appSection = sections.find((s) => !s.participantId) ?? null;
  const buckets = new Map<string, Map<string, Bucket>>(sections.map((s) => [s.id, new Map()]));
  const unmapped = new Map<string, Issue[]>(sections.map((s) => [s.id, []]));
  const hoistedOut = new Set<string>();

  const bucketOf = (sectionId: string, page: string, groupTitle?: string | null): Bucket => {
    const pages = buckets.get(sectionId)!;
    let b = pages.get(page);
    if (!b) {
      b = {
        key: page,
        orderKey: pageOrderKey(page),
        title: page.startsWith('group_') ? (groupTitle ?? page.slice(6)) : t(`caseOutline.pages.${page}`),
        isCaseDeclaration: DECLARATION_PAGES.has(page),
        factIds: new Set(),
        inputRefs: new Set(),
        inputRefsBySection: new Map(),
        slotKeys: new Set(),
        anchors: new Set(),
        includesHistory: false,
        total: 0,
        openCount: 0,
        openAnchors: new Set(),
        hasError: false,
        issues: [],
      };
      pages.set(page, b);
    }
    return b;
  };

  const count = (b: Bucket, entry: RequirementEntry, anchor: string) => {
    if (entry.optional && isItemSatisfied(entry)) return;
    b.total++;
    if (!isItemSatisfied(entry)) {
      b.openCount++;
      b.openAnchors.add(anchor);
      if (draft.invalidAnchors.has(anchor) || (entry.issue_codes ?? []).length) b.hasError = true;
    }
  };

  for (const section of sections) {
    const isRep = section.role === representativeRole;
    const slotPage = new Map<string, string>();
    const openSlots = new Set(section.slots.filter((s) => selectionNeedsAttention(s.slot)).map((s) => `${s.slot.slot}/${s.slot.ordinal}`));
    const deferred: string[] = [];
    const facts = section.visibleRequirements.filter((r) => r.requirement.item.kind !== 'input');
    const questions = section.visibleRequirements.filter((r) => r.requirement.item.kind === 'input');

    for (const { requirement: e, anchor, isHistory } of facts) {
      const item = e.item;
      const page = isRep
        ? 'representative_profile'
        : factPage(item.fact_type, item.fact, item.slot, item.relative?.role, item.relative?.slot);
      if (item.slot) slotPage.set(item.slot, page);
      if (item.relative?.slot) slotPage.set(item.relative.slot, page);
      if (page === 'profile_other' && e.derived && yesNo(e.value) && e.status === 'known' && !(e.issue_codes ?? []).length) {
        deferred.push(anchor);
        continue;
      }
      const b = bucketOf(section.id, page);
      b.anchors.add(anchor);
      b.factIds.add(anchor);
      if (isHistory || page === 'work_education') b.includesHistory = true;
      const inOpenSlot =
        (item.slot && openSlots.has(`${item.slot}/${item.ordinal ?? 1}`)) ||
        (item.relative?.slot && openSlots.has(`${item.relative.slot}/${item.relative.ordinal ?? 1}`));
      if (e.status !== 'inactive' && !inOpenSlot) count(b, e, anchor);
    }

    for (const { key, anchor, slot } of section.slots) {
      const page = isRep ? 'representative_profile' : (slotPage.get(slot.slot) ?? factPage(slot.factType, null, slot.slot));
      const b = bucketOf(section.id, page);
      b.slotKeys.add(`${slot.slot}/${slot.ordinal}`);
      b.anchors.add(anchor);
      b.anchors.add(key);
      if (selectionNeedsAttention(slot)) {
        b.total++;
        b.openCount++;
        b.openAnchors.add(anchor);
        if (slot.issueCodes.length) b.hasError = true;
      }
    }

    // Questions hang on the question they depend on while that one is on the same page.
    const refs = new Map(questions.map((q) => [q.requirement.item.ref ?? '', q]));
    const linkOf = (q: OutlineRequirement) =>
      (typeof q.requirement.shown_when?.field === 'string' ? q.requirement.shown_when.field : null) ??
      q.requirement.domain_by?.ref ??
      followedRefs(q.requirement)[0] ??
      null;
    const rootOf = (q: OutlineRequirement) => {
      let current = q;
      const seen = new Set<string>();
      for (let link = linkOf(current); link && refs.has(link) && !seen.has(link); link = linkOf(current)) {
        seen.add(link);
        current = refs.get(link)!;
      }
      return current;
    };
    const independent = questions.filter((q) => !groupKeyOf(q.requirement) && rootOf(q) === q).length;
    const manyIndependent = independent > 12;
    for (const q of questions) {
      const root = rootOf(q);
      const ref = q.requirement.item.ref ?? '';
      let page = questionPage(
        { ref: root.requirement.item.ref ?? '', group: groupKeyOf(root.requirement), label: root.requirement.display_name?.en },
        { forParticipant: !!section.participantId, manyIndependent },
      );
      if (isRep && !QUESTION_PAGES.has(page) && !DECLARATION_PAGES.has(page)) page = 'representative_profile';
      const hoist = !!section.participantId && !!appSection && QUESTION_PAGES.has(page);
      const owner = hoist ? appSection!.id : section.id;
      if (hoist) hoistedOut.add(section.id);
      const group = root.requirement.group;
      const b = bucketOf(
        owner,
        page,
        typeof group === 'object' && group?.display_name
          ? localizedLabel(group.display_name, language) || null
          : groupKeyOf(root.requirement),
      );
      b.inputRefs.add(ref);
      const bySection = b.inputRefsBySection.get(section.id) ?? new Set<string>();
      bySection.add(ref);
      b.inputRefsBySection.set(section.id, bySection);
      b.anchors.add(q.anchor);
      if (q.requirement.status !== 'inactive') count(b, q.requirement, q.anchor);
    }

    if (deferred.length) {
      const pages = buckets.get(section.id)!;
      const target =
        pages.get('identity_passport') ??
        [...pages.values()].sort((a, b) => a.orderKey.localeCompare(b.orderKey))[0] ??
        bucketOf(section.id, 'profile_other');
      deferred.forEach((a) => target.anchors.add(a));
    }
  }

  const sectionShown = (s: OutlineSectionInput) => !s.participantId || buckets.get(s.id)!.size > 0 || unmapped.get(s.id)!.length > 0;
  const sortedPages = (sectionId: string) =>
    [...buckets.get(sectionId)!.values()].sort((a, b) => a.orderKey.localeCompare(b.orderKey) || a.title.localeCompare(b.title));

  const checkIssues = args.issues ? dedupeIssues(args.issues) : null;
  if (checkIssues) {
    const sectionOfParticipant = (p: string | null | undefined) =>
      sections.find((s) => (s.participantId ?? APPLICATION) === (p || APPLICATION)) ?? null;
    const pageHolding = (sectionId: string, test: (b: Bucket) => boolean) => sortedPages(sectionId).find(test) ?? null;
    const searchOrder = (own: OutlineSectionInput | null) =>
      [own, appSection, ...sections].filter((s, i, all): s is OutlineSectionInput => !!s && all.indexOf(s) === i);
    for (const issue of checkIssues) {
      const fix = issue.fix ?? {};
      const kind = fixKind(issue.fix);
      const own = sectionOfParticipant(fix.participant_id);
      const keep = (section: OutlineSectionInput | null) => {
        const target = section && hoistedOut.has(section.id) && buckets.get(section.id)!.size === 0 ? appSection : section;
        if (target) unmapped.get(target.id)!.push(issue);
      };
      if (kind === 'participant' || kind === 'representation') {
        const first = sections.find(sectionShown);
        const page = first ? sortedPages(first.id)[0] : null;
        if (page) page.issues.push(issue);
        else if (first) unmapped.get(first.id)!.push(issue);
        continue;
      }
      if (kind === 'input') {
        const ref = fix.ref ?? '';
        // Hoisted questions sit in the application's pages, recorded under the section they came from.
        const holds = (b: Bucket, s: OutlineSectionInput) =>
          s === appSection && own && own !== appSection ? (b.inputRefsBySection.get(own.id)?.has(ref) ?? false) : b.inputRefs.has(ref);
        let matched: Bucket | null = null;
        for (const s of searchOrder(own)) {
          matched = pageHolding(s.id, (b) => holds(b, s));
          if (matched) break;
        }
        if (!matched && isAccompanyRef(ref) && appSection) matched = buckets.get(appSection.id)!.get('accompany') ?? null;
        if (matched) matched.issues.push(issue);
        else keep(own);
        continue;
      }
      if (kind === 'fact' || kind === 'selection') {
        const anchor = issueAnchor(issue);
        let matched: Bucket | null = null;
        if (own) {
          if (isHistoryGap(issue)) {
            const address = fix.fact === 'address_history' || fix.fact_type === 'residence';
            matched = address ? (buckets.get(own.id)!.get('contact_address') ?? null) : pageHolding(own.id, (b) => b.includesHistory);
            if (matched) matched.anchors.add(gapKey(fix.participant_id, address ? 'address' : 'history'));
          } else {
            const slotKey = fix.slot ? `${fix.slot}/${fix.ordinal ?? 1}` : null;
            matched = pageHolding(own.id, (b) => (!!anchor && b.anchors.has(anchor)) || (!!slotKey && b.slotKeys.has(slotKey)));
            if (!matched && fix.relative?.role) matched = buckets.get(own.id)!.get('family') ?? null;
            if (!matched && fix.fact_type && TYPE_PAGES[fix.fact_type] && DECLARATION_PAGES.has(TYPE_PAGES[fix.fact_type]!))
              matched = buckets.get(own.id)!.get(TYPE_PAGES[fix.fact_type]!) ?? null;
          }
        }
        if (matched) matched.issues.push(issue);
        else keep(own);
        continue;
      }
      keep(own);
    }
  }

  const nodes: OutlinePersonNode[] = [];
  for (const section of sections) {
    if (!sectionShown(section)) continue;
    const pid = section.participantId ?? APPLICATION;
    const pages: OutlinePageNode[] = sortedPages(section.id).map((b) => {
      const invalid = [...draft.invalidAnchors].filter((a) => b.anchors.has(a) && (checkIssues || !b.openAnchors.has(a))).length;
      const activated = [...draft.activatedEmptyAnchors].filter((a) => b.anchors.has(a)).length;
      const dirty = [...draft.dirtyAnchors].some((a) => b.anchors.has(a));
      const issueCount = b.issues.length;
      const bySection: Record<string, string[]> = {};
      for (const [owner, refs] of b.inputRefsBySection) bySection[owner] = [...refs];
      return {
        kind: 'page',
        id: `${section.id}::page::${b.key}`,
        sectionId: section.id,
        pageKey: b.key,
        title: b.title,
        isCaseDeclaration: b.isCaseDeclaration,
        factIds: [...b.factIds],
        inputRefs: [...b.inputRefs],
        inputRefsBySection: bySection,
        slotKeys: [...b.slotKeys],
        includesHistory: b.includesHistory,
        anchors: [...b.anchors],
        total: b.total + activated,
        remaining: (checkIssues ? issueCount : b.openCount) + invalid + activated,
        flagged: issueCount > 0 || invalid > 0 || b.hasError,
        hasPendingDraft: dirty || invalid > 0,
      };
    });
    const unmappedCount = unmapped.get(section.id)!.length;
    const children = pages.length >= 2 ? pages : null;
    const remaining = children
      ? children.reduce((n, c) => n + c.remaining, 0) + unmappedCount
      : pages.length === 1
        ? pages[0]!.remaining + unmappedCount
        : unmappedCount || (section.remaining ?? 0);
    const total = children ? children.reduce((n, c) => n + c.total, 0) : pages.length === 1 ? pages[0]!.total : (section.total ?? 0);
    const owner = args.draftStatusByOwner?.get(section.id);
    const counts = !hoistedOut.has(section.id) ? draft.byParticipant.get(pid) : undefined;
    const hasPendingDraft = pages.some((p) => p.hasPendingDraft) || (owner ? owner.saving || owner.failed : (counts?.pending ?? 0) > 0);
    const flagged =
      pages.some((p) => p.flagged) || unmappedCount > 0 || !!section.flagged || (owner ? owner.failed : (counts?.blocking ?? 0) > 0);
    const nodeCounts = { remaining, flagged, hasPendingDraft, total };
    nodes.push({
      kind: 'person',
      id: section.id,
      participantId: section.participantId,
      role: section.role,
      ordinal: section.ordinal,
      title: section.title,
      subtitle: section.formatSubtitle?.(nodeCounts) ?? section.subtitle ?? null,
      status: section.formatStatus?.(nodeCounts) ?? null,
      isCaseDeclaration: pages.length > 0 && pages.every((p) => p.isCaseDeclaration),
      children,
      pages,
      anchors: pages.flatMap((p) => p.anchors),
      total,
      remaining,
      flagged,
      unmappedRemaining: unmappedCount,
      hasPendingDraft,
    });
  }

  const stepIds = nodes.flatMap((n) => [n.id, ...(n.children ?? []).map((c) => c.id)]);
  const findNode = (id: string) => {
    for (const n of nodes) {
      if (n.id === id) return n;
      const page = n.pages.find((c) => c.id === id);
      if (page) return page;
    }
    return null;
  };
  const stepOfAnchor = (anchor: string, fallback: string) => {
    for (const n of nodes) {
      const page = n.pages.find((c) => c.anchors.includes(anchor));
      if (page) return n.children ? page.id : n.id;
    }
    const parts = anchor.split('/');
    const byPart = nodes.find((n) => parts.includes(n.id) || (n.participantId !== null && parts.includes(n.participantId)));
    return byPart?.id ?? fallback;
  };
  return { nodes, stepIds, findNode, stepOfAnchor };
}
