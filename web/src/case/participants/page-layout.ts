// How a participant's page lays its fact cards out: which cards stay quiet, which are offered as
// "Add {{title}}" chips, which are gathered into a ledger table, and which "none" or "not
// recorded" cards are drawn as one line.
import { historyRowKinds } from '../case-items';
import type { FactRowData } from '../../records';
import { isOptionalEmptyCard, type FactCard } from './fact-cards';

const KNOWN = new Set(['known', 'known_none']);
const ABSENCE = 'fact_absence';
const yes = (v: unknown) => v === 'yes' || v === true;

export const ledgerTypes = new Set([
  'residence',
  'trip',
  'travel',
  'government_position',
  'citizenship',
  'language_test',
  'contact_method',
]);

/** Presence questions, and derived yes/no facts answered without issues, say nothing by themselves. */
export function isQuietItem(item: FactCard['items'][number]): boolean {
  const e = item.requirement;
  if (e.presence_indicator) return true;
  return !!e.derived && typeof e.value === 'boolean' && !(e.issue_codes?.length ?? 0);
}

/** A card of quiet items only, all answered without issues and without a row: not drawn. */
export function isQuietCard(card: FactCard): boolean {
  return (
    !card.factId &&
    card.items.length > 0 &&
    card.items.every((i) => isQuietItem(i) && KNOWN.has(i.requirement.status) && !(i.requirement.issue_codes?.length ?? 0))
  );
}

/** A card answered "there is none". */
export function isNoneCard(card: FactCard): boolean {
  if (!card.items.length || !KNOWN.has(card.status)) return false;
  if (card.factType === ABSENCE) return true;
  return card.items.every(
    (i) =>
      i.requirement.status === 'known_none' ||
      (!!i.requirement.presence_indicator && i.requirement.value != null && !yes(i.requirement.value)),
  );
}

/** A card with nothing recorded that does not need anything either. */
export function isBlankCard(card: FactCard, row: FactRowData | null): boolean {
  if (isNoneCard(card) || row || card.factId || card.missingRelativeOwnerId) return false;
  if (!(card.optional || KNOWN.has(card.status))) return false;
  return card.items.every((i) => i.requirement.value == null && !(i.requirement.issue_codes?.length ?? 0));
}

/** The title without its numbers (and the blanks before them): "Alias 2" → "Alias". */
export const baseTitle = (title: string) => title.replace(/\s*\d+/g, '').trim();

export type LayoutPiece =
  | { kind: 'card'; card: FactCard }
  | { kind: 'run'; run: 'none' | 'blank' | 'absence'; title: string; cards: FactCard[] }
  | { kind: 'ledger'; holder: string; factType: string; cards: FactCard[] }
  | { kind: 'history'; holder: string; cards: FactCard[] };

export interface LayoutArgs {
  cards: readonly FactCard[];
  rowOf: (card: FactCard) => FactRowData | null;
  rowsOf: (holder: string, factType: string) => readonly FactRowData[];
  /** The participant's own record. */
  holder: string;
  isRepresentative: boolean;
  singleRow: (factType: string) => boolean;
  /** The participant's own residence has gaps between its periods. */
  addressGaps: boolean;
  /** Cards opened from a run: drawn by themselves from then on. */
  opened: ReadonlySet<string>;
}

export interface PageLayout {
  pieces: LayoutPiece[];
  optional: FactCard[];
  hiddenAnchors: string[];
}

/** The cards of a page in drawing order, with ledgers and runs in the place of their first card. */
export function layoutCards(args: LayoutArgs): PageLayout {
  const { cards, rowOf, holder, opened } = args;
  const hiddenAnchors: string[] = [];
  const shown: FactCard[] = [];
  const optional: FactCard[] = [];
  for (const card of cards) {
    if (isQuietCard(card)) hiddenAnchors.push(...card.items.map((i) => i.anchor));
    else if (isOptionalEmptyCard(card) && !rowOf(card) && !opened.has(card.key)) optional.push(card);
    else shown.push(card);
  }

  // Ledger tables: per holder and type, when there is enough to make a table worth it.
  const ledgerOf = new Map<string, FactCard[]>();
  for (const card of shown) {
    const type = card.factType;
    const ledgerType = ledgerTypes.has(type) && !(type === 'contact_method' && args.isRepresentative);
    if (!ledgerType || args.singleRow(type) || card.holder.startsWith('relative:') || opened.has(card.key)) continue;
    const key = `${card.holder}|${type}`;
    ledgerOf.set(key, [...(ledgerOf.get(key) ?? []), card]);
  }
  const ledgerKeys = new Set<string>();
  for (const [key, list] of ledgerOf) {
    const [h, type] = key.split('|') as [string, string];
    const rows = args.rowsOf(h, type).length;
    const open = list.filter((c) => !KNOWN.has(c.status)).length;
    const allNone = list.every((c) => isNoneCard(c) || isBlankCard(c, rowOf(c)));
    const gaps = type === 'residence' && h === holder && args.addressGaps;
    if (!allNone && (rows >= 2 || (rows === 1 && list.length >= 2) || open >= 2 || gaps)) ledgerKeys.add(key);
  }
  const historyHolders = new Set(
    shown
      .filter((c) => (historyRowKinds as readonly string[]).includes(c.factType) && !c.holder.startsWith('relative:'))
      .map((c) => c.holder),
  );

  // None and blank runs of one type and base title.
  const runKey = (kind: string, c: FactCard) => `${kind}|${c.factType}|${baseTitle(c.title)}`;
  const runs = new Map<string, FactCard[]>();
  const inLedger = (c: FactCard) =>
    ledgerKeys.has(`${c.holder}|${c.factType}`) ||
    (historyHolders.has(c.holder) && (historyRowKinds as readonly string[]).includes(c.factType));
  for (const c of shown) {
    if (inLedger(c) || opened.has(c.key)) continue;
    if (isNoneCard(c)) runs.set(runKey('none', c), [...(runs.get(runKey('none', c)) ?? []), c]);
    else if (isBlankCard(c, rowOf(c))) runs.set(runKey('blank', c), [...(runs.get(runKey('blank', c)) ?? []), c]);
  }
  const runOf = (c: FactCard): { key: string; list: FactCard[]; kind: 'none' | 'blank' | 'absence' } | null => {
    for (const kind of ['none', 'blank'] as const) {
      const key = runKey(kind, c);
      const list = runs.get(key);
      if (!list?.includes(c)) continue;
      if (kind === 'none' && c.factType === ABSENCE) return { key, list, kind: 'absence' };
      if (list.length >= 2) return { key, list, kind };
    }
    return null;
  };

  const pieces: LayoutPiece[] = [];
  const drawn = new Set<string>();
  for (const c of shown) {
    if (inLedger(c)) {
      const history = historyHolders.has(c.holder) && (historyRowKinds as readonly string[]).includes(c.factType);
      const key = history ? `history|${c.holder}` : `ledger|${c.holder}|${c.factType}`;
      if (drawn.has(key)) continue;
      drawn.add(key);
      pieces.push(
        history
          ? {
              kind: 'history',
              holder: c.holder,
              cards: shown.filter((x) => x.holder === c.holder && (historyRowKinds as readonly string[]).includes(x.factType)),
            }
          : { kind: 'ledger', holder: c.holder, factType: c.factType, cards: ledgerOf.get(`${c.holder}|${c.factType}`)! },
      );
      continue;
    }
    const run = runOf(c);
    if (run) {
      if (drawn.has(run.key)) continue;
      drawn.add(run.key);
      pieces.push({ kind: 'run', run: run.kind, title: baseTitle(c.title) || c.title, cards: run.list });
      continue;
    }
    pieces.push({ kind: 'card', card: c });
  }
  return { pieces, optional, hiddenAnchors };
}
