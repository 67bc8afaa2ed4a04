// The two guards that keep unsaved edits from being lost: leaving the page, closing the window.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useBlocker } from 'react-router';
import { destroyWindowBridge, onWindowCloseRequestedBridge } from '../../core/native/native-loader';
import { flushAllPendingSaves, getPendingSaveState, usePendingSaves, type PendingSaveState } from '../../core/pending-saves/pending-saves';
import { ConfirmDialog } from '../../design/confirm-dialog';

export const isDirty = (s: PendingSaveState) => s.hasUnsaved || s.isSaving || s.hasError;

function UnsavedDialog({ open, onStay, onLeave }: { open: boolean; onStay: () => void; onLeave: () => void }) {
  const { t } = useTranslation();
  return (
    <ConfirmDialog
      open={open}
      onOpenChange={(next) => !next && onStay()}
      title={t('applications.saveStatus.leaveTitle')}
      description={t('applications.saveStatus.leaveBody')}
      confirmText={t('applications.saveStatus.leaveAnyway')}
      cancelText={t('applications.saveStatus.stay')}
      variant="destructive"
      onConfirm={onLeave}
    />
  );
}

export function LeaveGuard() {
  const dirty = isDirty(usePendingSaves());
  const blocker = useBlocker(({ currentLocation, nextLocation }) => dirty && currentLocation.pathname !== nextLocation.pathname);
  const [flushFailed, setFlushFailed] = useState(false);
  useEffect(() => {
    if (blocker.state !== 'blocked') return;
    let current = true;
    flushAllPendingSaves()
      .catch(() => false)
      .then((ok) => {
        if (!current) return;
        if (ok) blocker.proceed();
        else setFlushFailed(true);
      });
    return () => {
      current = false;
    };
  }, [blocker]);
  const open = blocker.state === 'blocked' && flushFailed;
  return (
    <UnsavedDialog
      open={open}
      onStay={() => {
        setFlushFailed(false);
        if (blocker.state === 'blocked') blocker.reset();
      }}
      onLeave={() => {
        setFlushFailed(false);
        if (blocker.state === 'blocked') blocker.proceed();
      }}
    />
  );
}

export function CloseGuard() {
  const dirty = isDirty(usePendingSaves());
  const [open, setOpen] = useState(false);
  const mounted = useRef(true);

  useEffect(() => {
    if (!dirty) return;
    const onBeforeUnload = (event: BeforeUnloadEvent) => {
      if (isDirty(getPendingSaveState())) event.preventDefault();
    };
    window.addEventListener('beforeunload', onBeforeUnload);
    return () => window.removeEventListener('beforeunload', onBeforeUnload);
  }, [dirty]);

  useEffect(() => {
    mounted.current = true;
    let unlisten: (() => void) | null = null;
    let torn = false;
    onWindowCloseRequestedBridge(async (event) => {
      if (!isDirty(getPendingSaveState())) return;
      event.preventDefault();
      const ok = await flushAllPendingSaves().catch(() => false);
      if (ok) await destroyWindowBridge();
      else if (mounted.current) setOpen(true);
    }).then(
      (stop) => {
        if (torn) stop();
        else unlisten = stop;
      },
      () => undefined,
    );
    return () => {
      torn = true;
      mounted.current = false;
      unlisten?.();
    };
  }, []);

  return (
    <>
      <UnsavedDialog open={open} onStay={() => setOpen(false)} onLeave={() => void destroyWindowBridge()} />
      <LeaveGuard />
    </>
  );
}
