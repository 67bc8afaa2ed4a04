import type { MouseEvent, ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useLocation } from 'react-router';
import { AppHeader } from './header/app-header';
import { QuickJumpSlot } from './quick-jump-slot';
import { MAIN_ID, useFocusPageHeading } from './page-focus';

/** Case and person pages use the whole width; every other page a centred column. */
export function isFullWidthRoute(pathname: string): boolean {
  return /^\/(applications|persons)\/(?!new\/?$)[^/]+\/?$/.test(pathname);
}

// The routes live in the address's fragment, so the link must not follow its own "#": it moves the
// focus into the page instead.
function skipToContent(event: MouseEvent<HTMLAnchorElement>) {
  event.preventDefault();
  document.getElementById(MAIN_ID)?.focus();
}

export function AppLayout({ children }: { children: ReactNode }) {
  const { t } = useTranslation();
  const { pathname } = useLocation();
  const full = isFullWidthRoute(pathname);
  const main = useFocusPageHeading(pathname);
  return (
    <div className="flex h-screen flex-col overflow-hidden bg-background-page">
      <a
        href={`#${MAIN_ID}`}
        onClick={skipToContent}
        className="sr-only z-50 rounded-md bg-background-elevated px-3 py-2 text-sm font-medium text-accent-ink shadow-floating focus:not-sr-only focus:absolute focus:left-4 focus:top-2 focus:outline-none focus:ring-2 focus:ring-accent-ink"
      >
        {t('nav.skipToContent')}
      </a>
      <AppHeader renderQuickJump={QuickJumpSlot} />
      {/* Both layouts keep side margins, so that no page touches the window's edges. */}
      {full ? (
        <main ref={main} id={MAIN_ID} tabIndex={-1} className="flex min-h-0 flex-1 flex-col overflow-auto px-4 py-6 outline-none sm:px-8">
          {children}
        </main>
      ) : (
        <main ref={main} id={MAIN_ID} tabIndex={-1} className="min-h-0 flex-1 overflow-y-auto outline-none">
          <div className="mx-auto w-full max-w-[1120px] px-4 py-6 sm:px-8">{children}</div>
        </main>
      )}
    </div>
  );
}
