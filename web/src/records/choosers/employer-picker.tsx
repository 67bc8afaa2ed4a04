// Chooses an existing employer by search, same-named ones told apart; "New employer" creates one.
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useEmployerBundle, useEmployerList } from '../../core/data/records';
import type { RawSelectOption } from '../../design/searchable-select.utils';
import { useDebouncedValue } from '../../design/use-debounced-value';
import { employerDisplayName } from '../form-engine/rows';
import { NewEmployerDialog } from './new-employer-dialog';
import { registerEmployerChooser } from '../fields/fact-field-input';
import { RecordSelect, withChosenOption, type RecordPickerBaseProps } from './record-select';
import { employerEntryOf, employerSameNameDetails, type EmployerSummary } from './same-name';

export interface EmployerPickerProps extends RecordPickerBaseProps {
  className?: string;
  allowCreate?: boolean;
}

export function EmployerPicker({ allowCreate = false, ...select }: EmployerPickerProps) {
  const { value } = select;
  const { t, i18n } = useTranslation();
  const [query, setQuery] = useState('');
  const q = useDebouncedValue(query.trim(), 300);
  const list = useEmployerList(q);
  const chosen = useEmployerBundle(value || null);

  const options = useMemo(() => {
    const employers = list.data?.pages.flatMap((page) => (page as { employers?: EmployerSummary[] }).employers ?? []) ?? [];
    const details = employerSameNameDetails(employers.map(employerEntryOf), t, i18n.language);
    const result: RawSelectOption[] = employers.map((e) => {
      const d = details.get(e.employer_id)!;
      return { value: e.employer_id, label: [d.name, ...d.extras].join(' · ') };
    });
    return withChosenOption(result, value, { data: chosen.data, isPending: chosen.isPending }, (data) =>
      employerDisplayName(data as Parameters<typeof employerDisplayName>[0]),
    );
  }, [list.data, t, i18n.language, value, chosen.data, chosen.isPending]);

  return (
    <RecordSelect
      {...select}
      options={options}
      onSearchChange={setQuery}
      list={list}
      texts={{ loadMore: t('employers.loadMore'), noMatch: t('employers.noMatch'), createNew: t('employers.new') }}
      createDialog={
        allowCreate ? (done, cancel) => <NewEmployerDialog open onOpenChange={(open) => !open && cancel()} onCreated={done} /> : undefined
      }
    />
  );
}

registerEmployerChooser(EmployerPicker);
