// The confirmation that deletes a case.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { useDeleteApplication } from '../api/case-operations';
import { describeError, errorSummary, failureFromError } from '../../core/failures/failure';
import { FailureAlert } from '../../core/reporting/failure-notice';
import {
  AlertDialog,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from '../../design/alert-dialog';
import { Button } from '../../design/button';

interface DeleteApplicationDialogProps {
  application: { id: string; name: string } | null;
  onClose: () => void;
  onDeleted?: (id: string) => void;
}

export function DeleteApplicationDialog({ application, onClose, onDeleted }: DeleteApplicationDialogProps) {
  const { t } = useTranslation();
  const remove = useDeleteApplication();
  const [error, setError] = useState<unknown>(null);
  const busy = remove.isPending;

  const close = () => {
    if (busy) return;
    setError(null);
    onClose();
  };

  const confirm = async () => {
    if (!application || busy) return;
    setError(null);
    try {
      await remove.mutateAsync(application.id);
    } catch (failure) {
      setError(failure);
      return;
    }
    toast.success(t('applications.delete.deleted'));
    onClose();
    onDeleted?.(application.id);
  };

  return (
    <AlertDialog open={application !== null} onOpenChange={(open) => !open && close()}>
      <AlertDialogContent onEscapeKeyDown={(e) => busy && e.preventDefault()}>
        <AlertDialogHeader>
          <AlertDialogTitle>{t('applications.delete.title', { name: application?.name ?? '' })}</AlertDialogTitle>
          <AlertDialogDescription>{t('applications.delete.body')}</AlertDialogDescription>
        </AlertDialogHeader>
        {error !== null && (
          <FailureAlert about={error} failure={failureFromError(error, 'delete')}>
            {describeError(t, error)} ({errorSummary(error)})
          </FailureAlert>
        )}
        <AlertDialogFooter>
          <AlertDialogCancel disabled={busy}>{t('common.cancel')}</AlertDialogCancel>
          <Button variant="destructive" loading={busy} onClick={() => void confirm()}>
            {busy ? t('common.deleting') : t('common.delete')}
          </Button>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}
