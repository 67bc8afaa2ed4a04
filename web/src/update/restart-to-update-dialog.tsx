// The restart confirmation before an update installs: what would be lost, and the choice.
import { useRef } from 'react';
import { useTranslation } from 'react-i18next';
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from '../design/alert-dialog';
import type { UpdateBlocker } from './update-store';

export interface RestartToUpdateDialogProps {
  blockers: UpdateBlocker[] | null;
  version: string | null;
  installing: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}

export function RestartToUpdateDialog({ blockers, version, installing, onCancel, onConfirm }: RestartToUpdateDialogProps) {
  const { t: tr } = useTranslation();
  const confirmed = useRef(false);
  const open = !!blockers && blockers.length > 0;
  if (!open) confirmed.current = false;
  return (
    <AlertDialog
      open={open}
      onOpenChange={(next) => {
        if (!next && !installing && !confirmed.current) onCancel();
      }}
    >
      <AlertDialogContent>
        <AlertDialogHeader>
          <AlertDialogTitle>{tr('desktop.restartConfirmTitle')}</AlertDialogTitle>
          <AlertDialogDescription>{tr('desktop.restartConfirmIntro', { version: version ?? '' })}</AlertDialogDescription>
        </AlertDialogHeader>
        <ul className="list-disc space-y-1 pl-5 text-sm">
          {blockers?.includes('unsaved') && <li>{tr('desktop.restartConfirmUnsaved')}</li>}
          {blockers?.includes('portal_fill') && <li>{tr('desktop.restartConfirmPortal')}</li>}
        </ul>
        <AlertDialogFooter>
          <AlertDialogCancel disabled={installing} onClick={onCancel}>
            {tr('desktop.restartConfirmStay')}
          </AlertDialogCancel>
          <AlertDialogAction
            disabled={installing}
            onClick={(event) => {
              event.preventDefault();
              confirmed.current = true;
              onConfirm();
            }}
          >
            {installing ? tr('desktop.updating') : tr('desktop.restartConfirmProceed')}
          </AlertDialogAction>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}
