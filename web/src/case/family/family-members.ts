// Groups the relative cards of a participant's page into one entry per family member: the
// relationship itself, the relative's life and own records, and the member's record choice. Members
// that the case only asks about to hear "there is none" become none entries, gathered into
// summaries of consecutive places ("Sibling 2–4: None").
import type { SelectionSlot } from '../case-items';
import type { RelativeRef, SelectionInput } from '../case-types';
import { cardStatus, orderByNumbers, type FactCard } from '../participants/fact-cards';
import { localizedLabel } from '../../i18n/i18n';

const RELATIONSHIP = 'relationship';
const ABSENCE = 'fact_absence';
const KNOWN = new Set(['known', 'known_none']);
const LIVING_KINDS = new Set(['living', 'death']);

/** The place of a relative's fact cards on the member card. */
const memberOrder: Record<string, number> = {
  name: 0,
  birth_date: 1,
  person_sex: 2,
  marital_status: 3,
  occupation: 4,
  residence: 5,
  citizenship: 6,
  immigration_status: 7,
  contact_method: 8,
  death: 9,
};

export interface FamilyMember {
  memberKey: string;
  roleTitle: string;
  /** The relative's own record ("person:…"), when known. */
  relativeEntity: string | null;
  ownerEntity: string;
  relationshipId: string | null;
  slotName: string | null;
  slotOrdinal: number | null;
  relationshipGroup: FactCard | null;
  deathGroup: FactCard | null;
  deathAbsenceGroup: FactCard | null;
  factGroups: FactCard[];
  optionalFactGroups: FactCard[];
  /** The member's record choice, when it needs attention. */
  slot: SelectionSlot | null;
  selection: SelectionInput | null;
  /** A relative still to add: the record to add it to, and what the case asks of it. */
  missingRelativeOwnerId: string | null;
  requirements: FactCard[];
  hiddenAnchors: string[];
  status: string;
  optional: boolean;
  issueCodes: string[];
}

export interface NoneEntry {
  memberKey: string;
  participantId: string;
  slotStem: string;
  stem: string;
  rawTitle: string;
  ordinal: number;
  anchors: string[];
  slot: SelectionSlot | null;
  groups: FactCard[];
}

export interface NoneSummary {
  key: string;
  stem: string;
  rawTitle: string;
  ordinals: number[];
  anchors: string[];
  slots: SelectionSlot[];
  groups: FactCard[];
}

export interface GroupFamilyMembersArgs {
  activeGroups: readonly FactCard[];
  optionalEmptyGroups: readonly FactCard[];
  /** Record choices of relatives (their fact type is the relationship). */
  relativeSlots: readonly SelectionSlot[];
  /** The stored choices of the case. */
  selections: readonly SelectionInput[];
  ownerEntity: string;
  language?: string;
  /** The other person a relationship row names, when the page knows the owner's rows. */
  relationshipPerson?: (relationshipId: string) => string | null;
}

export interface GroupedFamily {
  nonRelativeActiveGroups: FactCard[];
  nonRelativeOptionalGroups: FactCard[];
  members: FamilyMember[];
  noneSummaries: NoneSummary[];
}

const relativeOf = (card: FactCard): RelativeRef | null =>
  card.items.find((i) => i.requirement.item.relative)?.requirement.item.relative ?? null;

/** The relative slot a card belongs to: its relative's slot, else its own slot when that is a relative's. */
function slotOf(card: FactCard): { slot: string; ordinal: number } | null {
  const rel = relativeOf(card);
  if (rel?.slot) return { slot: rel.slot, ordinal: rel.ordinal ?? 1 };
  const item = card.items[0]?.requirement.item;
  if (card.slot && (card.factType === RELATIONSHIP || card.slot.startsWith('relative_')))
    return { slot: card.slot, ordinal: item?.ordinal ?? 1 };
  return null;
}

/** A card about a relative: with a relative, of the relationship type, or in a relative's slot (not an absence's own slot). */
export function isRelativeCard(card: FactCard): boolean {
  if (card.relativeRole || relativeOf(card)) return true;
  if (card.factType === RELATIONSHIP) return true;
  return !!card.slot && card.slot.startsWith('relative_') && card.factType !== ABSENCE;
}

const isPresenceCard = (card: FactCard) =>
  card.factType === RELATIONSHIP && card.items.length > 0 && card.items.every((i) => !!i.requirement.presence_indicator);

const answeredNo = (value: unknown) => value !== 'yes' && value !== true;

const slotKeyOf = (slot: string, ordinal: number) => `slot:${slot}:${ordinal}`;
const trailingNumber = (text: string) => /(\d+)\s*$/.exec(text);
const withoutNumber = (text: string) => text.replace(/\s*\d+\s*$/, '');

function isDeathCard(card: FactCard) {
  return card.factType === 'death' || card.items.some((i) => i.requirement.item.fact === 'deceased');
}

function isLivingAbsence(card: FactCard) {
  return (
    card.factType === ABSENCE &&
    card.items.some((i) => LIVING_KINDS.has(String(i.requirement.value ?? '')) || i.requirement.item.fact === 'deceased')
  );
}

export function groupFamilyMembers(args: GroupFamilyMembersArgs): GroupedFamily {
  const { activeGroups, optionalEmptyGroups, relativeSlots, selections, ownerEntity, language = 'en' } = args;
  const nonRelativeActiveGroups = activeGroups.filter((c) => !isRelativeCard(c));
  const nonRelativeOptionalGroups = optionalEmptyGroups.filter((c) => !isRelativeCard(c));

  const slotName = (s: SelectionSlot) => localizedLabel(s.name, language) || null;
  const slotByKey = new Map(relativeSlots.map((s) => [slotKeyOf(s.slot, s.ordinal), s]));
  const selectionOf = (slot: string, ordinal: number) =>
    selections.find((s) => s.slot === slot && (s.ordinal ?? 1) === ordinal) ??
    relativeSlots.find((s) => s.slot === slot && s.ordinal === ordinal)?.input ??
    null;

  // Keys seen so far for relationship ids and relative roles; chosen slots name their relationship.
  const byRelationship = new Map<string, string>();
  const byRole = new Map<string, string>();
  for (const s of relativeSlots) {
    const chosen = selectionOf(s.slot, s.ordinal)?.fact_id;
    if (chosen) byRelationship.set(chosen, slotKeyOf(s.slot, s.ordinal));
  }
  const nameCounts = new Map<string, number>();
  for (const s of relativeSlots) {
    const name = slotName(s);
    if (name) nameCounts.set(name, (nameCounts.get(name) ?? 0) + 1);
  }

  interface Building {
    key: string;
    cards: FactCard[];
    optional: FactCard[];
  }
  const building = new Map<string, Building>();
  const place = (card: FactCard, optional: boolean) => {
    const rel = relativeOf(card);
    const relationshipId = rel?.relationship_id ?? (card.factType === RELATIONSHIP ? card.factId : null);
    const inSlot = slotOf(card);
    let key: string;
    if (inSlot) key = slotKeyOf(inSlot.slot, inSlot.ordinal);
    else if (relationshipId && byRelationship.has(relationshipId)) key = byRelationship.get(relationshipId)!;
    else if (rel?.role && byRole.has(rel.role)) key = byRole.get(rel.role)!;
    else if (relationshipId) key = `rel:${relationshipId}`;
    else if (rel?.role) key = `role:${rel.role}`;
    else {
      const named = relativeSlots.find((s) => slotName(s) === card.title && nameCounts.get(card.title) === 1);
      key = named ? slotKeyOf(named.slot, named.ordinal) : card.key;
    }
    if (relationshipId && !byRelationship.has(relationshipId)) byRelationship.set(relationshipId, key);
    if (rel?.role && !byRole.has(rel.role)) byRole.set(rel.role, key);
    const entry = building.get(key) ?? { key, cards: [], optional: [] };
    (optional ? entry.optional : entry.cards).push(card);
    building.set(key, entry);
  };
  for (const card of activeGroups) if (isRelativeCard(card)) place(card, false);
  for (const card of optionalEmptyGroups) if (isRelativeCard(card)) place(card, true);

  const members: FamilyMember[] = [];
  const noneEntries: NoneEntry[] = [];
  for (const { key, cards, optional } of building.values()) {
    const slotMatch = /^slot:(.+):(\d+)$/.exec(key);
    const slot = slotMatch ? (slotByKey.get(key) ?? null) : null;
    const slotName0 = slot ? slotName(slot) : null;
    const selection = slotMatch ? selectionOf(slotMatch[1]!, Number(slotMatch[2])) : null;
    const anchors = [...cards, ...optional].flatMap((c) => c.items.map((i) => i.anchor));
    if (slot) anchors.push(slot.key);

    const presenceOnly = cards.length > 0 && optional.length === 0 && cards.every(isPresenceCard);
    const saidNone = slotMatch
      ? !!selection?.explicit_none
      : cards.every((c) => KNOWN.has(c.status) && c.issueCodes.length === 0) &&
        cards.every((c) =>
          c.items.every((i) => i.requirement.status === 'known_none' || (i.requirement.value != null && answeredNo(i.requirement.value))),
        );
    if (presenceOnly && saidNone) {
      const rawTitle = slotName0 ?? cards[0]?.title ?? key;
      const number = trailingNumber(rawTitle);
      const firstItem = cards[0]?.items[0]?.requirement.item;
      noneEntries.push({
        memberKey: key,
        participantId: slot?.participantId ?? firstItem?.participant_id ?? 'default',
        slotStem: slot?.slot ?? withoutNumber(rawTitle),
        stem: withoutNumber(rawTitle),
        rawTitle,
        ordinal: slot?.ordinal ?? (number ? Number(number[1]) : 1),
        anchors,
        slot,
        groups: cards,
      });
      continue;
    }

    const all = [...cards, ...optional];
    const relationshipGroup = cards.find((c) => c.factType === RELATIONSHIP && !isPresenceCard(c)) ?? null;
    const deathGroup = cards.find((c) => c !== relationshipGroup && isDeathCard(c) && c.factType !== ABSENCE) ?? null;
    const deathAbsenceGroup = cards.find((c) => isLivingAbsence(c)) ?? null;
    const special = new Set([relationshipGroup, deathGroup, deathAbsenceGroup].filter(Boolean));
    const missing = cards.filter((c) => c.missingRelativeOwnerId);
    const rank = (c: FactCard) => memberOrder[c.factType] ?? 100;
    const factGroups = cards
      .filter((c) => !special.has(c) && !c.missingRelativeOwnerId && !isPresenceCard(c))
      .map((c, i) => ({ c, i }))
      .sort((a, b) => rank(a.c) - rank(b.c) || a.i - b.i)
      .map(({ c }) => c);
    const rel = all.map(relativeOf).find(Boolean) ?? null;
    const relationshipId =
      all.map((c) => relativeOf(c)?.relationship_id ?? (c.factType === RELATIONSHIP ? c.factId : null)).find(Boolean) ??
      selection?.fact_id ??
      null;
    const personHolder = all.map((c) => c.holder).find((h) => h !== ownerEntity && h.startsWith('person:')) ?? null;
    const relativePerson = rel?.person_id ?? (relationshipId ? (args.relationshipPerson?.(relationshipId) ?? null) : null);
    const relativeEntity = personHolder ?? (relativePerson ? `person:${relativePerson}` : null);
    const { status, optional: allOptional } = cardStatus(all.flatMap((c) => c.items));
    members.push({
      memberKey: key,
      // The relationship names the member ("Mother"); its relative's own cards are named by their type.
      roleTitle:
        slotName0 ??
        (relationshipGroup ?? missing.find((c) => c.factType === RELATIONSHIP))?.title ??
        all.find((c) => c.title)?.title ??
        key,
      relativeEntity,
      ownerEntity,
      relationshipId,
      slotName: slotMatch?.[1] ?? null,
      slotOrdinal: slotMatch ? Number(slotMatch[2]) : null,
      relationshipGroup,
      deathGroup,
      deathAbsenceGroup,
      factGroups,
      optionalFactGroups: optional,
      slot: slot && (slot.state !== 'chosen' || slot.issueCodes.length > 0) ? slot : null,
      selection,
      missingRelativeOwnerId: missing[0]?.missingRelativeOwnerId ?? null,
      requirements: missing,
      hiddenAnchors: cards.filter((c) => isPresenceCard(c)).flatMap((c) => c.items.map((i) => i.anchor)),
      status,
      optional: allOptional,
      issueCodes: [...new Set(all.flatMap((c) => c.issueCodes))],
    });
  }

  return {
    nonRelativeActiveGroups,
    nonRelativeOptionalGroups,
    members: orderByNumbers(members, (m) => m.roleTitle),
    noneSummaries: summarizeNone(noneEntries),
  };
}

/** None entries of one participant and slot stem, cut into runs of consecutive places. */
export function summarizeNone(entries: readonly NoneEntry[]): NoneSummary[] {
  const byStem = new Map<string, NoneEntry[]>();
  for (const e of entries) {
    const key = `${e.participantId}|${e.slotStem}`;
    byStem.set(key, [...(byStem.get(key) ?? []), e]);
  }
  const out: NoneSummary[] = [];
  for (const list of byStem.values()) {
    const sorted = [...list].sort((a, b) => a.ordinal - b.ordinal);
    let run: NoneEntry[] = [];
    const close = () => {
      if (!run.length) return;
      const first = run[0]!;
      const last = run[run.length - 1]!;
      out.push({
        key: `${first.participantId}|${first.slotStem}|${first.ordinal}-${last.ordinal}`,
        stem: first.stem,
        rawTitle: first.rawTitle,
        ordinals: run.map((e) => e.ordinal),
        anchors: run.flatMap((e) => e.anchors),
        slots: run.flatMap((e) => (e.slot ? [e.slot] : [])),
        groups: run.flatMap((e) => e.groups),
      });
      run = [];
    };
    for (const e of sorted) {
      if (run.length && e.ordinal !== run[run.length - 1]!.ordinal + 1) close();
      run.push(e);
    }
    close();
  }
  return out;
}
