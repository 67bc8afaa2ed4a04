// The confirmation of "Mark remaining as No": the questions it answers No, then one save.
import { useTranslation } from 'react-i18next';
import { ConfirmDialog } from '../../design/confirm-dialog';
import type { EditorField } from './editor-field';
import type { InputsSync } from './inputs-sync';

/** Asks before answering these questions No; on yes, answers them, closes and saves. */
export function ConfirmNoDialog({
  fields,
  sync,
  label,
  onClose,
}: {
  fields: readonly EditorField[];
  sync: InputsSync;
  label: (f: EditorField) => string;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  return (
    <ConfirmDialog
      open
      onOpenChange={(open) => !open && onClose()}
      title={t('applications.batch.confirmTitle')}
      description={t('applications.batch.confirmNo', { count: fields.length })}
      items={fields.map((f) => label(f))}
      confirmText={t('applications.batch.confirmNoAction', { count: fields.length })}
      onConfirm={async () => {
        for (const f of fields) sync.change(f.ref, { value: 'no', none: false });
        onClose();
        await sync.flush();
      }}
    />
  );
}
