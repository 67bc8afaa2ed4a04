// Turns the fact fields a participant's page needs into cards: one card per record row (holder,
// fact type, row, slot, new row), with its title, its status, whether it is an optional empty
// card, and its place among the other cards (identity details first, numbered cards in number
// order).
import { listText } from '../../core/data/localized';
import { localizedLabel, type LocalizedLabel } from '../../i18n/i18n';
import type { NewRowRule, RequirementEntry } from '../case-types';

export interface FactCardItem {
  requirement: RequirementEntry;
  anchor: string;
  subLabel: string;
}

export interface FactCard {
  key: string;
  title: string;
  holder: string;
  factType: string;
  factId: string | null;
  slot: string | null;
  relativeRole: string | null;
  newRow: NewRowRule | null;
  passport: boolean;
  fixed: Record<string, string>;
  items: FactCardItem[];
  status: string;
  optional: boolean;
  issueCodes: string[];
  missingRelativeOwnerId: string | null;
}

export interface FactCardInput {
  requirement: RequirementEntry;
  anchor: string;
}

const KNOWN = new Set(['known', 'known_none']);
const EMPTY = new Set(['missing', 'unset', 'unknown']);

const identityRanks: Record<string, number> = {
  name: 0,
  alias: 1,
  other_name: 1,
  person_alias: 1,
  native_name: 1,
  birth_date: 2,
  person_birth: 2,
  birth: 2,
  person_sex: 3,
  gender: 3,
  citizenship: 4,
  marital_status: 5,
  person_uci: 6,
  passport: 7,
  travel_document: 8,
  national_id: 8,
  identity_document: 8,
  us_pr_card: 9,
};

const representativeRanks: Record<string, number> = {
  name: 0,
  professional_licence: 1,
  organization: 2,
  email: 3,
  phone: 4,
  fax: 5,
  office_address: 7,
};

const slotFixed: Record<string, Record<string, string>> = {
  passport: { document_kind: 'passport' },
  national_id: { document_kind: 'national_id' },
  us_pr_card: { document_kind: 'us_pr_card' },
  email: { method_kind: 'email' },
  phone: { method_kind: 'phone' },
  fax: { method_kind: 'fax' },
  mailing_address: { address_kind: 'mailing' },
  residential_address: { address_kind: 'residential' },
};

/** The values a card's slot (or its new row) fixes on a record created from it. */
export function fixedValues(slot: string | null, newRow: NewRowRule | null): Record<string, string> {
  if (slot && slotFixed[slot]) return slotFixed[slot];
  const out: Record<string, string> = {};
  for (const key of ['document_kind', 'method_kind', 'address_kind']) {
    const value = newRow?.values?.[key];
    if (typeof value === 'string') out[key] = value;
  }
  return out;
}

/** The kind a card stands for when ranking: the slot or the fixed kind before the fact type. */
function kindOf(card: FactCard): string {
  if (card.factType === 'fact_absence') {
    const kind = card.items.find((i) => typeof i.requirement.value === 'string')?.requirement.value as string | undefined;
    return card.slot ?? kind ?? card.factType;
  }
  return card.slot && (identityRanks[card.slot] !== undefined || representativeRanks[card.slot] !== undefined)
    ? card.slot
    : (card.fixed.document_kind ?? card.fixed.method_kind ?? card.factType);
}

export function identityRank(card: FactCard): number | null {
  const rank = identityRanks[kindOf(card)] ?? identityRanks[card.factType];
  return rank ?? null;
}

export function representativeRank(card: FactCard): number {
  const kind = kindOf(card);
  if (card.factType === 'fact_absence') return kind === 'fax' ? 5.5 : 8;
  if (representativeRanks[kind] !== undefined) return representativeRanks[kind];
  if (card.factType === 'contact_method') return 6;
  return representativeRanks[card.factType] ?? 99;
}

/** The numbers in a title, run by run, and the title with each run of digits replaced by one mark. */
const numberRuns = (title: string) => (title.match(/\d+/g) ?? []).map(Number);
const numberShape = (title: string) => title.replace(/\d+/g, '#');

function compareRuns(a: number[], b: number[]): number {
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const d = (a[i] ?? 0) - (b[i] ?? 0);
    if (d) return d;
  }
  return 0;
}

/** Reorders, among the places they take, the members that `pick` selects, by `compare`. */
function reorderInPlace<T>(list: T[], pick: (x: T) => boolean, compare: (a: T, b: T) => number): T[] {
  const places = list.flatMap((x, i) => (pick(x) ? [i] : []));
  const sorted = places.map((i) => list[i]!).sort(compare);
  const out = [...list];
  places.forEach((p, k) => (out[p] = sorted[k]!));
  return out;
}

/** Cards whose titles differ only in their numbers go in number order among their places. */
export function orderByNumbers<T>(list: readonly T[], titleOf: (x: T) => string): T[] {
  let out = [...list];
  const shapes = new Map<string, number>();
  for (const x of list) if (/\d/.test(titleOf(x))) shapes.set(numberShape(titleOf(x)), (shapes.get(numberShape(titleOf(x))) ?? 0) + 1);
  for (const [shape, count] of shapes) {
    if (count < 2) continue;
    out = reorderInPlace(
      out,
      (x) => numberShape(titleOf(x)) === shape,
      (a, b) => compareRuns(numberRuns(titleOf(a)), numberRuns(titleOf(b))),
    );
  }
  return out;
}

/** A card's status from its items' statuses. */
export function cardStatus(items: readonly FactCardItem[]): { status: string; optional: boolean } {
  const entries = items.map((i) => i.requirement);
  // "Needs correction" is for an answer that is there and wrong; an empty one with an issue code is
  // still missing or unanswered.
  if (entries.some((e) => e.status === 'invalid' || (KNOWN.has(e.status) && (e.issue_codes?.length ?? 0) > 0)))
    return { status: 'invalid', optional: false };
  const required = entries.find((e) => !e.optional && !KNOWN.has(e.status));
  if (required) return { status: required.status, optional: false };
  if (entries.length > 0 && entries.every((e) => e.optional && EMPTY.has(e.status))) return { status: entries[0]!.status, optional: true };
  if (entries.some((e) => e.status === 'known')) return { status: 'known', optional: false };
  if (entries.length > 0 && entries.every((e) => e.status === 'known_none')) return { status: 'known_none', optional: false };
  return { status: entries[0]?.status ?? 'unset', optional: false };
}

export interface BuildFactCardsArgs {
  fields: readonly FactCardInput[];
  language: string;
  /** The holder of the participant's own record ("person:…" or "employer:…"). */
  holder: string;
  isRepresentative?: boolean;
  typeName?: (factType: string) => string | null;
}

const label = (value: LocalizedLabel | null | undefined, language: string) => localizedLabel(value, language);

function cardTitle(items: readonly FactCardItem[], factType: string, passport: boolean, args: BuildFactCardsArgs): string {
  const { language, typeName } = args;
  const slotNames = [...new Set(items.map((i) => label(i.requirement.slot_display_name, language)).filter(Boolean))];
  if (slotNames.length > 1) return listText(language, slotNames);
  const presenceNone = items.every((i) => i.requirement.presence_indicator && i.requirement.status === 'known_none');
  if (slotNames.length === 1) return presenceNone ? slotNames[0]!.replace(/\s*\d+$/, '') : slotNames[0]!;
  const typed = (passport ? typeName?.('passport') : null) || typeName?.(factType);
  if (typed) return typed;
  const labels = items.map((i) => label(i.requirement.display_name, language)).filter(Boolean);
  if (labels.length > 1) {
    let prefix = labels[0]!;
    for (const l of labels) while (prefix && !l.startsWith(prefix)) prefix = prefix.slice(0, -1);
    prefix = prefix.replace(/[\s:·–-]+$/, '');
    if (prefix.includes(' ') || prefix.length > 2) return prefix;
  }
  return labels[0] ?? factType;
}

/** The cards of a participant's page, in the order they are drawn. */
export function buildFactCards(args: BuildFactCardsArgs): FactCard[] {
  const cards = new Map<string, FactCard>();
  for (const { requirement, anchor } of args.fields) {
    const item = requirement.item;
    const relative = item.relative ?? null;
    const holder = relative?.role ? (relative.person_id ? `person:${relative.person_id}` : `relative:${relative.role}`) : args.holder;
    const factType = item.fact_type ?? '';
    const factId = item.fact_id ?? null;
    const slot = item.slot ?? null;
    const newRow = item.new_row ?? null;
    const passport = factType === 'travel_document' && (slot === 'passport' || newRow?.values?.document_kind === 'passport');
    // Each place of a slot is a card of its own ("Alias 1", "Alias 2").
    const place = slot ? `${slot}#${item.ordinal ?? relative?.ordinal ?? 1}` : '';
    const key = [holder, factType, factId ?? '', place, newRow ? JSON.stringify(newRow) : '', passport ? 'p' : ''].join('|');
    const card = cards.get(key) ?? {
      key,
      title: '',
      holder,
      factType,
      factId,
      slot,
      relativeRole: relative?.role ?? null,
      newRow,
      passport,
      fixed: fixedValues(slot, newRow),
      items: [],
      status: 'unset',
      optional: false,
      issueCodes: [],
      missingRelativeOwnerId: relative?.role && !relative.person_id && !KNOWN.has(requirement.status) ? args.holder : null,
    };
    card.items.push({ requirement, anchor, subLabel: label(requirement.display_name, args.language) });
    cards.set(key, card);
  }

  // A card made only of presence questions, without row and slot, joins its type's other card.
  let list = [...cards.values()];
  for (const card of [...list]) {
    if (card.factId || card.slot || !card.items.every((i) => i.requirement.presence_indicator)) continue;
    const host = list.find(
      (c) =>
        c !== card && c.holder === card.holder && c.factType === card.factType && c.items.some((i) => !i.requirement.presence_indicator),
    );
    if (!host) continue;
    host.items.push(...card.items);
    list = list.filter((c) => c !== card);
  }

  for (const card of list) {
    card.title = cardTitle(card.items, card.factType, card.passport, args);
    const prefix = `${card.title} `;
    for (const item of card.items) if (item.subLabel.startsWith(prefix)) item.subLabel = item.subLabel.slice(prefix.length);
    const { status, optional } = cardStatus(card.items);
    card.status = status;
    card.optional = optional;
    card.issueCodes = [...new Set(card.items.flatMap((i) => i.requirement.issue_codes ?? []))];
  }

  list = orderByNumbers(list, (c) => c.title);
  if (args.isRepresentative) {
    list = reorderInPlace(
      list,
      () => true,
      (a, b) => representativeRank(a) - representativeRank(b),
    );
  } else {
    list = reorderInPlace(
      list,
      (c) => identityRank(c) !== null,
      (a, b) => identityRank(a)! - identityRank(b)!,
    );
  }
  return list;
}

/** An optional card with nothing recorded yet: offered as "Add {{title}}" rather than drawn. */
export function isOptionalEmptyCard(card: FactCard): boolean {
  return (
    !card.factId &&
    card.issueCodes.length === 0 &&
    card.items.every((i) => i.requirement.optional && EMPTY.has(i.requirement.status) && i.requirement.value == null)
  );
}
