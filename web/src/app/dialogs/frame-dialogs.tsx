// The dialogs and notices that can stand over any signed-in page.
import { useMutationState, useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { useAuth } from '../../core/account/auth-provider';
import { authErrorText, loginErrorText } from '../../core/account/login-errors';
import { useClientUpgradeNotice } from '../../core/services/client-upgrade';
import { Button } from '../../design/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../../design/dialog';
import { Input } from '../../design/input';
import { Label } from '../../design/label';
import { checkForUpdates, requestInstallUpdate, useUpdateState } from '../../update/update-flow';

const keepOpen = (event: Event) => event.preventDefault();

export function ClientUpgradeDialog() {
  const { t } = useTranslation();
  const notice = useClientUpgradeNotice();
  const { status, readyVersion } = useUpdateState();
  if (!notice) return null;
  const ready = status === 'ready' && readyVersion;
  return (
    <Dialog open onOpenChange={() => undefined}>
      <DialogContent showCloseButton={false} onEscapeKeyDown={keepOpen} onPointerDownOutside={keepOpen} onInteractOutside={keepOpen}>
        <DialogHeader>
          <DialogTitle>{t('applications.clientUpgrade.title')}</DialogTitle>
          <DialogDescription>{t('applications.clientUpgrade.body')}</DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button
            loading={status === 'checking' || status === 'installing'}
            onClick={() => void (ready ? requestInstallUpdate({ force: true }) : checkForUpdates())}
          >
            {ready
              ? t('desktop.restartToUpdate', { version: readyVersion })
              : status === 'checking'
                ? t('desktop.checkingUpdates')
                : t('desktop.checkForUpdates')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function OfflineSavesBanner() {
  const { t } = useTranslation();
  const paused = useMutationState({ filters: { status: 'pending', predicate: (m) => m.state.isPaused } }).length;
  if (paused === 0) return null;
  return (
    <div
      role="status"
      aria-live="polite"
      data-testid="offline-saves"
      className="pointer-events-none fixed bottom-4 left-1/2 z-[100] max-w-[90vw] -translate-x-1/2 rounded-md bg-foreground-primary px-4 py-2 text-sm text-background-page shadow-lg"
    >
      {t('offlineSaves', { count: paused })}
    </div>
  );
}

export function SignInAgainDialog({ email }: { email: string }) {
  const { t } = useTranslation();
  const { login, logout, authError } = useAuth();
  const queryClient = useQueryClient();
  const [password, setPassword] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [submitting, setSubmitting] = useState(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setSubmitting(true);
    setError(null);
    try {
      await login(email, password);
      await queryClient.invalidateQueries();
    } catch (failure) {
      setError(loginErrorText(t, failure));
    } finally {
      setSubmitting(false);
    }
  };

  const shown = error ?? authErrorText(t, authError);
  return (
    <Dialog open onOpenChange={() => undefined}>
      <DialogContent showCloseButton={false} onEscapeKeyDown={keepOpen} onPointerDownOutside={keepOpen} onInteractOutside={keepOpen}>
        <DialogHeader>
          <DialogTitle>{t('login.againTitle')}</DialogTitle>
          <DialogDescription>{t('login.againBody')}</DialogDescription>
        </DialogHeader>
        <form className="space-y-3" onSubmit={(e) => void submit(e)}>
          <div className="space-y-1.5">
            <Label htmlFor="sign-in-again-email">{t('login.email')}</Label>
            <Input id="sign-in-again-email" type="email" value={email} readOnly />
          </div>
          <div className="space-y-1.5">
            <Label htmlFor="sign-in-again-password">{t('login.password')}</Label>
            <Input
              id="sign-in-again-password"
              type="password"
              required
              autoFocus
              autoComplete="current-password"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          </div>
          {shown && (
            <p role="alert" className="text-sm text-error-text">
              {shown}
            </p>
          )}
          <DialogFooter>
            <Button variant="outline" onClick={() => void logout()}>
              {t('userMenu.logout')}
            </Button>
            <Button type="submit" loading={submitting} disabled={submitting || !email}>
              {submitting ? t('login.submitting') : t('login.submit')}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
