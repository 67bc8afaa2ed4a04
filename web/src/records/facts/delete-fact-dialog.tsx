// The confirmation before a fact row is deleted, with what the row holds.
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import type { useFactMutations } from '../../core/data/records';
import { showFailureToast } from '../../core/reporting/failure-notice';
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

export interface FactDeleteQuestionProps {
  row: FactRowData;
  descriptor: FactTypeDescriptor;
  /** The holder's remove mutation (`useFactMutations(holder).remove`). */
  remove: ReturnType<typeof useFactMutations>['remove'];
  onOpenChange: (open: boolean) => void;
  /** After the row is gone and the user was told. */
  onDeleted?: () => void;
}

/** The delete question for one stored fact: deletes it, says so, and reports a refusal (the question stays open). */
export function FactDeleteQuestion({ row, descriptor, remove, onOpenChange, onDeleted }: FactDeleteQuestionProps) {
  const { t } = useTranslation();
  return (
    <DeleteFactDialog
      open
      onOpenChange={onOpenChange}
      descriptor={descriptor}
      row={row}
      onConfirm={async () => {
        try {
          await remove.mutateAsync({ factType: row.fact_type, factId: row.fact_id, revision: row.revision, row });
        } catch (error) {
          showFailureToast(t, error, 'delete');
          throw error;
        }
        toast.success(t('persons.detail.deletedToast'));
        onDeleted?.();
      }}
    />
  );
}
