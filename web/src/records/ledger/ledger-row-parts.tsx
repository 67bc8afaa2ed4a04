// The status and actions cells of a fact ledger table's row.
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../design/button';
import { TableCell } from '../../design/table';
import type { FactLedgerTableProps, Line, Phase } from './ledger-types';

/** "Saving", "Saved" or "Error" (with the failure's text on hover), or nothing. */
export function LedgerRowStatus({ phase: p }: { phase: Phase | undefined }) {
  const { t } = useTranslation();
  if (!p || p.phase === 'idle') return null;
  if (p.phase === 'saving') return <span className="text-xs text-foreground-muted">{t('records.editor.saving')}</span>;
  if (p.phase === 'saved') return <span className="text-xs text-success-600">{t('records.editor.saved')}</span>;
  return (
    <span className="text-xs text-error-600" title={p.message}>
      {t('records.editor.error')}
    </span>
  );
}

/** A new row's "Save", a saved row's own actions, "Edit" and the delete button. */
export function LedgerRowActions({
  line,
  off,
  rowActions,
  onOpenDrawer,
  onRemoveRow,
  canRemoveRow,
  onDropNewRow,
  onSave,
}: Pick<FactLedgerTableProps, 'rowActions' | 'onOpenDrawer' | 'onRemoveRow' | 'canRemoveRow'> & {
  line: Line;
  off: boolean;
  onDropNewRow: () => void;
  onSave: () => void;
}): ReactNode {
  const { t } = useTranslation();
  return (
    <TableCell className="whitespace-nowrap">
      {line.newRow && (
        <Button type="button" size="sm" variant="secondary" disabled={off} onClick={onSave}>
          {t('records.ledger.save')}
        </Button>
      )}
      {!line.newRow && rowActions?.(line.values, line.index)}
      {onOpenDrawer && (!line.newRow || !!line.newRow.committedId) && (
        <Button
          type="button"
          size="sm"
          variant="ghost"
          disabled={off}
          onClick={() => onOpenDrawer(line.newRow?.committedId ?? line.values.id ?? line.key, line.values)}
        >
          {t('persons.detail.edit')}
        </Button>
      )}
      {(line.newRow || (onRemoveRow && (!canRemoveRow || canRemoveRow(line.values, line.index)))) && (
        <Button
          type="button"
          size="sm"
          variant="ghost"
          disabled={off}
          aria-label={t('records.ledger.deleteRow')}
          onClick={() => (line.newRow ? onDropNewRow() : onRemoveRow?.(line.index, line.values.id ?? line.key))}
        >
          ×
        </Button>
      )}
    </TableCell>
  );
}
