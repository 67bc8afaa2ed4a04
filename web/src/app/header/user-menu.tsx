import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';
import { RefreshCw } from 'lucide-react';
import { useAuth } from '../../core/account/auth-provider';
import { SESSION_DURATION_CHOICES, type SessionDurationDays } from '../../core/account/session-policy';
import { flushAllPendingSaves } from '../../core/pending-saves/pending-saves';
import { ConfirmDialog } from '../../design/confirm-dialog';
import {
  DropdownMenu,
  DropdownMenuCheckboxItem,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuRadioGroup,
  DropdownMenuRadioItem,
  DropdownMenuSeparator,
  DropdownMenuSub,
  DropdownMenuSubContent,
  DropdownMenuSubTrigger,
  DropdownMenuTrigger,
} from '../../design/dropdown-menu';
import { resolveTheme, SKINS, useTheme, type Skin } from '../../design/theme-provider';
import { mergeClassNames } from '../../design/merge-class-names';
import { checkForUpdates, requestInstallUpdate, useUpdateState } from '../../update/update-flow';
import { isChineseLanguage, setLanguage, type Language } from '../../i18n/i18n';

const LANGUAGES: { code: Language; label: string; lang: string }[] = [
  { code: 'en', label: 'EN', lang: 'en' },
  { code: 'zh', label: '中文', lang: 'zh-CN' },
];

const languageLabel = (code: Language) => LANGUAGES.find((l) => l.code === code)!.label;

/** Choosing a preference leaves the menu open. */
const keepOpen = (event: Event) => event.preventDefault();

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

/** `menuContainer`: where the panel is drawn (the header, so that it stands in its landmark). */
export function UserMenu({ menuContainer }: { menuContainer?: HTMLElement | null }) {
  const { t, i18n } = useTranslation();
  const { user, sessionDurationDays, setSessionDuration, logout } = useAuth();
  const { theme, setTheme, skin, setSkin } = useTheme();
  const language: Language = isChineseLanguage(i18n.language) ? 'zh' : 'en';
  const update = useUpdateState();
  const [open, setOpen] = useState(false);
  const [confirmSignOut, setConfirmSignOut] = useState(false);
  const email = user?.email ?? '';
  const name = userDisplayName(email);
  const initials = userInitials(name);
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
          // The name says what the button shows too, so that it can be found by its initials.
          aria-label={`${t('userMenu.open')}, ${initials}`}
          className="flex size-8 items-center justify-center rounded-full bg-accent-500 text-xs font-semibold text-accent-foreground focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-ink"
        >
          {initials}
        </DropdownMenuTrigger>
        <DropdownMenuContent align="end" sideOffset={6} className="w-64" container={menuContainer}>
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
          {/* The preferences keep the menu open, so that a choice can be seen and changed again. */}
          <DropdownMenuCheckboxItem checked={dark} onCheckedChange={(on) => setTheme(on ? 'dark' : 'light')} onSelect={keepOpen}>
            {t('userMenu.darkMode')}
          </DropdownMenuCheckboxItem>
          <DropdownMenuSub>
            <DropdownMenuSubTrigger hint={languageLabel(language)}>{t('userMenu.language')}</DropdownMenuSubTrigger>
            <DropdownMenuSubContent>
              <DropdownMenuRadioGroup
                aria-label={t('userMenu.language')}
                value={language}
                onValueChange={(code) => void setLanguage(code as Language)}
              >
                {LANGUAGES.map(({ code, label, lang }) => (
                  <DropdownMenuRadioItem key={code} value={code} lang={lang} onSelect={keepOpen}>
                    {label}
                  </DropdownMenuRadioItem>
                ))}
              </DropdownMenuRadioGroup>
            </DropdownMenuSubContent>
          </DropdownMenuSub>
          <DropdownMenuSub>
            <DropdownMenuSubTrigger hint={t(`ui.skins.${skin}`)}>{t('userMenu.skin')}</DropdownMenuSubTrigger>
            <DropdownMenuSubContent>
              <DropdownMenuRadioGroup aria-label={t('ui.skinSwitcher')} value={skin} onValueChange={(value) => setSkin(value as Skin)}>
                {SKINS.map((s) => (
                  <DropdownMenuRadioItem key={s} value={s} onSelect={keepOpen}>
                    {t(`ui.skins.${s}`)}
                  </DropdownMenuRadioItem>
                ))}
              </DropdownMenuRadioGroup>
            </DropdownMenuSubContent>
          </DropdownMenuSub>
          <DropdownMenuSub>
            <DropdownMenuSubTrigger hint={t(`sessionDuration.d${sessionDurationDays}`)}>
              {t('userMenu.staySignedIn')}
            </DropdownMenuSubTrigger>
            <DropdownMenuSubContent>
              <DropdownMenuRadioGroup
                aria-label={t('userMenu.staySignedIn')}
                value={String(sessionDurationDays)}
                onValueChange={(value) => setSessionDuration(Number(value) as SessionDurationDays)}
              >
                {SESSION_DURATION_CHOICES.map((days) => (
                  <DropdownMenuRadioItem key={days} value={String(days)} onSelect={keepOpen}>
                    {t(`sessionDuration.d${days}`)}
                  </DropdownMenuRadioItem>
                ))}
              </DropdownMenuRadioGroup>
            </DropdownMenuSubContent>
          </DropdownMenuSub>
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
