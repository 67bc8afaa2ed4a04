// Chooses an existing person: the case's candidates first (in fit order), then people found by
// search, each told apart from same-named ones; "New person" creates one on the spot.
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { usePersonBundle, usePersonList } from '../../core/data/records';
import { bundleDisplayName } from '../../design/display-names';
import type { RawSelectOption } from '../../design/searchable-select.utils';
import { useDebouncedValue } from '../../design/use-debounced-value';
import { NewPersonDialog } from './new-person-dialog';
import { RecordSelect, withChosenOption, type RecordPickerBaseProps } from './record-select';
import {
  candidateChoosable,
  candidateLabel,
  personEntryOf,
  personSameNameDetails,
  sortCandidates,
  type Candidate,
  type PersonSummary,
} from './same-name';

export interface PersonPickerProps extends RecordPickerBaseProps {
  /** A person never offered (the holder of a relationship). */
  exclude?: string | null;
  allowCreate?: boolean;
  createKind?: 'person' | 'representative';
  /** The case's candidates for the role. */
  candidates?: readonly Candidate[] | null;
}

const matchesQuery = (label: string, query: string) =>
  !query.trim() || label.toLocaleLowerCase().includes(query.trim().toLocaleLowerCase());

export function PersonPicker({ exclude, allowCreate = false, createKind = 'person', candidates, ...select }: PersonPickerProps) {
  const { value } = select;
  const { t, i18n } = useTranslation();
  const [query, setQuery] = useState('');
  const q = useDebouncedValue(query.trim(), 300);
  const list = usePersonList(q);
  const chosen = usePersonBundle(value || null);

  const people = useMemo(
    () =>
      (list.data?.pages.flatMap((page) => (page as { persons?: PersonSummary[] }).persons ?? []) ?? []).filter(
        (p) => p.person_id !== exclude,
      ),
    [list.data, exclude],
  );

  const options = useMemo(() => {
    const result: RawSelectOption[] = [];
    const listed = new Set<string>();
    const sorted = sortCandidates((candidates ?? []).filter((c) => c.person_id && c.person_id !== exclude));
    const unavailable: RawSelectOption[] = [];
    for (const c of sorted) {
      const label = candidateLabel(c, t);
      listed.add(c.person_id!);
      if (!matchesQuery(label, query)) continue;
      if (!candidateChoosable(c))
        unavailable.push({ value: c.person_id, label, disabled: true, group: t('applications.candidates.unavailable') });
      else result.push({ value: c.person_id, label, group: c.relation_label ? t('applications.candidates.family') : undefined });
    }
    const found = people.filter((p) => !listed.has(p.person_id));
    const details = personSameNameDetails(found.map(personEntryOf), t, i18n.language);
    for (const p of found) {
      const d = details.get(p.person_id)!;
      result.push({ value: p.person_id, label: [d.name, ...d.extras].join(' · ') });
    }
    result.push(...unavailable);
    return withChosenOption(result, value, { data: chosen.data, isPending: chosen.isPending }, (data) =>
      bundleDisplayName(data as Parameters<typeof bundleDisplayName>[0]),
    );
  }, [candidates, exclude, people, query, t, i18n.language, value, chosen.data, chosen.isPending]);

  return (
    <RecordSelect
      {...select}
      options={options}
      onSearchChange={setQuery}
      list={list}
      texts={{
        loadMore: t('persons.loadMore'),
        noMatch: t('persons.noMatch'),
        createNew: createKind === 'representative' ? t('representatives.new') : t('persons.new'),
      }}
      createDialog={
        allowCreate
          ? (done, cancel) => (
              <NewPersonDialog open kind={createKind} onOpenChange={(open) => !open && cancel()} onCreated={done} onSelectExisting={done} />
            )
          : undefined
      }
    />
  );
}
