import type { ReactNode } from 'react';
import { useLocation } from 'react-router';
import { AppHeader } from './header/app-header';
import { QuickJumpSlot } from './quick-jump-slot';

/** Case and person pages use the whole width; every other page a centred column. */
export function isFullWidthRoute(pathname: string): boolean {
  return /^\/(applications|persons)\/(?!new\/?$)[^/]+\/?$/.test(pathname);
}

export function AppLayout({ children }: { children: ReactNode }) {
  const { pathname } = useLocation();
  const full = isFullWidthRoute(pathname);
  return (
    <div className="flex h-screen flex-col overflow-hidden bg-background-page">
      <AppHeader renderQuickJump={QuickJumpSlot} />
      {full ? (
        <main className="flex min-h-0 flex-1 flex-col overflow-auto">{children}</main>
      ) : (
        <main className="min-h-0 flex-1 overflow-y-auto">
          <div className="mx-auto w-full max-w-[1120px] px-4 py-6 sm:px-8">{children}</div>
        </main>
      )}
    </div>
  );
}
