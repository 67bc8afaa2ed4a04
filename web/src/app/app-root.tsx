import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { Suspense } from 'react';
import { RouterProvider, type createHashRouter } from 'react-router';
import { AuthProvider } from '../core/account/auth-provider';
import { AppErrorBoundary, PageLoading } from '../core/reporting/crash';
import { ReportDialogHost } from '../core/reporting/report-dialog';
import { ThemeProvider } from '../design/theme-provider';
import { Toaster } from '../design/toaster';

export function AppRoot({ queryClient, router }: { queryClient: QueryClient; router: ReturnType<typeof createHashRouter> }) {
  return (
    <AppErrorBoundary>
      <QueryClientProvider client={queryClient}>
        <ThemeProvider>
          <AuthProvider>
            <Suspense fallback={<PageLoading />}>
              <RouterProvider router={router} />
            </Suspense>
          </AuthProvider>
          <Toaster />
          <ReportDialogHost />
        </ThemeProvider>
      </QueryClientProvider>
    </AppErrorBoundary>
  );
}
