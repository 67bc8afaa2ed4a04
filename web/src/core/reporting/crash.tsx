// What the page shows when rendering fails: the error boundary, the router's crash screen and
// the crash screen itself, plus the page-loading placeholder.
import { Component, useEffect, useMemo, useState, type ErrorInfo, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useRouteError } from 'react-router';
import { LoaderCircle } from 'lucide-react';
import { Button } from '../../design/button';
import { isChineseLanguage } from '../../i18n/i18n';
import { failureFromCrash } from '../failures/failure';
import { sendCrashSignal } from './report';
import { ReportDialog } from './report-dialog';

export interface CrashScreenStrings {
  title: string;
  message: string;
  detailsHeading: string;
  stackSummary: string;
  retry: string;
  backHome: string;
  report: string;
}

// Fixed in the code: the crash screen must work even when the catalogue is what failed.
export const crashScreenStrings: Record<'en' | 'zh', CrashScreenStrings> = {
  en: {
    title: 'Something went wrong',
    message: 'Sorry, the application ran into an unexpected error.',
    detailsHeading: 'Error details',
    stackSummary: 'View stack details',
    retry: 'Try again',
    backHome: 'Back to home',
    report: 'Report to Kelbo',
  },
  zh: {
    title: '出错了',
    message: '抱歉，应用程序遇到了一个错误',
    detailsHeading: '错误详情',
    stackSummary: '查看详细堆栈信息',
    retry: '重试',
    backHome: '返回首页',
    report: '报告给 Kelbo',
  },
};

export function crashStringsFor(language: string | null | undefined): CrashScreenStrings {
  return isChineseLanguage(language) ? crashScreenStrings.zh : crashScreenStrings.en;
}

export interface CrashScreenProps {
  error: unknown;
  componentStack?: string | null;
  strings: CrashScreenStrings;
  onRetry: () => void;
}

export function CrashScreen({ error, componentStack, strings, onRetry }: CrashScreenProps) {
  const [reporting, setReporting] = useState(false);
  const failure = useMemo(() => failureFromCrash(error ?? new Error('unknown'), componentStack), [error, componentStack]);
  const text = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
  return (
    <main className="flex min-h-screen items-center justify-center bg-background-page p-8">
      <div className="w-full max-w-xl space-y-4 rounded-lg border border-border bg-background-elevated p-6">
        <h1 className="text-xl font-semibold text-foreground-primary">{strings.title}</h1>
        <p className="text-foreground-secondary">{strings.message}</p>
        <div className="rounded-md border border-error-border bg-error-bg p-3 text-sm">
          <h2 className="font-medium">{strings.detailsHeading}</h2>
          <p className="mt-1 break-words font-mono">{text}</p>
          {componentStack && (
            <details className="mt-2">
              <summary className="cursor-pointer">{strings.stackSummary}</summary>
              <pre className="mt-1 whitespace-pre-wrap text-xs">{componentStack}</pre>
            </details>
          )}
        </div>
        <div className="flex flex-wrap gap-2">
          <Button onClick={onRetry}>{strings.retry}</Button>
          <Button variant="outline" onClick={() => window.location.assign(window.location.pathname + '#/')}>
            {strings.backHome}
          </Button>
          <Button variant="outline" data-testid="report-button" onClick={() => setReporting(true)}>
            {strings.report}
          </Button>
        </div>
      </div>
      {reporting && <ReportDialog failure={failure} onClose={() => setReporting(false)} />}
    </main>
  );
}

export interface ErrorBoundaryProps {
  fallback?: ReactNode;
  strings: CrashScreenStrings;
  children: ReactNode;
}

interface ErrorBoundaryState {
  error: unknown;
  componentStack: string | null;
  crashed: boolean;
}

export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  override state: ErrorBoundaryState = { error: null, componentStack: null, crashed: false };

  static getDerivedStateFromError(error: unknown): Partial<ErrorBoundaryState> {
    return { error, crashed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('ErrorBoundary caught an error:', error, info);
    this.setState({ componentStack: info.componentStack ?? null });
    sendCrashSignal(error, 'ErrorBoundary', 'render');
  }

  override render(): ReactNode {
    if (!this.state.crashed) return this.props.children;
    if (this.props.fallback !== undefined) return this.props.fallback;
    return (
      <CrashScreen
        error={this.state.error}
        componentStack={this.state.componentStack}
        strings={this.props.strings}
        onRetry={() => this.setState({ error: null, componentStack: null, crashed: false })}
      />
    );
  }
}

/** The root boundary of the app, in the current language. */
export function AppErrorBoundary({ fallback, children }: { fallback?: ReactNode; children: ReactNode }) {
  const { i18n } = useTranslation();
  return (
    <ErrorBoundary fallback={fallback} strings={crashStringsFor(i18n.language)}>
      {children}
    </ErrorBoundary>
  );
}

/** The router's error element. */
export function RouteCrashScreen() {
  const routeError = useRouteError();
  const { i18n } = useTranslation();
  const error = useMemo(() => (routeError instanceof Error ? routeError : new Error(String(routeError))), [routeError]);
  useEffect(() => {
    sendCrashSignal(error, 'RouteCrash', 'render');
  }, [error]);
  return <CrashScreen error={error} strings={crashStringsFor(i18n.language)} onRetry={() => window.location.reload()} />;
}

export function PageLoading({ label }: { label?: string }) {
  const { t } = useTranslation();
  return (
    <div role="status" aria-live="polite" className="flex min-h-[50vh] items-center justify-center gap-2 text-foreground-secondary">
      <LoaderCircle aria-hidden="true" className="size-5 motion-spin" />
      <span>{label ?? t('messages.loading.page')}</span>
    </div>
  );
}
