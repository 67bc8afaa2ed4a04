// One fact type of a record: its rows read-only with Edit, and Add where another row is allowed.
import { useTranslation } from 'react-i18next';
import { Button } from '../../design/button';
import { Card, CardContent, CardHeader, CardTitle } from '../../design/card';
import { useRecordLock } from '../../design/record-lock';
import { localizedLabel } from '../../i18n/i18n';
import type { FactRowData, FactTypeDescriptor } from '../form-engine/types';
import { FactRowSummary } from './fact-row-summary';

export interface FactTypeSectionProps {
  descriptor: FactTypeDescriptor;
  rows: readonly FactRowData[];
  onEdit: (row: FactRowData) => void;
  onAdd: () => void;
}

export function FactTypeSection({ descriptor, rows, onEdit, onAdd }: FactTypeSectionProps) {
  const { t, i18n } = useTranslation();
  const { locked } = useRecordLock();
  const name = localizedLabel(descriptor.display_name, i18n.language) || descriptor.fact_type;
  const canCorrect = (descriptor.correct ?? descriptor.create ?? []).length > 0;
  const canAdd = (descriptor.create ?? []).length > 0 && !(descriptor.single_row && rows.length > 0);
  return (
    <Card data-section={descriptor.fact_type} aria-label={name} role="region">
      <CardHeader className="flex flex-row items-center justify-between gap-2">
        <CardTitle level={2}>{name}</CardTitle>
        {canAdd && (
          <Button type="button" size="sm" variant="secondary" disabled={locked} onClick={onAdd}>
            {t('persons.detail.add')}
          </Button>
        )}
      </CardHeader>
      <CardContent className="flex flex-col gap-3">
        {rows.length === 0 && <p className="text-sm text-foreground-muted">{t('persons.detail.noRows')}</p>}
        {rows.map((row) => (
          <div
            key={row.fact_id}
            className="flex items-start gap-3 border-t border-border pt-3 first:border-t-0 first:pt-0"
            data-fact-id={row.fact_id}
          >
            <div className="flex-1">
              <FactRowSummary row={row} descriptor={descriptor} />
            </div>
            {canCorrect && (
              <Button type="button" size="sm" variant="ghost" disabled={locked} onClick={() => onEdit(row)}>
                {t('persons.detail.edit')}
              </Button>
            )}
          </div>
        ))}
      </CardContent>
    </Card>
  );
}
