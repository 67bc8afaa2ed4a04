// The facts a participant's page needs from their record, as cards edited in place and saved to the
// record: identity first, repeated records as ledger tables, "none" answers as one line, optional
// records offered as chips, and the person's family as member cards.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import type { TFunction } from 'i18next';
import { usePersonApplications } from '../../core/data/applications';
import { useEmployerBundle, useFactMutations, useFactTypes, usePersonBundles, type FactHolder } from '../../core/data/records';
import { Badge } from '../../design/badge';
import { Button } from '../../design/button';
import { bundleDisplayName } from '../../design/display-names';
import { mergeClassNames } from '../../design/merge-class-names';
import { useRecordLock } from '../../design/record-lock';
import { listText, localizedLabel } from '../../i18n/i18n';
import {
  absenceFactType,
  AddFamilyMemberSheet,
  conditionText,
  createFields,
  factValueText,
  FactDeleteQuestion,
  fieldLabel,
  FactEditorSheet,
  InlineFactRowEditor,
  type FactRowData,
  type FactTypeDescriptor,
} from '../../records';
import { historyRowKinds, holderOf, neededFieldsFor, otherOpenCases, recordsNewRow, type SelectionSlot } from '../case-items';
import type { Issue, NewRowRule, Participant, RecordHolder, RequirementEntry, SelectionInput } from '../case-types';
import { representativeRole } from '../case-types';
import { FamilySection } from '../family/family-section';
import { groupFamilyMembers, isRelativeCard } from '../family/family-members';
import { presenceGaps } from '../family/history-dates';
import { HistoryLedger, LedgerSection } from '../family/history-ledger';
import { useQuickAnswers } from '../todo/use-quick-answers';
import { buildFactCards, isOptionalEmptyCard, type FactCard, type FactCardInput } from './fact-cards';
import { layoutCards, type LayoutPiece } from './page-layout';

const KNOWN = new Set(['known', 'known_none']);
const ABSENCE = 'fact_absence';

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

export interface ParticipantSectionProps {
  fields: readonly FactCardInput[];
  participant: Participant | null;
  applicationId?: string;
  /** Every requirement entry of the case: the fields each editor asks for. */
  entries?: readonly RequirementEntry[];
  slots?: readonly SelectionSlot[];
  selections?: readonly SelectionInput[];
  onCleared?: (refs: string[]) => void;
  /** The case's issues (those naming family links are shown on them). */
  issues?: readonly Issue[];
  today?: string;
  typeName?: (factType: string) => string | null;
}

type Sheet =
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

const todayText = () => new Date().toISOString().slice(0, 10);
const EMPTY_ENTRIES: readonly RequirementEntry[] = [];
const EMPTY_SLOTS: readonly SelectionSlot[] = [];
const EMPTY_SELECTIONS: readonly SelectionInput[] = [];

/** The part of a card's key that stays when its row goes: holder, type, place and passport mark
 * (the fact id and the new-row rule change). */
const samePlace = (a: string, b: string) => {
  const x = a.split('|');
  const y = b.split('|');
  return [0, 1, 3, 5].every((i) => x[i] === y[i]);
};

export function ParticipantSection({
  fields,
  participant,
  applicationId = '',
  entries = EMPTY_ENTRIES,
  slots = EMPTY_SLOTS,
  selections = EMPTY_SELECTIONS,
  onCleared = () => {},
  issues,
  today = todayText(),
  typeName: givenTypeName,
}: ParticipantSectionProps) {
  const { t, i18n } = useTranslation();
  const { locked } = useRecordLock();
  const factTypes = useFactTypes();
  const descriptors = useMemo(() => (factTypes.data as FactTypeDescriptor[] | undefined) ?? [], [factTypes.data]);
  const descriptor = (type: string) => descriptors.find((d) => d.fact_type === type) ?? null;
  const typeName = (type: string) => givenTypeName?.(type) ?? (localizedLabel(descriptor(type)?.display_name, i18n.language) || null);
  const own = participant?.employer_id ? `employer:${participant.employer_id}` : `person:${participant?.person_id ?? ''}`;
  const isRepresentative = participant?.role === representativeRole;

  // The records the cards are about: the participant's own and their relatives'.
  const personIds = useMemo(() => {
    const ids = new Set<string>();
    if (participant?.person_id) ids.add(participant.person_id);
    for (const f of fields) if (f.requirement.item.relative?.person_id) ids.add(f.requirement.item.relative.person_id);
    return [...ids];
  }, [fields, participant?.person_id]);
  const people = usePersonBundles(personIds);
  const employer = useEmployerBundle(participant?.employer_id);
  const rowsOfHolder = (holder: string): FactRowData[] => {
    const h = holderOf(holder);
    if (!h) return [];
    const bundle = h.kind === 'person' ? people.get(h.id) : employer.data;
    return ((bundle?.fact_rows as FactRowData[] | undefined) ?? []).filter(Boolean);
  };
  const rowsOf = (holder: string, type: string) => rowsOfHolder(holder).filter((r) => r.fact_type === type);
  /** A person's name from their record, when it has been read. */
  const personName = (id: string) => {
    const bundle = people.get(id) as Parameters<typeof bundleDisplayName>[0] | undefined;
    return bundle ? bundleDisplayName(bundle) : '—';
  };
  const selectionOf = (card: FactCard) => {
    const pid = participant?.participant_id ?? 'application';
    const ordinal = card.items[0]?.requirement.item.ordinal ?? 1;
    return (
      selections.find((s) => (s.participant_id || 'application') === pid && s.slot === card.slot && (s.ordinal ?? 1) === ordinal) ??
      slots.find((s) => s.participantId === pid && s.slot === card.slot && s.ordinal === ordinal)?.input ??
      null
    );
  };
  const rowOf = (card: FactCard): FactRowData | null => {
    const rows = rowsOf(card.holder, card.factType);
    if (card.factId) return rows.find((r) => r.fact_id === card.factId) ?? null;
    if (card.slot) {
      const chosen = selectionOf(card)?.fact_id;
      if (chosen) return rows.find((r) => r.fact_id === chosen) ?? null;
    }
    if (descriptor(card.factType)?.single_row) return rows[0] ?? null;
    return null;
  };

  const cards = useMemo(
    () => buildFactCards({ fields, language: i18n.language, holder: own, isRepresentative, typeName }),
    // typeName reads the fact types, which `descriptors` stands for.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [fields, i18n.language, own, isRepresentative, descriptors, givenTypeName],
  );
  const family = useMemo(
    () =>
      groupFamilyMembers({
        activeGroups: cards.filter((c) => !isOptionalEmptyCard(c)),
        optionalEmptyGroups: cards.filter(isOptionalEmptyCard),
        relativeSlots: slots.filter((s) => s.participantId === participant?.participant_id && s.factType === 'relationship'),
        selections,
        ownerEntity: own,
        language: i18n.language,
      }),
    [cards, slots, selections, own, participant?.participant_id, i18n.language],
  );

  const ownHistory = historyRowKinds.flatMap((k) => rowsOf(own, k));
  const historyGaps = presenceGaps(
    ownHistory.map((r) => ({ from: conditionText(r.fields?.valid_from), to: conditionText(r.fields?.valid_to) })),
    today,
  );
  const addressGaps = presenceGaps(
    rowsOf(own, 'residence')
      .filter((r) => conditionText(r.fields?.address_kind) !== 'mailing')
      .map((r) => ({ from: conditionText(r.fields?.valid_from), to: conditionText(r.fields?.valid_to) })),
    today,
  );

  const [opened, setOpened] = useState<ReadonlySet<string>>(new Set());
  const [focusKey, setFocusKey] = useState<string | null>(null);
  const [needs, setNeeds] = useState<ReadonlySet<string>>(new Set());
  const [sheet, setSheet] = useState<Sheet | null>(null);
  const [deleting, setDeleting] = useState<{ holder: RecordHolder; row: FactRowData } | null>(null);
  const returnFocus = useFocusReturn();

  // A card opened on a row that was then deleted elsewhere stays open as the same place's card
  // without a row, so that its editor keeps what was typed.
  const openedAs = new Map<string, string>();
  for (const c of cards) {
    if (opened.has(c.key)) openedAs.set(c.key, c.key);
    else if (!c.factId) {
      const was = [...opened].find((k) => samePlace(k, c.key) && !cards.some((x) => x.key === k));
      if (was) openedAs.set(c.key, was);
    }
  }
  const layout = layoutCards({
    cards: cards.filter((c) => !isRelativeCard(c)),
    rowOf,
    rowsOf,
    holder: own,
    isRepresentative,
    singleRow: (type) => !!descriptor(type)?.single_row,
    addressGaps: addressGaps.length > 0,
    opened: new Set(openedAs.keys()),
  });

  const cases = usePersonApplications(participant?.person_id && !isRepresentative ? participant.person_id : null);
  const otherCases = otherOpenCases(cases.data as { id?: unknown; status?: unknown }[] | undefined, applicationId);
  const quick = useQuickAnswers(applicationId, slots, onCleared);

  const open = (card: FactCard) => {
    setOpened((s) => new Set([...s, card.key]));
    setFocusKey(card.key);
  };
  const openSheet = (next: Sheet) => setSheet(next);
  const canInline = (card: FactCard) => {
    const d = descriptor(card.factType);
    if (!d || card.factType === ABSENCE || card.holder.startsWith('relative:') || card.relativeRole || !holderOf(card.holder)) return false;
    if (rowOf(card)) return true;
    const create = createFields(d);
    return create.length > 0 && !create.some((f) => f.refers_to === 'person');
  };
  const neededOf = (card: FactCard, row: FactRowData | null) => {
    const h = holderOf(card.holder);
    if (!h) return new Set<string>();
    const slot = card.slot ? { slot: card.slot, ordinal: card.items[0]?.requirement.item.ordinal ?? 1 } : null;
    return new Set(neededFieldsFor(entries, h, card.factType, row?.fact_id ?? null, slot));
  };
  const sheetFor = (card: FactCard): Sheet | null => {
    const h = holderOf(card.holder);
    const d = descriptor(card.factType);
    if (!h || !d) return null;
    const preset = Object.fromEntries(Object.entries(card.newRow?.values ?? {}).map(([k, v]) => [k, conditionText(v)]));
    return { kind: 'fact', holder: h, descriptor: d, row: rowOf(card), preset, fixed: card.fixed, cardKey: card.key };
  };

  const cardView = (card: FactCard) => {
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
            onHandOffToSheet={() =>
              openSheet({ kind: 'fact', holder: h, descriptor: d, row, preset, fixed: card.fixed, cardKey: card.key })
            }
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
  };

  const runView = (piece: Extract<LayoutPiece, { kind: 'run' }>) => {
    const first = piece.cards[0]!;
    if (piece.run === 'absence') {
      const row = rowOf(first);
      const kind =
        conditionText(row?.fields?.kind) ||
        String(first.items.find((i) => typeof i.requirement.value === 'string')?.requirement.value ?? '');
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
            <Badge variant={badgeVariant(first.status)}>
              {t(`applications.itemStatus.${first.status}`, { defaultValue: first.status })}
            </Badge>{' '}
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
  };

  const pieceView = (piece: LayoutPiece) => {
    if (piece.kind === 'card') return cardView(piece.card);
    if (piece.kind === 'run') return runView(piece);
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
  };

  // Another row of each repeatable type the person already has rows of.
  const extraRows = (() => {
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
  })();

  const hasContent = layout.pieces.length || layout.optional.length || family.members.length || family.noneSummaries.length;
  if (!hasContent) return null;
  const sheetClosed = () => {
    setSheet(null);
    returnFocus.release();
  };
  return (
    <div className="grid gap-3" data-testid="participant-section">
      {(needs.size > 0 || otherCases > 0) && (
        <p className="flex flex-wrap gap-3 text-xs text-foreground-secondary">
          {needs.size > 0 && <span>{t('applications.neededForCase')}</span>}
          {otherCases > 0 && <span>{t('applications.sharedRecord', { count: otherCases })}</span>}
        </p>
      )}
      {layout.pieces.length > 0 && (
        <div className="grid gap-2 sm:grid-cols-2" data-testid="fact-cards">
          {layout.pieces.map(pieceView)}
        </div>
      )}
      {extraRows.length > 0 && holderOf(own) && (
        <div className="flex flex-wrap gap-2">
          {extraRows.map(({ type, descriptor: d, preset }) => (
            <Button
              key={type}
              size="sm"
              variant="outline"
              disabled={locked}
              onClick={() => openSheet({ kind: 'fact', holder: holderOf(own)!, descriptor: d, row: null, preset })}
            >
              {t('applications.addOptionalGroup', { title: typeName(type) ?? type })}
            </Button>
          ))}
        </div>
      )}
      {layout.optional.length > 0 && (
        <div className="flex flex-wrap gap-2" data-testid="optional-chips">
          {layout.optional.map((card) => {
            const can = canInline(card) || !!sheetFor(card);
            return (
              <Button
                key={card.key}
                size="sm"
                variant="ghost"
                disabled={locked || !can}
                onClick={() => {
                  if (canInline(card)) open(card);
                  else {
                    const target = sheetFor(card);
                    if (target) openSheet(target);
                  }
                }}
              >
                {t('applications.addOptionalGroup', { title: card.title })}
              </Button>
            );
          })}
        </div>
      )}
      {(family.members.length > 0 || family.noneSummaries.length > 0) && (
        <FamilySection
          applicationId={applicationId}
          owner={own}
          members={family.members}
          noneSummaries={family.noneSummaries}
          onCleared={onCleared}
          onAddRelative={(personId, place, newRow) => openSheet({ kind: 'relative', personId, place, newRow })}
          rowsOf={rowsOfHolder}
          descriptor={descriptor}
          personName={personName}
          ownerName={participant?.display_name ?? '—'}
          entries={entries}
          issues={issues}
          onOpenRow={(row, holder) => {
            const d = descriptor('relationship');
            if (d) openSheet({ kind: 'fact', holder, descriptor: d, row });
          }}
          onEditBirthDate={(personId, row, name) => {
            const d = descriptor('birth_date');
            if (d) openSheet({ kind: 'fact', holder: { kind: 'person', id: personId }, descriptor: d, row, holderName: name });
          }}
        />
      )}
      {sheet?.kind === 'fact' && (
        <FactEditorSheet
          holder={sheet.holder as FactHolder}
          holderName={
            sheet.holderName ??
            (sheet.holder.kind === 'person'
              ? (people.get(sheet.holder.id) ? personName(sheet.holder.id) : null) || participant?.display_name || '—'
              : (participant?.display_name ?? '—'))
          }
          target={{ descriptor: sheet.descriptor, row: sheet.row, preset: sheet.preset, fixed: sheet.fixed }}
          caseId={applicationId}
          otherCases={otherCases}
          onClose={sheetClosed}
        />
      )}
      {sheet?.kind === 'relative' && (
        <AddFamilyMemberSheet personId={sheet.personId} place={sheet.place} newRow={recordsNewRow(sheet.newRow)} onClose={sheetClosed} />
      )}
      {deleting && (
        <DeleteRow
          holder={deleting.holder}
          row={deleting.row}
          descriptor={descriptor(deleting.row.fact_type)}
          onClose={() => setDeleting(null)}
        />
      )}
    </div>
  );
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

function DeleteRow({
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

/**
 * Focus comes back to the card a sheet was opened from: once the sheet is gone, for 5 s and every
 * 300 ms, while focus rests on nothing (or inside an inline editor), the card's button takes it;
 * focus moving anywhere else ends this.
 */
function useFocusReturn() {
  const anchor = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  useEffect(() => () => void (timer.current && clearInterval(timer.current)), []);
  return {
    arm: (a: string | undefined) => {
      anchor.current = a ?? null;
    },
    release: () => {
      const a = anchor.current;
      if (!a) return;
      if (timer.current) clearInterval(timer.current);
      const started = Date.now();
      timer.current = setInterval(() => {
        const active = document.activeElement;
        const idle = !active || active === document.body || !!active.closest('[data-testid="inline-fact-editor"]');
        const card = document.querySelector<HTMLElement>(`[data-field-name="${CSS.escape(a)}"]`);
        const button = card?.querySelector<HTMLElement>('button:not([disabled])');
        if (Date.now() - started > 5000 || (!idle && active !== button) || document.querySelector('[role="dialog"]')) {
          if (Date.now() - started > 5000 || !idle) clearInterval(timer.current!);
          return;
        }
        if (button && active !== button) button.focus();
      }, 300);
    },
  };
}
