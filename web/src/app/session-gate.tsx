// The element around every signed-in page: waits for the session restore, sends a signed-out
// representative to the sign-in page and back, keeps the page under a sign-in-again dialog when
// the session is lost, and puts the representative back where they were after an update.
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { Link, Navigate, Outlet, useLocation, useNavigate } from 'react-router';
import { toast } from 'sonner';
import { useAuth } from '../core/account/auth-provider';
import { PageLoading } from '../core/reporting/crash';
import { RestartToUpdateDialog } from '../update/restart-to-update-dialog';
import { dismissConfirm, requestInstallUpdate, useUpdateState } from '../update/update-flow';
import { rememberRoute, restoreMainScroll, takeUpdateResume } from '../update/update-resume';
import { AppLayout } from './app-layout';
import { ClientUpgradeDialog, OfflineSavesBanner, SignInAgainDialog } from './dialogs/frame-dialogs';
import { CloseGuard } from './guards/guards';

export const SIGN_IN_OFFER_AFTER_FAILURES = 3;

export function SessionGate() {
  const { t } = useTranslation();
  const { user, isLoading, restoreFailures, isAuthenticated, lostUser } = useAuth();
  const update = useUpdateState();
  const location = useLocation();
  const navigate = useNavigate();
  const route = location.pathname + location.search;
  const resumedFor = useRef<string | null>(null);

  useEffect(() => {
    rememberRoute(route);
  }, [route]);

  // Only once the restore is over: the session can appear while the gate still shows its loading
  // screen, and the start page's redirect to the case list, rendered right after, would then win
  // over the resumed route.
  useEffect(() => {
    if (isLoading || !isAuthenticated || !user || resumedFor.current === user.id) return;
    resumedFor.current = user.id;
    const record = takeUpdateResume(user.id);
    if (!record) return;
    if (record.route !== route) navigate(record.route, { replace: true });
    restoreMainScroll(record.scrollTop);
    if (record.targetVersion) toast.success(t('desktop.updatedToast', { version: record.targetVersion }));
  }, [isLoading, isAuthenticated, user, route, navigate, t]);

  if (isLoading) {
    return (
      <div className="flex min-h-screen flex-col items-center justify-center bg-background-page">
        <PageLoading label={t(restoreFailures > 0 ? 'messages.loading.sessionRetry' : 'messages.loading.session')} />
        {restoreFailures >= SIGN_IN_OFFER_AFTER_FAILURES && (
          <Link to="/login" state={{ from: route }} className="text-sm text-accent-ink underline-offset-4 hover:underline">
            {t('messages.loading.signInAgain')}
          </Link>
        )}
      </div>
    );
  }
  if (!isAuthenticated && !lostUser) return <Navigate to="/login" replace state={{ from: route }} />;

  return (
    <AppLayout>
      <Outlet />
      <OfflineSavesBanner />
      <CloseGuard />
      <ClientUpgradeDialog />
      {!isAuthenticated && lostUser && <SignInAgainDialog email={lostUser.email ?? ''} />}
      {update.confirmBlockers !== null && (
        <RestartToUpdateDialog
          blockers={update.confirmBlockers}
          version={update.readyVersion}
          installing={update.status === 'installing'}
          onCancel={dismissConfirm}
          onConfirm={() => void requestInstallUpdate({ force: true })}
        />
      )}
    </AppLayout>
  );
}
