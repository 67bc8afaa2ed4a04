import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';
import { RefreshCw } from 'lucide-react';
import { useAuth } from '../../core/account/auth-provider';
import { SessionDurationSelect } from '../../core/account/session-duration-select';
import { flushAllPendingSaves } from '../../core/pending-saves/pending-saves';
import { ConfirmDialog } from '../../design/confirm-dialog';
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from '../../design/dropdown-menu';
import { Switch } from '../../design/switch';
import { resolveTheme, useTheme } from '../../design/theme-provider';
import { mergeClassNames } from '../../design/merge-class-names';
import { checkForUpdates, requestInstallUpdate, useUpdateState } from '../../update/update-flow';
import { LanguageSwitch } from './language-switch';
import { SkinPicker } from './skin-picker';

/** The part of the e-mail before its first "@", or "User". */
export function userDisplayName(email: string | null | undefined): string {
  const name = (email ?? '').split('@')[0] ?? '';
  return name || 'User';
}

export function userInitials(name: string): string {
  const parts = name.split(/[._\-\s]+/).filter(Boolean);
  const initials = parts.length >= 2 ? parts[0]!.charAt(0) + parts[1]!.charAt(0) : name.slice(0, 2);
  return initials.toUpperCase() || 'U';
}

export function UserMenu() {
  const { t } = useTranslation();
  const { user, sessionDurationDays, setSessionDuration, logout } = useAuth();
  const { theme, setTheme } = useTheme();
  const update = useUpdateState();
  const [open, setOpen] = useState(false);
  const [confirmSignOut, setConfirmSignOut] = useState(false);
  const email = user?.email ?? '';
  const name = userDisplayName(email);
  const dark = resolveTheme(theme) === 'dark';
  const busy = update.status === 'checking' || update.status === 'installing';
  const updateLabel =
    update.status === 'installing'
      ? t('desktop.updating')
      : update.readyVersion
        ? t('desktop.restartToUpdate', { version: update.readyVersion })
        : update.status === 'checking'
          ? t('desktop.checkingUpdates')
          : t('desktop.checkForUpdates');

  // Edits still in flight are saved first; the representative is asked only when that fails.
  const signOut = async () => {
    if (await flushAllPendingSaves().catch(() => false)) await logout();
    else setConfirmSignOut(true);
  };

  return (
    <>
      <DropdownMenu open={open} onOpenChange={setOpen}>
        <DropdownMenuTrigger
          aria-label={t('userMenu.open')}
          className="flex size-8 items-center justify-center rounded-full bg-accent-500 text-xs font-semibold text-accent-foreground focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-ink"
        >
          {userInitials(name)}
        </DropdownMenuTrigger>
        <DropdownMenuContent align="end" sideOffset={6} className="w-64">
          <div className="px-2 py-1.5 text-sm" title={email}>
            <div className="truncate font-semibold">{name}</div>
            <div className="truncate text-xs text-foreground-secondary">
              {t('userMenu.account')} {email}
            </div>
          </div>
          <DropdownMenuSeparator />
          <DropdownMenuItem asChild>
            <Link to="/settings/representatives">{t('nav.representatives')}</Link>
          </DropdownMenuItem>
          <DropdownMenuItem asChild>
            <Link to="/settings/import-nestuno">{t('nestunoImport.title')}</Link>
          </DropdownMenuItem>
          <DropdownMenuSeparator />
          <div className="flex items-center justify-between px-2 py-1.5 text-sm">
            <label htmlFor="user-menu-dark-mode">{t('userMenu.darkMode')}</label>
            <Switch id="user-menu-dark-mode" checked={dark} onCheckedChange={(on) => setTheme(on ? 'dark' : 'light')} />
          </div>
          <div className="flex items-center justify-between px-2 py-1.5 text-sm">
            <span>{t('userMenu.language')}</span>
            <LanguageSwitch />
          </div>
          <div className="flex items-center justify-between gap-2 px-2 py-1.5 text-sm">
            <span>{t('userMenu.skin')}</span>
            <SkinPicker />
          </div>
          <div className="flex items-center justify-between px-2 py-1.5 text-sm">
            <label htmlFor="user-menu-session-duration">{t('userMenu.staySignedIn')}</label>
            <SessionDurationSelect id="user-menu-session-duration" value={sessionDurationDays} onChange={setSessionDuration} />
          </div>
          <DropdownMenuSeparator />
          {(update.enabled || update.readyVersion) && (
            <>
              <DropdownMenuItem
                disabled={busy}
                onSelect={() => {
                  setOpen(false);
                  if (update.readyVersion) void requestInstallUpdate();
                  else void checkForUpdates();
                }}
              >
                <RefreshCw aria-hidden="true" className={mergeClassNames('size-4', update.status === 'checking' && 'motion-spin')} />
                {updateLabel}
              </DropdownMenuItem>
              <DropdownMenuSeparator />
            </>
          )}
          <DropdownMenuItem className="text-error-text" onSelect={() => void signOut()}>
            {t('userMenu.logout')}
          </DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
      <ConfirmDialog
        open={confirmSignOut}
        onOpenChange={setConfirmSignOut}
        title={t('applications.saveStatus.leaveTitle')}
        description={t('applications.saveStatus.leaveBody')}
        confirmText={t('applications.saveStatus.leaveAnyway')}
        cancelText={t('applications.saveStatus.stay')}
        variant="destructive"
        onConfirm={() => logout()}
      />
    </>
  );
}
