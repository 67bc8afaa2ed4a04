import './i18n/i18n';
import { StrictMode, lazy, Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import { AppRoot } from './app/app-root';
import { createAppRouter } from './app/routes';
import { createQueryClient } from './core/data/query-client';
import { installGlobalErrorSignals } from './core/reporting/report';
import { ThemeProvider } from './design/theme-provider';
import { watchUpdates } from './update/update-flow';

const queryClient = createQueryClient();
watchUpdates(queryClient);
const router = createAppRouter(queryClient);
installGlobalErrorSignals();

// The component showcase exists only in development builds (open #/design-showcase).
const Showcase = import.meta.env.DEV ? lazy(() => import('./design/showcase')) : null;

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      {Showcase && window.location.hash === '#/design-showcase' ? (
        <ThemeProvider>
          <Suspense>
            <Showcase />
          </Suspense>
        </ThemeProvider>
      ) : (
        <AppRoot queryClient={queryClient} router={router} />
      )}
    </StrictMode>,
  );
}
