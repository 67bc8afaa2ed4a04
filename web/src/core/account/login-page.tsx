// The sign-in page (route "/login", outside the session gate).
import { useEffect, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Navigate, useLocation } from 'react-router';
import { Moon, Sun } from 'lucide-react';
import { LanguageSwitch } from '../../design/language-switch';
import { SkinPicker } from '../../design/skin-picker';
import { BrandMark } from '../../design/brand-mark';
import { Button } from '../../design/button';
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '../../design/card';
import { Input } from '../../design/input';
import { Label } from '../../design/label';
import { useTheme } from '../../design/theme-provider';
import { authErrorText, loginErrorText } from './login-errors';
import { SessionDurationSelect } from './session-duration-select';
import { useAuth } from './auth-provider';
import type { SessionDurationDays } from './session-policy';

export default function LoginPage() {
  const { t } = useTranslation();
  const { isAuthenticated, isLoading, authError, login, sessionDurationDays } = useAuth();
  const { theme, setTheme } = useTheme();
  const location = useLocation();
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
      // The signed-in render below goes on to the destination: navigating here as well would
      // start a second navigation that can undo the start page's own redirect.
      await login(email.trim(), password, days);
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
          <CardTitle level={1} className="mt-4">
            {t('login.title')}
          </CardTitle>
          <CardDescription>{t('login.subtitle')}</CardDescription>
        </CardHeader>
        <CardContent>
          {/* A new attempt clears the last one's message, also when the browser refuses the form
              before it is sent (an e-mail address that is not one, say). */}
          <form className="space-y-4" onSubmit={(e) => void submit(e)} onInvalidCapture={() => setError(null)}>
            <div className="space-y-1.5">
              <Label htmlFor="login-email">{t('login.email')}</Label>
              <Input
                id="login-email"
                type="email"
                autoComplete="username"
                required
                value={email}
                onChange={(e) => setEmail(e.target.value)}
              />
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
