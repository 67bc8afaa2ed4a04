// The application's update store, wired to the shell, the pending saves and the toasts.
import { toast } from 'sonner';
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
import { clearUpdateResume, currentRoute, mainScrollTop, saveUpdateResume } from './update-resume';
import { createUpdateStore, useUpdateStoreState, type UpdateState } from './update-store';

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
