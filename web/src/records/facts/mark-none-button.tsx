// Records that there is none of a kind of fact.
import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { showFailureToast } from '../../core/reporting/failure-notice';
import { Button } from '../../design/button';
import { useRecordLock } from '../../design/record-lock';

export interface MarkNoneButtonProps {
  label: ReactNode;
  /** Records the declaration. */
  onDeclare: () => Promise<unknown>;
  onDone?: () => void;
  disabled?: boolean;
}

export function MarkNoneButton({ label, onDeclare, onDone, disabled = false }: MarkNoneButtonProps) {
  const { t } = useTranslation();
  const { locked } = useRecordLock();
  const [busy, setBusy] = useState(false);
  const run = async () => {
    setBusy(true);
    try {
      await onDeclare();
      onDone?.();
    } catch (error) {
      showFailureToast(t, error, 'save');
    } finally {
      setBusy(false);
    }
  };
  return (
    <Button type="button" size="sm" variant="secondary" loading={busy} disabled={disabled || locked} onClick={() => void run()}>
      {label}
    </Button>
  );
}
