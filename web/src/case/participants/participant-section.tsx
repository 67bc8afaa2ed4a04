// The facts a participant's page needs from their record, as cards edited in place and saved to the
// record: identity first, repeated records as ledger tables, "none" answers as one line, optional
// records offered as chips, and the person's family as member cards.
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { usePersonApplications } from '../../core/data/applications';
import type { FactHolder } from '../../core/data/records';
import { Button } from '../../design/button';
import { useRecordLock } from '../../design/record-lock';
import { AddFamilyMemberSheet, conditionText, createFields, FactEditorSheet, type FactRowData } from '../../records';
import { historyRowKinds, holderOf, neededFieldsFor, otherOpenCases, recordsNewRow, type SelectionSlot } from '../case-items';
import type { Issue, Participant, RecordHolder, RequirementEntry, SelectionInput } from '../case-types';
import { representativeRole } from '../case-types';
import { FamilySection } from '../family/family-section';
import { groupFamilyMembers, isRelativeCard } from '../family/family-members';
import { presenceGaps } from '../family/history-dates';
import { useQuickAnswers } from '../todo/use-quick-answers';
import { buildFactCards, isOptionalEmptyCard, type FactCard, type FactCardInput } from './fact-cards';
import { layoutCards } from './page-layout';
import { ABSENCE, DeleteRow, extraRowsOf, openedAsOf, pieceView, type PieceView, type Sheet } from './piece-views';
import { useFocusReturn } from './use-focus-return';
import { useSectionRecords } from './use-section-records';

export { shownValue } from './piece-views';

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

const todayText = () => new Date().toISOString().slice(0, 10);
const EMPTY_ENTRIES: readonly RequirementEntry[] = [];
const EMPTY_SLOTS: readonly SelectionSlot[] = [];
const EMPTY_SELECTIONS: readonly SelectionInput[] = [];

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
  const { descriptors, descriptor, typeName, people, rowsOfHolder, rowsOf, personName, rowOf } = useSectionRecords({
    fields,
    participant,
    slots,
    selections,
    language: i18n.language,
    givenTypeName,
  });
  const own = participant?.employer_id ? `employer:${participant.employer_id}` : `person:${participant?.person_id ?? ''}`;
  const isRepresentative = participant?.role === representativeRole;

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

  const openedAs = openedAsOf(cards, opened);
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

  const view: PieceView = {
    t,
    i18n,
    locked,
    participant,
    own,
    isRepresentative,
    today,
    historyGaps,
    focusKey,
    openedAs,
    descriptor,
    typeName,
    rowOf,
    rowsOf,
    canInline,
    neededOf,
    sheetFor,
    open,
    openSheet,
    setOpened,
    setNeeds,
    setDeleting,
    quick,
    returnFocus,
  };
  const extraRows = extraRowsOf(view, cards);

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
          {layout.pieces.map((piece) => pieceView(view, piece))}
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
