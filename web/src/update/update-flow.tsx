// The application's update store, wired to the shell, the pending saves and the toasts; and the
// restart confirmation.
import { toast } from 'sonner';
import { useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { isDesktop } from '../app-config';
import { i18nInstance } from '../i18n/i18n';
import { accountdClient } from '../core/account/accountd-client';
import { addSignOutCleanup } from '../core/account/auth-provider';
import {
  checkForUpdateBridge,
  hasActivePortalFillsBridge,
  installUpdateBridge,
  onUpdateReadyBridge,
  updatesEnabledBridge,
} from '../core/native/native-loader';
import { flushAllPendingSaves } from '../core/pending-saves/pending-saves';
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
import { clearUpdateResume, currentRoute, mainScrollTop, saveUpdateResume } from './update-resume';
import { createUpdateStore, useUpdateStoreState, type UpdateBlocker, type UpdateState } from './update-store';

const t = (key: string, options?: Record<string, unknown>) => String(i18nInstance.t(key, options));

export const updateStore = createUpdateStore({
  desktop: isDesktop,
  updatesEnabled: updatesEnabledBridge,
  onUpdateReady: onUpdateReadyBridge,
  checkForUpdate: checkForUpdateBridge,
  installUpdate: installUpdateBridge,
  hasActivePortalFills: hasActivePortalFillsBridge,
  flushAllPendingSaves,
  currentUserId: () => accountdClient.getSession()?.user.id ?? null,
  currentRoute,
  mainScrollTop,
  saveUpdateResume: (record) => saveUpdateResume(record),
  clearUpdateResume,
  notify: {
    ready: (version) =>
      toast(t('desktop.updateReadyVersion', { version }), {
        id: 'desktop-update',
        duration: Infinity,
        action: { label: t('desktop.restart'), onClick: () => void updateStore.requestInstallUpdate() },
      }),
    upToDate: () => toast.success(t('desktop.upToDate')),
    checkFailed: () => toast.error(t('desktop.checkFailed')),
    installFailed: () => toast.error(t('desktop.updateFailed')),
  },
});

addSignOutCleanup(clearUpdateResume);

export const watchUpdates = updateStore.watchUpdates;
export const checkForUpdates = () => updateStore.checkForUpdates();
export const requestInstallUpdate = (options?: { force?: boolean }) => updateStore.requestInstallUpdate(options);
export const dismissConfirm = () => updateStore.dismissConfirm();
export const useUpdateState = (): UpdateState => useUpdateStoreState(updateStore);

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
