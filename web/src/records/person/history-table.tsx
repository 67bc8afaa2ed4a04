// One history type of a person (employment, education, other activities) as a table typed into
// directly: each row saves itself as a fact, "Edit" opens the sheet, delete asks first.
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useFactMutations, type FactHolder } from '../../core/data/records';
import { Card, CardContent, CardHeader, CardTitle } from '../../design/card';
import { localizedLabel } from '../../i18n/i18n';
import { FactDeleteQuestion } from '../facts/delete-fact-dialog';
import { rowFormValues } from '../facts/row-values';
import type { FactRowData, FactTypeDescriptor, FormValues } from '../form-engine/types';
import { FactLedgerTable, type LedgerRowValues } from '../ledger/fact-ledger-table';
import { useFactLedgerSave } from '../ledger/use-fact-ledger-save';
import { useEmployerNameLookup } from '../rules/name-lookups';
import { EMPLOYER_COLUMN, historyColumns, historyInlineAdd, historyTableWidth } from './history-columns';

export interface HistoryTableProps {
  holder: FactHolder;
  descriptor: FactTypeDescriptor;
  rows: readonly FactRowData[];
  onOpenSheet: (descriptor: FactTypeDescriptor, row: FactRowData | null, values?: FormValues) => void;
}

/** The cells of a table row as form values (without the row's key and display-only columns). */
export function ledgerCells(values: LedgerRowValues): FormValues {
  const { id: _id, [EMPLOYER_COLUMN]: _employer, ...cells } = values;
  return cells;
}

export function HistoryTable({ holder, descriptor, rows, onOpenSheet }: HistoryTableProps) {
  const { i18n } = useTranslation();
  const [deleting, setDeleting] = useState<FactRowData | null>(null);
  const mutations = useFactMutations(holder);
  const employerRef = (descriptor.create ?? []).find((f) => f.refers_to === 'employer')?.key ?? null;
  const employerIds = useMemo(
    () => (employerRef ? rows.map((r) => String(r.fields?.[employerRef] ?? '')).filter(Boolean) : []),
    [rows, employerRef],
  );
  const employers = useEmployerNameLookup(employerIds);
  const columns = useMemo(
    () =>
      historyColumns(descriptor, rows, {
        language: i18n.language,
        employerName: (row) => (employerRef && row[employerRef] ? (employers.get(row[employerRef]) ?? '') : ''),
      }),
    [descriptor, rows, i18n.language, employers, employerRef],
  );
  const tableRows = useMemo<LedgerRowValues[]>(() => rows.map((r) => ({ ...rowFormValues(r), id: r.fact_id })), [rows]);
  const save = useFactLedgerSave({
    entity: holder,
    onOpenConflict: (d, latest, merged) => onOpenSheet(d, latest, merged),
    onOpenNewConflict: (d, values) => onOpenSheet(d, null, values),
  });
  const name = localizedLabel(descriptor.display_name, i18n.language) || descriptor.fact_type;

  return (
    <Card role="region" aria-label={name} data-section={descriptor.fact_type}>
      <CardHeader>
        <CardTitle level={2}>{name}</CardTitle>
      </CardHeader>
      <CardContent>
        <FactLedgerTable
          columns={columns}
          rows={tableRows}
          minWidth={historyTableWidth(columns.length)}
          allowInlineAdd={historyInlineAdd(descriptor)}
          onAddRow={() => onOpenSheet(descriptor, null)}
          onSaveRow={(rowId, values, isNew) => {
            const existingRow = rows.find((r) => r.fact_id === rowId) ?? null;
            return save({
              rowId,
              isNew,
              descriptor,
              existingRow,
              editedValues: { ...rowFormValues(existingRow), ...ledgerCells(values) },
            });
          }}
          onOpenDrawer={(rowId, values) => {
            const row = rows.find((r) => r.fact_id === rowId) ?? null;
            onOpenSheet(descriptor, row, ledgerCells(values));
          }}
          canRemoveRow={() => descriptor.deletable !== false}
          onRemoveRow={(_index, rowId) => setDeleting(rows.find((r) => r.fact_id === rowId) ?? null)}
        />
        {deleting && (
          <FactDeleteQuestion
            row={deleting}
            descriptor={descriptor}
            remove={mutations.remove}
            onOpenChange={(open) => !open && setDeleting(null)}
            onDeleted={() => setDeleting(null)}
          />
        )}
      </CardContent>
    </Card>
  );
}
