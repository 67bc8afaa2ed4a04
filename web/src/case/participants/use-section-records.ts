// The records a participant's section shows: the fact types, the participant's and their
// relatives' rows, and which row each card stands for.
import { useMemo } from 'react';
import { useEmployerBundle, useFactTypes, usePersonBundles } from '../../core/data/records';
import { bundleDisplayName } from '../../design/display-names';
import { localizedLabel } from '../../i18n/i18n';
import type { FactRowData, FactTypeDescriptor } from '../../records';
import { holderOf, type SelectionSlot } from '../case-items';
import type { Participant, SelectionInput } from '../case-types';
import type { FactCard, FactCardInput } from './fact-cards';

export function useSectionRecords({
  fields,
  participant,
  slots,
  selections,
  language,
  givenTypeName,
}: {
  fields: readonly FactCardInput[];
  participant: Participant | null;
  slots: readonly SelectionSlot[];
  selections: readonly SelectionInput[];
  language: string;
  givenTypeName?: (factType: string) => string | null;
}) {
  const factTypes = useFactTypes();
  const descriptors = useMemo(() => (factTypes.data as FactTypeDescriptor[] | undefined) ?? [], [factTypes.data]);
  const descriptor = (type: string) => descriptors.find((d) => d.fact_type === type) ?? null;
  const typeName = (type: string) => givenTypeName?.(type) ?? (localizedLabel(descriptor(type)?.display_name, language) || null);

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
  return { descriptors, descriptor, typeName, people, rowsOfHolder, rowsOf, personName, rowOf };
}
