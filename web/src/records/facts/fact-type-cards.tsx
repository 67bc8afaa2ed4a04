// One fact type of a record as its page shows it: inline row cards where the type can be edited in
// place, else the rows read-only with the sheet for changes.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { FactHolder } from '../../core/data/records';
import type { TovaneError } from '../../core/services/service-requester';
import { Button } from '../../design/button';
import { useRecordLock } from '../../design/record-lock';
import { localizedLabel } from '../../i18n/i18n';
import { correctFields, createFields, type FactRowData, type FactTypeDescriptor, type FormValues } from '../form-engine/types';
import { FactRowCard } from './fact-row-card';
import { FactTypeSection } from './fact-type-section';

/** A type is edited in place: without rows when it has create fields and none refers to a person; with rows when it has correct fields. */
export function editableInline(descriptor: FactTypeDescriptor, hasRows: boolean): boolean {
  if (hasRows) return correctFields(descriptor).length > 0 && !correctFields(descriptor).some((f) => f.refers_to === 'person');
  const create = createFields(descriptor);
  return create.length > 0 && !create.some((f) => f.refers_to === 'person');
}

export interface FactTypeCardsProps {
  holder: FactHolder;
  descriptor: FactTypeDescriptor;
  rows: readonly FactRowData[];
  onOpenSheet: (descriptor: FactTypeDescriptor, row: FactRowData | null, values?: FormValues, refusal?: TovaneError) => void;
}

export function FactTypeCards({ holder, descriptor, rows, onOpenSheet }: FactTypeCardsProps) {
  const { t, i18n } = useTranslation();
  const { locked } = useRecordLock();
  const [createdId, setCreatedId] = useState<string | null>(null);
  if (!editableInline(descriptor, rows.length > 0)) {
    return (
      <FactTypeSection
        descriptor={descriptor}
        rows={rows}
        onAdd={() => onOpenSheet(descriptor, null)}
        onEdit={(row) => onOpenSheet(descriptor, row)}
      />
    );
  }
  const name = localizedLabel(descriptor.display_name, i18n.language) || descriptor.fact_type;
  const canAdd = createFields(descriptor).length > 0 && !(descriptor.single_row && rows.length > 0);
  const handOff = (error: TovaneError, values: FormValues, row: FactRowData | null) => onOpenSheet(descriptor, row, values, error);
  return (
    <div className="flex flex-col gap-2" data-section={descriptor.fact_type}>
      {(rows.length ? rows : [null]).map((row) => (
        <FactRowCard
          // The card that created a row stays the same card once the row comes back from the service,
          // so that nothing typed into it meanwhile is lost.
          key={row && row.fact_id !== createdId ? row.fact_id : 'first'}
          holder={holder}
          descriptor={descriptor}
          row={row}
          title={name}
          onSaved={row ? undefined : (saved) => setCreatedId(saved.fact_id)}
          onHandOffToSheet={handOff}
          onOpenSheet={(values, current) => onOpenSheet(descriptor, current, values)}
        />
      ))}
      {canAdd && rows.length > 0 && (
        <Button
          type="button"
          size="sm"
          variant="secondary"
          className="self-start"
          disabled={locked}
          onClick={() => onOpenSheet(descriptor, null)}
          aria-label={`${t('persons.detail.add')}: ${name}`}
        >
          {t('persons.detail.add')}
        </Button>
      )}
    </div>
  );
}
