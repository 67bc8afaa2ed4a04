import { useCallback, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { ConfirmDialog } from './confirm-dialog';

/**
 * Guards an editor's dialog against losing unsaved input: closing a clean editor calls close at
 * once; closing a dirty one asks first, and only Discard closes it. Render `question` beside the
 * editor's dialog and pass `onOpenChange` to it.
 */
export function useDiscardGuard(
  dirty: boolean,
  close: () => void,
): {
  onOpenChange: (open: boolean) => void;
  question: ReactNode;
} {
  const { t } = useTranslation();
  const [asking, setAsking] = useState(false);

  const onOpenChange = useCallback(
    (open: boolean) => {
      if (open) return;
      if (dirty) setAsking(true);
      else close();
    },
    [dirty, close],
  );

  const question = (
    <ConfirmDialog
      open={asking}
      onOpenChange={setAsking}
      title={t('form.discardTitle')}
      description={t('form.discardBody')}
      confirmText={t('form.discard')}
      cancelText={t('form.keepEditing')}
      variant="destructive"
      onConfirm={close}
    />
  );

  return { onOpenChange, question };
}
