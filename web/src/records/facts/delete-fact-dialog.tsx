// The confirmation before a fact row is deleted, with what the row holds.
import { useTranslation } from 'react-i18next';
import { ConfirmDialog } from '../../design/confirm-dialog';
import { localizedLabel } from '../../i18n/i18n';
import type { FactRowData, FactTypeDescriptor } from '../form-engine/types';
import { FactRowSummary } from './fact-row-summary';

export interface DeleteFactDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  descriptor: FactTypeDescriptor;
  row: FactRowData;
  /** Removes the row; a rejection keeps the dialog open. */
  onConfirm: () => Promise<unknown>;
}

export function DeleteFactDialog({ open, onOpenChange, descriptor, row, onConfirm }: DeleteFactDialogProps) {
  const { t, i18n } = useTranslation();
  const type = localizedLabel(descriptor.display_name, i18n.language) || descriptor.fact_type;
  return (
    <ConfirmDialog
      open={open}
      onOpenChange={onOpenChange}
      title={t('persons.detail.deleteTitle', { type })}
      description={t('persons.detail.deleteBody')}
      confirmText={t('common.delete')}
      variant="destructive"
      onConfirm={onConfirm}
    >
      <FactRowSummary row={row} descriptor={descriptor} />
    </ConfirmDialog>
  );
}
