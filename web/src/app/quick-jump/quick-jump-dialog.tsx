import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { Dialog, DialogContent, DialogDescription, DialogTitle } from '../../design/dialog';
import { QuickJumpPanel } from './quick-jump-panel';
import { isQuickJumpShortcut } from './quick-jump.utils';

const DIALOG_SELECTOR = '[role="dialog"], [role="alertdialog"]';

export interface QuickJumpDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
}

/**
 * While mounted, Ctrl+K (Cmd+K on a Mac) toggles the quick jump anywhere in the window, except
 * that it does not open over another dialog; there the key keeps its own meaning.
 */
export function useQuickJumpShortcut(open: boolean, onOpenChange: (open: boolean) => void) {
  const latest = useRef({ open, onOpenChange });
  latest.current = { open, onOpenChange };
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (!isQuickJumpShortcut(event)) return;
      const { open: isOpen, onOpenChange: change } = latest.current;
      if (!isOpen && document.querySelector(DIALOG_SELECTOR)) return;
      event.preventDefault();
      change(!isOpen);
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);
}

/** The quick jump: a search dialog that opens a case, a person or an employer. */
export function QuickJumpDialog({ open, onOpenChange }: QuickJumpDialogProps) {
  const { t } = useTranslation();
  useQuickJumpShortcut(open, onOpenChange);
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent showCloseButton={false} className="top-[14vh] max-w-[560px] translate-y-0 gap-0 overflow-hidden p-0">
        <DialogTitle className="sr-only">{t('quickJump.title')}</DialogTitle>
        <DialogDescription className="sr-only">{t('quickJump.hint')}</DialogDescription>
        <QuickJumpPanel onDone={() => onOpenChange(false)} />
      </DialogContent>
    </Dialog>
  );
}
