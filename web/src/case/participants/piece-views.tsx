// How a participant's section draws the pieces of its page layout: a fact card (or the inline
// editor it opens into), a run of like cards on one line, and a ledger of a holder's rows.
import { useState, type Dispatch, type ReactNode, type SetStateAction } from 'react';
import type { TFunction } from 'i18next';
import { useFactMutations, type FactHolder } from '../../core/data/records';
import { Badge } from '../../design/badge';
import { Button } from '../../design/button';
import { mergeClassNames } from '../../design/merge-class-names';
import { listText, localizedLabel } from '../../i18n/i18n';
import {
  absenceFactType,
  conditionText,
  createFields,
  factValueText,
  FactDeleteQuestion,
  fieldLabel,
  InlineFactRowEditor,
  type FactRowData,
  type FactTypeDescriptor,
} from '../../records';
import { historyRowKinds, holderOf } from '../case-items';
import type { NewRowRule, Participant, RecordHolder } from '../case-types';
import type { presenceGaps } from '../family/history-dates';
import { HistoryLedger, LedgerSection } from '../family/history-ledger';
import type { useQuickAnswers } from '../todo/use-quick-answers';
import type { FactCard } from './fact-cards';
import type { LayoutPiece } from './page-layout';
import type { FocusReturn } from './use-focus-return';

const KNOWN = new Set(['known', 'known_none']);
export const ABSENCE = 'fact_absence';

/** A requirement's value as a card shows it: in words, as the form engine names it. */
export function shownValue(
  t: TFunction,
  value: unknown,
  presence: boolean,
  descriptor: FactTypeDescriptor | null,
  key: string | null,
  language: string,
): string {
  if (value === null || value === undefined || value === '') return '—';
  if (presence) return value === 'yes' || value === true ? t('applications.presence.held') : t('applications.presence.none');
  return factValueText(descriptor, key, value, language, { yes: t('records.choice.yes'), no: t('records.choice.no') });
}

const badgeVariant = (status: string) =>
  KNOWN.has(status) ? 'success' : status === 'invalid' ? 'error' : ('warning' as 'success' | 'error' | 'warning');

/** What the section has open in a sheet: a fact row's editor, or a new family member. */
export type Sheet =
  | {
      kind: 'fact';
      holder: RecordHolder;
      descriptor: FactTypeDescriptor;
      row: FactRowData | null;
      preset?: Record<string, string>;
      fixed?: Record<string, unknown>;
      cardKey?: string;
      /** The holder's name, when the page has not read their record. */
      holderName?: string;
    }
  | { kind: 'relative'; personId: string; place: string | null; newRow?: NewRowRule | null };

/** What drawing a piece needs from its section: the records, the cards that are open, the actions. */
export interface PieceView {
  t: TFunction;
  i18n: { language: string };
  locked: boolean;
  participant: Participant | null;
  own: string;
  isRepresentative: boolean;
  today: string;
  historyGaps: ReturnType<typeof presenceGaps>;
  focusKey: string | null;
  openedAs: ReadonlyMap<string, string>;
  descriptor: (type: string) => FactTypeDescriptor | null;
  typeName: (type: string) => string | null;
  rowOf: (card: FactCard) => FactRowData | null;
  rowsOf: (holder: string, type: string) => FactRowData[];
  canInline: (card: FactCard) => boolean;
  neededOf: (card: FactCard, row: FactRowData | null) => Set<string>;
  sheetFor: (card: FactCard) => Sheet | null;
  open: (card: FactCard) => void;
  openSheet: (next: Sheet) => void;
  setOpened: Dispatch<SetStateAction<ReadonlySet<string>>>;
  setNeeds: Dispatch<SetStateAction<ReadonlySet<string>>>;
  setDeleting: (next: { holder: RecordHolder; row: FactRowData }) => void;
  quick: ReturnType<typeof useQuickAnswers>;
  returnFocus: FocusReturn;
}

function cardView(view: PieceView, card: FactCard) {
  const { t, i18n, locked, own, focusKey, openedAs, descriptor, rowOf, canInline, neededOf, sheetFor, open, openSheet } = view;
  const { setOpened, setNeeds, quick, returnFocus } = view;
  const row = rowOf(card);
  const firstAnchor = card.items[0]?.anchor;
  const openKey = openedAs.get(card.key);
  if (openKey && canInline(card)) {
    const h = holderOf(card.holder)!;
    const d = descriptor(card.factType)!;
    const needed = neededOf(card, row);
    const preset = Object.fromEntries(Object.entries({ ...card.newRow?.values }).map(([k, v]) => [k, conditionText(v)]));
    return (
      <section
        key={openKey}
        aria-label={card.title}
        data-field-name={firstAnchor}
        className="grid gap-2 rounded-md border border-border-strong px-3 py-2 text-sm sm:col-span-2"
      >
        <div className="flex items-center justify-between gap-2">
          <h3 className="min-w-0 font-medium">{card.title}</h3>
          <Button
            size="sm"
            variant="ghost"
            onClick={() =>
              setOpened((s) => {
                const next = new Set(s);
                next.delete(openKey);
                return next;
              })
            }
          >
            {t('common.close')}
          </Button>
        </div>
        <InlineFactRowEditor
          holder={h as FactHolder}
          descriptor={d}
          row={row}
          preset={row ? undefined : preset}
          fixed={card.fixed}
          needed={needed}
          focus={focusKey === card.key}
          onReport={(report) =>
            setNeeds((s) => {
              const want = needed.size > 0 && report.status !== 'saved';
              if (want === s.has(card.key)) return s;
              const next = new Set(s);
              if (want) next.add(card.key);
              else next.delete(card.key);
              return next;
            })
          }
          onHandOffToSheet={() => openSheet({ kind: 'fact', holder: h, descriptor: d, row, preset, fixed: card.fixed, cardKey: card.key })}
        />
      </section>
    );
  }
  const known = KNOWN.has(card.status);
  const waiting = !row && !card.factId && !known && !card.missingRelativeOwnerId;
  let action: ReactNode = null;
  const ownerPerson = holderOf(own)?.kind === 'person' ? holderOf(own)!.id : null;
  if (card.missingRelativeOwnerId && ownerPerson) {
    action = (
      <Button
        size="sm"
        variant="primary"
        disabled={locked}
        onClick={() => openSheet({ kind: 'relative', personId: ownerPerson, place: card.title })}
      >
        {t('applications.addFamilyMember')}
      </Button>
    );
  } else if (canInline(card)) {
    action = (
      <Button size="sm" variant={known ? 'secondary' : 'primary'} disabled={locked} onClick={() => open(card)}>
        {row || card.factId ? t('applications.editRecord') : t('applications.addRecord')}
      </Button>
    );
  } else {
    const target = sheetFor(card);
    if (target)
      action = (
        <Button
          size="sm"
          variant={known ? 'secondary' : 'primary'}
          disabled={locked}
          onClick={() => {
            returnFocus.arm(firstAnchor);
            openSheet(target);
          }}
        >
          {row || card.factId ? t('applications.editRecord') : t('applications.addRecord')}
        </Button>
      );
  }
  const first = card.items[0]?.requirement;
  const quickAnswer = waiting && first && !card.optional ? quick(first, holderOf(card.holder)) : null;
  const single = card.items.length === 1;
  const columns = single ? '' : card.items.length <= 3 ? 'sm:grid-cols-2' : 'sm:grid-cols-4';
  const neededLabels = card.items
    .filter((i) => !i.requirement.optional && !i.requirement.derived && !i.requirement.presence_indicator && i.subLabel !== card.title)
    .map((i) => i.subLabel)
    .filter(Boolean);
  return (
    <section
      key={card.key}
      aria-label={card.title}
      data-field-name={firstAnchor}
      className="grid gap-2 rounded-md border border-border px-3 py-2 text-sm"
    >
      <div className="flex flex-wrap items-center justify-between gap-2">
        <h3 className="min-w-0 font-medium">{card.title}</h3>
        <div className="flex flex-wrap items-center gap-1">
          <Badge variant={badgeVariant(card.status)}>
            {card.optional && !known
              ? t('applications.itemStatus.optional')
              : t(`applications.itemStatus.${card.status}`, { defaultValue: card.status })}
          </Badge>
          {quickAnswer && <QuickAnswerButton answer={quickAnswer} disabled={locked} />}
          {action}
        </div>
      </div>
      {waiting ? (
        <p className="text-foreground-secondary">
          {neededLabels.length
            ? t('applications.needsFields', { fields: listText(neededLabels, i18n.language) })
            : t('applications.notRecorded')}
        </p>
      ) : (
        <dl className={mergeClassNames('grid gap-x-4 gap-y-1', columns)}>
          {card.items.map((item, i) => {
            const entry = item.requirement;
            const showLabel = !(single && (entry.presence_indicator || item.subLabel === card.title));
            const openItem = !entry.optional && !KNOWN.has(entry.status);
            const flagged = entry.status === 'invalid' || (entry.issue_codes?.length ?? 0) > 0;
            return (
              <div key={`${item.anchor}:${i}`} data-field-name={item.anchor} className="min-w-0">
                {showLabel && (
                  <dt className="flex flex-wrap items-center gap-1 text-xs text-foreground-secondary">
                    {item.subLabel || card.title}
                    {!single && openItem && (
                      <Badge variant={badgeVariant(entry.status)}>
                        {t(`applications.itemStatus.${entry.status}`, { defaultValue: entry.status })}
                      </Badge>
                    )}
                  </dt>
                )}
                <dd className="wrap-anywhere">
                  {shownValue(
                    t,
                    entry.value,
                    !!entry.presence_indicator,
                    descriptor(card.factType),
                    entry.item.field ?? entry.item.fields?.[0] ?? null,
                    i18n.language,
                  )}
                </dd>
                {flagged && entry.issue_codes?.[0] && (
                  <dd className="text-xs text-error-600">
                    {t(`applications.issueCodes.${entry.issue_codes[0]}`, { defaultValue: entry.issue_codes[0] })}
                  </dd>
                )}
              </div>
            );
          })}
        </dl>
      )}
    </section>
  );
}

function runView(view: PieceView, piece: Extract<LayoutPiece, { kind: 'run' }>) {
  const { t, i18n, locked, descriptor, rowOf, canInline, open, openSheet, setDeleting } = view;
  const first = piece.cards[0]!;
  if (piece.run === 'absence') {
    const row = rowOf(first);
    const kind =
      conditionText(row?.fields?.kind) || String(first.items.find((i) => typeof i.requirement.value === 'string')?.requirement.value ?? '');
    const stood = kind ? absenceFactType(kind) : null;
    const stoodType = stood ? descriptor(stood) : null;
    const kindField = descriptor(ABSENCE)?.create?.find((f) => f.key === 'kind');
    const kindName = localizedLabel(kindField?.value_names?.[kind], i18n.language) || t('applications.noneValue');
    const h = holderOf(first.holder);
    const creatable = stoodType && createFields(stoodType).length > 0 && stood !== 'relationship';
    const stoodName = stoodType ? localizedLabel(stoodType.display_name, i18n.language) || stood! : '';
    return (
      <div
        key={`run/${first.key}`}
        data-field-name={first.items[0]?.anchor}
        className="flex flex-wrap items-center justify-between gap-2 rounded-md border border-border px-3 py-2 text-sm"
      >
        <span>
          <span className="font-medium">{first.title}</span>{' '}
          <Badge variant={badgeVariant(first.status)}>{t(`applications.itemStatus.${first.status}`, { defaultValue: first.status })}</Badge>{' '}
          · {kindName}
        </span>
        <span className="flex flex-wrap gap-1">
          {creatable && h && (
            <Button
              size="sm"
              variant="secondary"
              disabled={locked}
              onClick={() =>
                openSheet({ kind: 'fact', holder: h, descriptor: stoodType!, row: null, fixed: first.fixed, preset: first.fixed })
              }
            >
              {t('applications.recordInstead', { type: stoodName })}
            </Button>
          )}
          {stood === 'relationship' && h?.kind === 'person' && (
            <Button
              size="sm"
              variant="secondary"
              disabled={locked}
              onClick={() => openSheet({ kind: 'relative', personId: h.id, place: first.title })}
            >
              {t('applications.addRecord')}
            </Button>
          )}
          {row && h && descriptor(ABSENCE)?.deletable && (
            <Button size="sm" variant="outline" disabled={locked} onClick={() => setDeleting({ holder: h, row })}>
              {t('common.delete')}
            </Button>
          )}
        </span>
      </div>
    );
  }
  const canOpen = piece.run === 'none' ? canInline(first) : canInline(first) || (!!first.newRow && !!holderOf(first.holder));
  return (
    <div
      key={`run/${first.key}`}
      data-field-name={first.items[0]?.anchor}
      className="flex flex-wrap items-center justify-between gap-2 rounded-md border border-border px-3 py-2 text-sm"
    >
      <span>
        {t('applications.runLine', {
          title: piece.title,
          value: piece.run === 'none' ? t('applications.noneValue') : t('applications.notRecorded'),
        })}
      </span>
      {canOpen && (
        <Button size="sm" variant="secondary" disabled={locked} onClick={() => open(first)}>
          {piece.run === 'none' ? t('applications.editRecord') : t('applications.addRecord')}
        </Button>
      )}
    </div>
  );
}

export function pieceView(view: PieceView, piece: LayoutPiece) {
  const { t, i18n, participant, own, today, historyGaps, descriptor, typeName, rowsOf } = view;
  if (piece.kind === 'card') return cardView(view, piece.card);
  if (piece.kind === 'run') return runView(view, piece);
  const h = holderOf(piece.holder);
  if (!h) return null;
  const cue = (row: FactRowData) => {
    const issues = piece.cards.filter((c) => c.factId === row.fact_id && c.issueCodes.length);
    if (!issues.length) return null;
    const fieldName = (factType: string, key: string) => {
      const d = descriptor(factType);
      return fieldLabel(
        [...(d?.create ?? []), ...(d?.correct ?? [])].find((f) => f.key === key),
        key,
        i18n.language,
      );
    };
    const fieldsNeeded = [
      ...new Set(
        issues.flatMap((c) => c.items.flatMap((i) => (i.requirement.item.missing_fields ?? []).map((k) => fieldName(c.factType, k)))),
      ),
    ];
    const isError = issues.some((c) => c.status === 'invalid');
    return {
      text: fieldsNeeded.length
        ? t('applications.needsFields', { fields: listText(fieldsNeeded, i18n.language) })
        : t(`applications.issueCodes.${issues[0]!.issueCodes[0]}`, { defaultValue: issues[0]!.issueCodes[0] }),
      isError,
      anchors: issues.flatMap((c) => c.items.map((i) => i.anchor)),
    };
  };
  if (piece.kind === 'history') {
    const types = historyRowKinds.flatMap((k) => (descriptor(k) ? [descriptor(k)!] : []));
    return (
      <div key={`history/${piece.holder}`} className="sm:col-span-2">
        <HistoryLedger
          entity={h as FactHolder}
          participantId={participant?.participant_id ?? 'application'}
          rows={historyRowKinds.flatMap((k) => rowsOf(piece.holder, k))}
          descriptors={types}
          gaps={piece.holder === own ? historyGaps : []}
          gapAnchor={`gap/${participant?.participant_id ?? 'application'}/history`}
          rowCue={cue}
          today={today}
          anchors={piece.cards.map((c) => c.items[0]!.anchor)}
        />
      </div>
    );
  }
  const d = descriptor(piece.factType);
  if (!d) return null;
  const needed = new Set(
    piece.cards.flatMap((c) =>
      c.items.flatMap((i) => [i.requirement.item.field, ...(i.requirement.item.fields ?? [])].filter((x): x is string => !!x)),
    ),
  );
  return (
    <div key={`ledger/${piece.holder}/${piece.factType}`} className="sm:col-span-2">
      <LedgerSection
        entity={h as FactHolder}
        descriptor={d}
        rows={rowsOf(piece.holder, piece.factType)}
        needed={needed}
        defaults={Object.fromEntries(Object.entries(piece.cards[0]?.fixed ?? {}))}
        rowCue={cue}
        anchors={piece.cards.map((c) => c.items[0]!.anchor)}
        title={typeName(piece.factType) ?? piece.factType}
      />
    </div>
  );
}

/** Another row of each repeatable type the person already has rows of. */
export function extraRowsOf(view: PieceView, cards: readonly FactCard[]) {
  const { own, isRepresentative, descriptor, rowsOf, rowOf } = view;
  if (isRepresentative || !own.startsWith('person:')) return [];
  const skip = new Set(['relationship', ABSENCE, 'marital_status', 'employment', 'education', 'personal_activity']);
  const types = [...new Set(cards.filter((c) => c.holder === own).map((c) => c.factType))];
  return types.flatMap((type) => {
    const d = descriptor(type);
    const rows = rowsOf(own, type);
    if (!d || d.single_row || skip.has(type) || !createFields(d).length || !rows.length) return [];
    if (cards.some((c) => c.holder === own && c.factType === type && c.newRow && !rowOf(c))) return [];
    const shared: Record<string, string> = {};
    for (const f of createFields(d)) {
      const keys = f.shown_when
        ? Object.values(f.shown_when as Record<string, unknown>).filter((v): v is string => typeof v === 'string')
        : [];
      for (const key of keys) {
        const values = new Set(rows.map((r) => conditionText(r.fields?.[key])));
        if (values.size === 1 && [...values][0]) shared[key] = [...values][0]!;
      }
    }
    return [{ type, descriptor: d, preset: shared }];
  });
}

/** The part of a card's key that stays when its row goes: holder, type, place and passport mark
 * (the fact id and the new-row rule change). */
const samePlace = (a: string, b: string) => {
  const x = a.split('|');
  const y = b.split('|');
  return [0, 1, 3, 5].every((i) => x[i] === y[i]);
};

/**
 * A card opened on a row that was then deleted elsewhere stays open as the same place's card
 * without a row, so that its editor keeps what was typed.
 */
export function openedAsOf(cards: readonly FactCard[], opened: ReadonlySet<string>): Map<string, string> {
  const openedAs = new Map<string, string>();
  for (const c of cards) {
    if (opened.has(c.key)) openedAs.set(c.key, c.key);
    else if (!c.factId) {
      const was = [...opened].find((k) => samePlace(k, c.key) && !cards.some((x) => x.key === k));
      if (was) openedAs.set(c.key, was);
    }
  }
  return openedAs;
}

function QuickAnswerButton({ answer, disabled }: { answer: { label: string; run: () => Promise<boolean> }; disabled: boolean }) {
  const [busy, setBusy] = useState(false);
  return (
    <Button
      size="sm"
      variant="secondary"
      disabled={disabled || busy}
      loading={busy}
      onClick={async () => {
        setBusy(true);
        try {
          await answer.run();
        } finally {
          setBusy(false);
        }
      }}
    >
      {answer.label}
    </Button>
  );
}

export function DeleteRow({
  holder,
  row,
  descriptor,
  onClose,
}: {
  holder: RecordHolder;
  row: FactRowData;
  descriptor: FactTypeDescriptor | null;
  onClose: () => void;
}) {
  const { remove } = useFactMutations(holder as FactHolder);
  if (!descriptor) return null;
  return <FactDeleteQuestion row={row} descriptor={descriptor} remove={remove} onOpenChange={(o) => !o && onClose()} onDeleted={onClose} />;
}
