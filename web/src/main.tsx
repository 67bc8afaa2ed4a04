import './i18n/i18n';
import { StrictMode, lazy, Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import { ThemeProvider } from './design/theme-provider';
import { Toaster } from './design/toaster';

function Placeholder() {
  return (
    <main className="p-8 font-sans">
      <h1 className="text-2xl font-semibold">Quillet</h1>
    </main>
  );
}

// The component showcase exists only in development builds (open #/design-showcase).
const Showcase = import.meta.env.DEV ? lazy(() => import('./design/showcase')) : null;

const root = document.getElementById('root');
if (root) {
  const page =
    Showcase && window.location.hash === '#/design-showcase' ? (
      <Suspense>
        <Showcase />
      </Suspense>
    ) : (
      <Placeholder />
    );
  createRoot(root).render(
    <StrictMode>
      <ThemeProvider>
        {page}
        <Toaster />
      </ThemeProvider>
    </StrictMode>,
  );
}
