// The sign-in page (route "/login", outside the session gate).
import { useEffect, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Navigate, useLocation, useNavigate } from 'react-router';
import { Moon, Sun } from 'lucide-react';
import type { TFunction } from 'i18next';
import { LanguageSwitch } from '../../app/header/language-switch';
import { SkinPicker } from '../../app/header/skin-picker';
import { BrandMark } from '../../design/brand-mark';
import { Button } from '../../design/button';
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '../../design/card';
import { Input } from '../../design/input';
import { Label } from '../../design/label';
import { useTheme } from '../../design/theme-provider';
import { AccountdError } from './accountd-client';
import { useAuth } from './auth-provider';
import { SESSION_DURATION_CHOICES, type SessionDurationDays } from './session-policy';

function authErrorText(t: TFunction, error: unknown): string | null {
  if (error instanceof AccountdError) {
    if (error.code === 'device_swap_cooldown') return error.message || t('login.deviceSwapCooldown');
    if (error.code === 'client_upgrade_required') return error.message || t('login.clientUpgradeRequired');
  }
  return null;
}

/** The sign-in failure as the page words it. */
export function loginErrorText(t: TFunction, error: unknown): string {
  const special = authErrorText(t, error);
  if (special) return special;
  if (error instanceof AccountdError && (error.status === 400 || error.status === 401)) return t('login.invalidCredentials');
  return t('login.failed');
}

export function SessionDurationSelect({
  id,
  value,
  onChange,
}: {
  id: string;
  value: SessionDurationDays;
  onChange: (days: SessionDurationDays) => void;
}) {
  const { t } = useTranslation();
  return (
    <select
      id={id}
      value={value}
      onChange={(e) => onChange(Number(e.target.value) as SessionDurationDays)}
      className="rounded-md border border-border bg-background-elevated px-2 py-1.5 text-sm text-foreground-primary"
    >
      {SESSION_DURATION_CHOICES.map((d) => (
        <option key={d} value={d}>
          {t(`sessionDuration.d${d}`)}
        </option>
      ))}
    </select>
  );
}

export default function LoginPage() {
  const { t } = useTranslation();
  const { isAuthenticated, isLoading, authError, login, sessionDurationDays } = useAuth();
  const { theme, setTheme } = useTheme();
  const location = useLocation();
  const navigate = useNavigate();
  const destination = (location.state as { from?: string } | null)?.from ?? '/applications';

  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [days, setDays] = useState<SessionDurationDays>(sessionDurationDays);
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => setDays(sessionDurationDays), [sessionDurationDays]);

  if (!isLoading && isAuthenticated) return <Navigate to={destination} replace />;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setSubmitting(true);
    setError(null);
    try {
      await login(email.trim(), password, days);
      navigate(destination, { replace: true });
    } catch (failure) {
      setError(loginErrorText(t, failure));
    } finally {
      setSubmitting(false);
    }
  };

  const shownError = error ?? authErrorText(t, authError);
  return (
    <main className="min-h-screen bg-background-page px-4 py-6">
      <div className="flex items-center justify-end gap-3">
        <SkinPicker />
        <Button
          variant="ghost"
          size="sm"
          aria-label={t('ui.toggleTheme')}
          title={t('ui.toggleTheme')}
          onClick={() => setTheme(theme === 'dark' ? 'light' : 'dark')}
        >
          {theme === 'dark' ? <Sun className="size-4" aria-hidden="true" /> : <Moon className="size-4" aria-hidden="true" />}
        </Button>
        <LanguageSwitch />
      </div>
      <Card className="mx-auto mt-16 w-full max-w-sm">
        <CardHeader>
          <BrandMark size="lg" />
          <CardTitle className="mt-4">{t('login.title')}</CardTitle>
          <CardDescription>{t('login.subtitle')}</CardDescription>
        </CardHeader>
        <CardContent>
          <form className="space-y-4" onSubmit={(e) => void submit(e)}>
            <div className="space-y-1.5">
              <Label htmlFor="login-email">{t('login.email')}</Label>
              <Input id="login-email" type="email" autoComplete="username" required value={email} onChange={(e) => setEmail(e.target.value)} />
            </div>
            <div className="space-y-1.5">
              <Label htmlFor="login-password">{t('login.password')}</Label>
              <Input
                id="login-password"
                type="password"
                autoComplete="current-password"
                required
                value={password}
                onChange={(e) => setPassword(e.target.value)}
              />
            </div>
            <div className="flex items-center justify-between gap-2">
              <Label htmlFor="login-session-duration">{t('userMenu.staySignedIn')}</Label>
              <SessionDurationSelect id="login-session-duration" value={days} onChange={setDays} />
            </div>
            {shownError && (
              <p role="alert" className="text-sm text-error-text">
                {shownError}
              </p>
            )}
            <Button type="submit" className="w-full" loading={submitting} disabled={submitting}>
              {submitting ? t('login.submitting') : t('login.submit')}
            </Button>
          </form>
        </CardContent>
      </Card>
    </main>
  );
}
