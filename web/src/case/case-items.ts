// Pure helpers with which the case page reads a case's requirements: the anchors that link an
// issue to the place that fixes it, the record an item is stored on, the fields a case needs or
// reads on a row, the choice slots that need attention, the body of an answers update, and the
// texts of issues.
import type { TFunction } from 'i18next';
import { isChineseLanguage, localizedLabel, type LocalizedLabel } from '../i18n/i18n';
import { bundleDisplayName } from '../design/display-names';
import { employerDisplayName, newRowRule, type EmployerBundleNames } from '../records';
import {
  APPLICATION,
  representativeRole,
  type CredentialHolder,
  type Issue,
  type IssueFix,
  type NewRowRule,
  type Participant,
  type RecordHolder,
  type RequirementEntry,
  type RequirementItem,
  type Selection,
  type SelectionInput,
  type TemplateRole,
} from './case-types';

// ---- anchors ---------------------------------------------------------------------------------

const pid = (participantId: string | null | undefined) => participantId || APPLICATION;

export const participantKey = (role: string, ordinal: number) => `participant/${role}/${ordinal}`;
export const inputKey = (participantId: string | null | undefined, ref: string) => `input/${pid(participantId)}/${ref}`;
export const factItemKey = (participantId: string | null | undefined, fact: string, relativeRole?: string | null) =>
  `fact/${pid(participantId)}/${relativeRole ? `${relativeRole}.` : ''}${fact}`;
export const selectionKey = (participantId: string | null | undefined, slot: string, ordinal: number) =>
  `selection/${pid(participantId)}/${slot}/${ordinal}`;
export const selectionSlotKey = (participantId: string | null | undefined, slot: string) => `selection/${pid(participantId)}/${slot}`;
export const gapKey = (participantId: string | null | undefined, kind: 'address' | 'history') => `gap/${pid(participantId)}/${kind}`;
/** One gap of several in a history: its own anchor under the history's. */
export const gapItemKey = (key: string, gapNumber?: number | null) => (gapNumber == null ? key : `${key}::gap=${gapNumber}`);
export const portalLoginKey = (holder: CredentialHolder, site: string) => `portal-login/${site}/${holder.kind}/${holder.id}`;
export const REPRESENTATION_ANCHOR = 'representation';

/** The anchor of a requirement's own field: its input or its fact item. */
export function requirementItemKey(item: RequirementItem): string {
  if (item.kind === 'input') return inputKey(item.participant_id, item.ref ?? '');
  return factItemKey(item.participant_id, item.fact ?? '', item.relative?.role);
}

// ---- roles -----------------------------------------------------------------------------------

export const isEmployerRole = (role: TemplateRole) => role.entity_kind === 'employer' || role.role === 'employer';

/** The first ordinal of 1..max that nobody holds, else null. */
export function nextFreeOrdinal(role: TemplateRole, held: readonly { role: string; ordinal: number }[]): number | null {
  const max = role.max ?? 1;
  for (let ordinal = 1; ordinal <= max; ordinal++) {
    if (!held.some((h) => h.role === role.role && h.ordinal === ordinal)) return ordinal;
  }
  return null;
}

/** The role whose holder the case is for: the first that is not an employer role, else the first. */
export function principalRole(roles: readonly TemplateRole[]): TemplateRole | null {
  const listed = roles.filter((r) => r.role !== representativeRole);
  return listed.find((r) => !isEmployerRole(r)) ?? listed[0] ?? null;
}

const FIX_KINDS = new Set(['participant', 'input', 'selection', 'fact', 'portal_credential', 'representation']);
export function fixKind(fix: IssueFix | null | undefined): string {
  const kind = fix?.kind ?? '';
  return FIX_KINDS.has(kind) ? kind : 'unknown';
}

export const historyRowKinds = ['employment', 'education', 'personal_activity'] as const;

// ---- items and records -----------------------------------------------------------------------

const SATISFIED = new Set(['known', 'known_none']);
const OPEN_OPTIONAL = new Set(['missing', 'unset', 'unknown']);
const codes = (e: { issue_codes?: string[] | null }) => e.issue_codes ?? [];

export function isItemSatisfied(entry: RequirementEntry): boolean {
  if (codes(entry).length > 0) return false;
  return SATISFIED.has(entry.status) || (!!entry.optional && OPEN_OPTIONAL.has(entry.status));
}

const participantOf = (participants: readonly Participant[] | undefined, id: string | null | undefined) =>
  id ? participants?.find((p) => p.participant_id === id) : undefined;

/** The record an item is stored on: its employer, else its person, else none. */
export function itemHolder(
  item: Pick<RequirementItem, 'employer_id' | 'person_id'>,
  participant?: Pick<Participant, 'employer_id' | 'person_id'> | null,
): RecordHolder | null {
  const employer = item.employer_id || participant?.employer_id;
  if (employer) return { kind: 'employer', id: employer };
  const person = item.person_id || participant?.person_id;
  return person ? { kind: 'person', id: person } : null;
}

/** As itemHolder, but a relative's own record when the item names one. */
export function itemRecordHolder(item: RequirementItem, participant?: Participant | null): RecordHolder | null {
  if (item.relative?.person_id) return { kind: 'person', id: item.relative.person_id };
  return itemHolder(item, participant);
}

const sameHolder = (a: RecordHolder | null, b: RecordHolder | null) => !!a && !!b && a.kind === b.kind && a.id === b.id;

export function itemFieldKeys(item: RequirementItem, status: string): string[] {
  if (item.field) return [item.field];
  if (item.missing_fields?.length) return [...item.missing_fields];
  if (SATISFIED.has(status)) return [];
  return [...(item.fields ?? [])];
}

export interface SlotRef {
  participantId: string;
  slot: string | null;
  ordinal: number;
  name?: LocalizedLabel | null;
}

export function firstSlotOf(entries: readonly RequirementEntry[]): SlotRef | null {
  const withSlot = entries.find((e) => e.item.kind === 'fact' && e.item.slot);
  if (withSlot) return { participantId: pid(withSlot.item.participant_id), slot: withSlot.item.slot!, ordinal: withSlot.item.ordinal ?? 1 };
  const named = entries.find((e) => e.item.kind === 'fact' && e.slot_display_name);
  if (named) return { participantId: pid(named.item.participant_id), slot: null, ordinal: 1, name: named.slot_display_name };
  return null;
}

export function rowFieldKeys(entry: RequirementEntry, factType: string): string[] {
  const rows = (entry.row_fields ?? []).filter((r) => r.fact_type === factType);
  const required = rows.flatMap((r) => r.required ?? []);
  return [...new Set(required.length ? required : rows.flatMap((r) => r.fields ?? []))];
}

const yes = (value: unknown) => value === true || value === 'yes' || value === 'true';
const lastNumber = (text: string | null | undefined) => {
  const match = /(\d+)(?!.*\d)/.exec(text ?? '');
  return match ? Number(match[1]) : Number.POSITIVE_INFINITY;
};

/** The slot in which a new row of that type on that holder would be recorded. */
export function addSlotFor(entries: readonly RequirementEntry[], holder: RecordHolder, factType: string): SlotRef | null {
  const candidates = entries.filter(
    (e) =>
      e.item.kind === 'fact' &&
      e.item.fact_type === factType &&
      !e.item.fact_id &&
      !e.item.relative &&
      sameHolder(itemHolder(e.item), holder) &&
      ((e.presence_indicator && !yes(e.value)) || !!e.item.slot),
  );
  if (!candidates.length) return null;
  const ordinal = (e: RequirementEntry) => e.item.ordinal ?? lastNumber(e.slot_display_name?.en);
  const chosen = candidates.find((e) => e.can_add) ?? [...candidates].sort((a, b) => ordinal(a) - ordinal(b))[0]!;
  return firstSlotOf([chosen]);
}

const isActive = (e: RequirementEntry) => !e.optional && e.status !== 'inactive' && e.status !== 'known_none';

/** The fields a row editor must ask for: of a new row (factId null, perhaps in a slot) or of one row. */
export function neededFieldsFor(
  entries: readonly RequirementEntry[],
  holder: RecordHolder,
  factType: string,
  factId: string | null,
  slot?: { slot: string; ordinal: number } | null,
): string[] {
  const onHolder = entries.filter((e) => e.item.kind === 'fact' && e.item.fact_type === factType && sameHolder(itemHolder(e.item), holder));
  const needed = new Set<string>();
  if (factId === null && slot) {
    for (const e of onHolder) {
      if (e.item.slot !== slot.slot || (e.item.ordinal ?? 1) !== slot.ordinal) continue;
      if (!e.optional) for (const f of e.item.missing_fields ?? []) needed.add(f);
      if (e.presence_indicator) for (const f of rowFieldKeys(e, factType)) needed.add(f);
    }
  }
  const active = onHolder.filter(isActive);
  if (factId === null) {
    for (const e of active) for (const f of itemFieldKeys(e.item, e.status)) needed.add(f);
  } else {
    const rowed = active.filter((e) => !!e.item.fact_id);
    const covered = new Set(rowed.flatMap((e) => itemFieldKeys(e.item, e.status)));
    for (const e of rowed) if (e.item.fact_id === factId) for (const f of itemFieldKeys(e.item, e.status)) needed.add(f);
    for (const e of active) {
      if (e.item.fact_id) continue;
      for (const f of itemFieldKeys(e.item, e.status)) if (!covered.has(f)) needed.add(f);
    }
  }
  if (factType === 'residence' && needed.has('line') && needed.size > 1) needed.delete('line');
  return [...needed];
}

/** The fields a case reads of a type on a holder; null means every field. */
export function usedFieldsFor(entries: readonly RequirementEntry[], holder: RecordHolder, factType: string): string[] | null {
  const used = new Set<string>();
  for (const e of entries) {
    if (e.item.kind !== 'fact' || e.item.fact_type !== factType || !sameHolder(itemHolder(e.item), holder) || !isActive(e)) continue;
    const named = e.item.field ? [e.item.field] : (e.item.fields ?? []);
    if (!named.length && ((e.derived && e.status !== 'known') || !e.presence_indicator)) return null;
    for (const f of named) used.add(f);
  }
  return [...used];
}

export interface Answer {
  ref: string;
  requirement?: Pick<RequirementEntry, 'status' | 'value'> | null;
  value: unknown;
  none?: boolean;
}

const isEmptyValue = (v: unknown) =>
  v === null || v === undefined || (typeof v === 'string' && v.trim() === '') || (Array.isArray(v) && v.length === 0);
const sameValue = (a: unknown, b: unknown) => a === b || JSON.stringify(a) === JSON.stringify(b);

/** The body of an answers update: what to set and what to clear. */
export function inputsPatch(answers: readonly Answer[]): { set: Record<string, unknown>; unset: string[] } {
  const set: Record<string, unknown> = {};
  const unset: string[] = [];
  for (const a of answers) {
    const status = a.requirement?.status;
    if (a.none) {
      if (status !== 'known_none') set[a.ref] = { status: 'none' };
    } else if (isEmptyValue(a.value)) {
      if (status === 'known' || status === 'known_none') unset.push(a.ref);
    } else if (status !== 'known' || !sameValue(a.requirement?.value, a.value)) {
      set[a.ref] = a.value;
    }
  }
  return { set, unset };
}

const spouseKinds = { kind: ['spouse', 'common_law', 'conjugal_partner'] };
export const relativeSlotPresets: Record<string, NewRowRule> = {
  relative_spouse: { values: { kind: 'spouse' }, empty: ['valid_to'], choices: spouseKinds },
  relative_former_spouse: { values: { kind: 'spouse' }, required: ['valid_to'], choices: spouseKinds },
};

/** The holder a "person:…" or "employer:…" text names, else none. */
export function holderOf(text: string | null | undefined): RecordHolder | null {
  const colon = (text ?? '').indexOf(':');
  const kind = colon < 0 ? '' : text!.slice(0, colon);
  const id = colon < 0 ? '' : text!.slice(colon + 1);
  return (kind === 'person' || kind === 'employer') && id ? { kind, id } : null;
}

/**
 * The name of a record's holder: the case's own name for a participant, else the name on the record
 * (a relative, an employer a record names), else "—".
 */
export function holderName(
  holder: RecordHolder | null,
  participants: readonly Pick<Participant, 'person_id' | 'employer_id' | 'display_name'>[],
  bundle: Record<string, unknown> | null | undefined,
): string {
  if (!holder) return '—';
  const p = participants.find((x) => (holder.kind === 'person' ? x.person_id : x.employer_id) === holder.id);
  if (p?.display_name) return p.display_name;
  if (!bundle) return '—';
  return holder.kind === 'person'
    ? bundleDisplayName(bundle as Parameters<typeof bundleDisplayName>[0])
    : employerDisplayName(bundle as EmployerBundleNames);
}

/** The cases other than this one, open or without a status, that list this person. */
export function otherOpenCases(cases: readonly { id?: unknown; status?: unknown }[] | undefined, caseId: string): number {
  return (cases ?? []).filter((c) => c.id !== caseId && (c.status === 'open' || c.status == null || c.status === '')).length;
}

/** A case's rule for a new row, as the record editors take it. */
export function recordsNewRow(rule: NewRowRule | null | undefined) {
  return rule
    ? newRowRule({ new_row_values: rule.values, new_row_required: rule.required, new_row_empty: rule.empty, new_row_choices: rule.choices })
    : null;
}

function entryNewRow(e: RequirementEntry): NewRowRule | null {
  if (!e.new_row_values && !e.new_row_required && !e.new_row_empty && !e.new_row_choices) return null;
  return { values: e.new_row_values, required: e.new_row_required, empty: e.new_row_empty, choices: e.new_row_choices };
}

/** Where a relative of these slots is recorded and the rule of the new relationship row. */
export function relativeSlotInfo(
  entries: readonly RequirementEntry[],
  slots: readonly string[],
): { place: LocalizedLabel | null; newRow: NewRowRule | null } | null {
  const relationship = entries.find((e) => e.item.fact_type === 'relationship' && e.item.new_row);
  if (relationship) return { place: relationship.slot_display_name ?? null, newRow: relationship.item.new_row! };
  for (const e of entries) {
    const slot = e.item.relative?.slot ?? e.item.slot;
    if (!slot || !slots.includes(slot)) continue;
    return { place: e.slot_display_name ?? null, newRow: e.item.new_row ?? entryNewRow(e) ?? relativeSlotPresets[slot] ?? null };
  }
  return null;
}

// ---- choice slots ----------------------------------------------------------------------------

export const selectionNeedsAttention = (s: { state?: string | null; issue_codes?: string[] | null }) =>
  s.state !== 'chosen' || codes(s).length > 0;

export interface SelectionSlot {
  key: string;
  participantId: string;
  holder: RecordHolder | null;
  slot: string;
  ordinal: number;
  factType: string | null;
  itemNames: LocalizedLabel[];
  name: LocalizedLabel | null;
  onForm: boolean;
  options: Selection['options'];
  noneAllowed: boolean;
  newRow: NewRowRule | null;
  input: SelectionInput | null;
  state: string;
  issueCodes: string[];
}

/** One record per (participant, slot, ordinal) that the representative has to look at. */
export function selectionSlots(args: {
  selections?: readonly Selection[];
  issues?: readonly Issue[];
  inputs?: readonly SelectionInput[];
  participants?: readonly Participant[];
  entries?: readonly RequirementEntry[];
}): SelectionSlot[] {
  const { selections = [], issues = [], inputs = [], participants = [], entries = [] } = args;
  const out = new Map<string, SelectionSlot>();
  const inputOf = (p: string, slot: string, ordinal: number) =>
    inputs.find((i) => pid(i.participant_id) === p && i.slot === slot && (i.ordinal ?? 1) === ordinal) ?? null;
  const make = (p: string, slot: string, ordinal: number, sel: Selection | null, fix: IssueFix | null): SelectionSlot => {
    const participant = participantOf(participants, p);
    const inSlot = entries.filter((e) => pid(e.item.participant_id) === p && e.item.slot === slot);
    const relativeUses = entries.some((e) => pid(e.item.participant_id) === p && e.item.relative?.slot === slot);
    const input =
      inputOf(p, slot, ordinal) ??
      (sel?.current
        ? {
            participant_id: p,
            slot,
            ordinal,
            fact_type: sel.fact_type,
            fact_id: sel.current.fact_id,
            explicit_none: sel.current.explicit_none,
            revision: sel.current.revision,
          }
        : null);
    const optionsNameRelationship = (sel?.options ?? []).some((o) => !!o.relationship_id);
    const factType =
      optionsNameRelationship || relativeUses
        ? 'relationship'
        : (inSlot.find((e) => e.item.fact_type)?.item.fact_type ?? input?.fact_type ?? sel?.fact_type ?? null);
    return {
      key: selectionKey(p, slot, ordinal),
      participantId: p,
      holder:
        itemHolder({}, participant) ??
        itemHolder({ person_id: sel?.person_id ?? fix?.person_id, employer_id: sel?.employer_id ?? fix?.employer_id }),
      slot,
      ordinal,
      factType,
      itemNames: inSlot.flatMap((e) => (e.display_name ? [e.display_name] : [])),
      name: sel?.display_name ?? inSlot.find((e) => e.slot_display_name)?.slot_display_name ?? null,
      onForm: sel?.on_form ?? true,
      options: sel?.options ?? [],
      noneAllowed: !!sel?.none_allowed,
      newRow: sel
        ? sel.new_row_values || sel.new_row_required || sel.new_row_empty || sel.new_row_choices
          ? { values: sel.new_row_values, required: sel.new_row_required, empty: sel.new_row_empty, choices: sel.new_row_choices }
          : null
        : (fix?.new_row ?? null),
      input,
      state: sel?.state || 'choose',
      issueCodes: [...codes(sel ?? {})],
    };
  };
  for (const sel of selections) {
    const p = pid(sel.participant_id);
    const ordinal = sel.ordinal ?? 1;
    const input = inputOf(p, sel.slot, ordinal);
    if (sel.state === 'chosen' && codes(sel).length === 0 && !(input?.explicit_none ?? sel.current?.explicit_none)) continue;
    const key = selectionKey(p, sel.slot, ordinal);
    if (!out.has(key)) out.set(key, make(p, sel.slot, ordinal, sel, null));
  }
  for (const issue of issues) {
    const fix = issue.fix;
    if (fixKind(fix) !== 'selection' || !fix?.slot) continue;
    const p = pid(fix.participant_id);
    const ordinal = fix.ordinal ?? 1;
    const key = selectionKey(p, fix.slot, ordinal);
    const slot = out.get(key) ?? make(p, fix.slot, ordinal, null, fix);
    if (!slot.issueCodes.includes(issue.code)) slot.issueCodes.push(issue.code);
    out.set(key, slot);
  }
  return [...out.values()];
}

export function groupSelectionSlots(slots: readonly SelectionSlot[]): { participantId: string; slot: string; slots: SelectionSlot[] }[] {
  const groups = new Map<string, { participantId: string; slot: string; slots: SelectionSlot[] }>();
  for (const s of slots) {
    const key = selectionSlotKey(s.participantId, s.slot);
    const group = groups.get(key) ?? { participantId: s.participantId, slot: s.slot, slots: [] };
    group.slots.push(s);
    groups.set(key, group);
  }
  for (const g of groups.values()) g.slots.sort((a, b) => a.ordinal - b.ordinal);
  return [...groups.values()];
}

interface BundleRows {
  relationships?: { id?: string }[];
  fact_rows?: { fact_id?: string }[];
}

/** Why a stored choice needs a new one: its record no longer fits, or it was deleted. */
export function staleChoiceText(
  t: TFunction,
  input: Pick<SelectionInput, 'fact_id'> | null | undefined,
  bundle: BundleRows | null | undefined,
) {
  const id = input?.fact_id;
  const exists = !!id && (bundle?.relationships?.some((r) => r.id === id) || bundle?.fact_rows?.some((r) => r.fact_id === id));
  return t(exists ? 'applications.staleKept' : 'applications.staleChoice');
}

// ---- issues ----------------------------------------------------------------------------------

export function isHistoryGap(issue: Issue): boolean {
  return issue.code === 'history_gap' && fixKind(issue.fix) === 'fact';
}
const isAddressGap = (fix: IssueFix) => fix.fact === 'address_history' || fix.fact_type === 'residence';

/** The anchor of the place that fixes an issue, or null. */
export function issueAnchor(issue: Issue, options: { defaultPortalSite?: string | null } = {}): string | null {
  const fix = issue.fix ?? {};
  switch (fixKind(issue.fix)) {
    case 'input':
      return inputKey(fix.participant_id, fix.ref ?? '');
    case 'selection':
      return selectionKey(fix.participant_id, fix.slot ?? '', fix.ordinal ?? 1);
    case 'participant':
      return participantKey(fix.role ?? '', fix.ordinal ?? 1);
    case 'fact':
      if (isHistoryGap(issue)) return gapKey(fix.participant_id, isAddressGap(fix) ? 'address' : 'history');
      return factItemKey(fix.participant_id, fix.fact ?? '', fix.relative?.role);
    case 'portal_credential': {
      const site = fix.site || options.defaultPortalSite;
      if (!site || !fix.holder_kind || !fix.holder_id) return null;
      return portalLoginKey({ kind: fix.holder_kind, id: fix.holder_id }, site);
    }
    case 'representation':
      return REPRESENTATION_ANCHOR;
    default:
      return null;
  }
}

/** The issue's own message in the interface language, else its detail; null when it has neither. */
export function issueMessage(issue: Issue, language: string): string | null {
  if (issue.message) {
    const text = isChineseLanguage(language) ? (issue.message.zh ?? '') : (issue.message.en ?? '');
    return text || issue.detail || '';
  }
  if ((issue.code === 'value_invalid' || issue.code === 'pattern_mismatch') && issue.detail?.includes(' ')) return issue.detail;
  return null;
}

const CHARACTER_DETAILS = new Set(['invalid_source_characters', 'invalid_printed_characters', 'invalid_printed_symbols']);

export function issueText(t: TFunction, issue: Issue, language: string): string | null {
  if (issue.detail && CHARACTER_DETAILS.has(issue.detail)) return t(`applications.issueCodes.${issue.detail}`);
  return issueMessage(issue, language);
}

const NO_ENTRY_KINDS = new Set(['participant', 'portal_credential', 'representation']);

/** The requirement entry that an issue is about. */
export function issueEntry(issue: Issue, entries: readonly RequirementEntry[]): RequirementEntry | null {
  const fix = issue.fix;
  if (!fix || NO_ENTRY_KINDS.has(fixKind(fix))) return null;
  const p = pid(fix.participant_id);
  const mine = entries.filter((e) => pid(e.item.participant_id) === p);
  if (fix.ref) {
    const input = mine.find((e) => e.item.kind === 'input' && e.item.ref === fix.ref);
    if (input) return input;
  }
  if (fix.fact) {
    const fact = mine.find(
      (e) => e.item.kind === 'fact' && e.item.fact === fix.fact && (e.item.relative?.role ?? null) === (fix.relative?.role ?? null),
    );
    if (fact) return fact;
  }
  if (fix.slot) return mine.find((e) => e.item.kind === 'fact' && e.item.slot === fix.slot) ?? null;
  return null;
}

/** As issueEntry, and an input ref "role.field" names that relative's fact item when there is one. */
export function issueItem(issue: Issue, entries: readonly RequirementEntry[]): RequirementEntry | null {
  const fix = issue.fix;
  const dotted = fix?.ref ? /^([^.]+)\.(.+)$/.exec(fix.ref) : null;
  if (fix && dotted && fixKind(fix) === 'input') {
    const [, role, field] = dotted;
    const p = pid(fix.participant_id);
    const facts = entries.filter((e) => pid(e.item.participant_id) === p && e.item.kind === 'fact' && e.item.relative?.role === role);
    if (facts.length) return facts.find((e) => e.item.fact === field) ?? null;
    return entries.find((e) => pid(e.item.participant_id) === p && e.item.kind === 'input' && e.item.ref === fix.ref) ?? null;
  }
  return issueEntry(issue, entries);
}

export function itemNote(t: TFunction, entry: RequirementEntry, issues: readonly Issue[], language: string): string | null {
  if (entry.note) return typeof entry.note === 'string' ? entry.note : localizedLabel(entry.note, language) || null;
  for (const issue of issues) if (issueEntry(issue, [entry]) === entry) return issueText(t, issue, language);
  return null;
}

export function selectionIssueText(
  t: TFunction,
  slot: Pick<SelectionSlot, 'participantId' | 'slot' | 'ordinal'>,
  issues: readonly Issue[],
  language: string,
): string | null {
  for (const issue of issues) {
    const fix = issue.fix;
    if (fixKind(fix) !== 'selection' || !fix) continue;
    if (pid(fix.participant_id) === slot.participantId && fix.slot === slot.slot && (fix.ordinal ?? 1) === slot.ordinal) {
      const text = issueText(t, issue, language);
      if (text) return text;
    }
  }
  return null;
}

export type IssueTarget = { anchor: string } | { record: { entity: RecordHolder; factType: string | null; factId: string | null } };

/** Where an issue is fixed: an input's anchor, or the record whose editor opens. */
export function issueTarget(issue: Issue, participants: readonly Participant[]): IssueTarget | null {
  const fix = issue.fix;
  if (!fix) return null;
  if (fixKind(fix) === 'input') {
    const anchor = issueAnchor(issue);
    return anchor ? { anchor } : null;
  }
  const holder = itemHolder(fix, participantOf(participants, fix.participant_id));
  return holder ? { record: { entity: holder, factType: fix.fact_type ?? null, factId: fix.fact_id ?? null } } : null;
}

export const hasPresenceIndicator = (entry: RequirementEntry) => entry.presence_indicator === true;

// ---- parties ---------------------------------------------------------------------------------

export interface ExportPartyInfo {
  role: string;
  ordinal: number;
  name: string;
  label: string;
  holder: RecordHolder;
}

/** What the export dialog needs to export one held participant's own sheets; null without a holder. */
export function exportParty(
  participant: Participant,
  roleLabel: string,
  names: { person?: (id: string) => string | null | undefined; employer?: (id: string) => string | null | undefined } = {},
): ExportPartyInfo | null {
  if (participant.role === representativeRole) return null;
  const holder = itemHolder({}, participant);
  if (!holder) return null;
  const looked = holder.kind === 'person' ? names.person?.(holder.id) : names.employer?.(holder.id);
  const known = (v: string | null | undefined) => (v && v !== '—' ? v : null);
  const name = known(looked) ?? known(participant.display_name) ?? roleLabel;
  const label = participant.ordinal > 1 ? `${roleLabel} ${participant.ordinal}` : roleLabel;
  return { role: participant.role, ordinal: participant.ordinal, name, label, holder };
}
