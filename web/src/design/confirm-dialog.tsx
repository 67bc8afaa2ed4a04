import { useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, type ButtonVariant } from './button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from './dialog';

interface ConfirmDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  /** Shown as a bulleted list that scrolls beyond half the window's height. */
  items?: ReactNode[];
  children?: ReactNode;
  confirmText?: ReactNode;
  cancelText?: ReactNode;
  /** May return a promise: the dialog stays busy until it settles and closes only when it succeeds. */
  onConfirm: () => unknown;
  variant?: ButtonVariant;
  loading?: boolean;
}

/**
 * A question with a confirm and a cancel button. While busy (loading, or a confirmation under way)
 * it ignores every request to close and disables both buttons. A failing onConfirm leaves the
 * dialog open; reporting the failure is the caller's business.
 */
export function ConfirmDialog({
  open,
  onOpenChange,
  title,
  description,
  items,
  children,
  confirmText,
  cancelText,
  onConfirm,
  variant = 'primary',
  loading = false,
}: ConfirmDialogProps) {
  const { t } = useTranslation();
  const [confirming, setConfirming] = useState(false);
  const running = useRef(false);
  const busy = loading || confirming;

  const handleOpenChange = (next: boolean) => {
    if (!next && (busy || running.current)) return;
    onOpenChange(next);
  };

  const confirm = async () => {
    if (busy || running.current) return;
    running.current = true;
    setConfirming(true);
    let succeeded = false;
    try {
      await onConfirm();
      succeeded = true;
    } catch {
      // the caller reports the failure; the question stays open for another try
    } finally {
      running.current = false;
      setConfirming(false);
    }
    if (succeeded) onOpenChange(false);
  };

  return (
    <Dialog open={open} onOpenChange={handleOpenChange}>
      <DialogContent motionClassName="motion-confirm" {...(description ? {} : { 'aria-describedby': undefined })}>
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          {description && <DialogDescription>{description}</DialogDescription>}
        </DialogHeader>
        {items && items.length > 0 && (
          <ul className="max-h-[50vh] list-disc overflow-y-auto pl-5 text-sm text-foreground-secondary">
            {items.map((item, index) => (
              <li key={index}>{item}</li>
            ))}
          </ul>
        )}
        {children}
        <DialogFooter>
          <Button variant="secondary" disabled={busy} onClick={() => handleOpenChange(false)}>
            {cancelText ?? t('common.cancel')}
          </Button>
          <Button variant={variant} disabled={busy} loading={busy} onClick={() => void confirm()}>
            {confirmText ?? t('common.confirm')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
