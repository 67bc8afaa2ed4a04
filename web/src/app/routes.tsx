import { lazy, Suspense, type ComponentType } from 'react';
import { createHashRouter, Navigate, useParams, type RouteObject } from 'react-router';
import { PageLoading, RouteCrashScreen } from '../core/reporting/crash';
import { SessionGate } from './session-gate';

const page = (load: () => Promise<{ default: ComponentType }>) => {
  const Page = lazy(load);
  return (
    <Suspense fallback={<PageLoading />}>
      <Page />
    </Suspense>
  );
};

const LoginPage = () => page(() => import('../core/account/login-page'));
const ApplicationPage = lazy(() => import('./pages/application-page'));

/** A fresh case page for every case. */
function KeyedApplicationPage() {
  const { applicationId } = useParams();
  return (
    <Suspense fallback={<PageLoading />}>
      <ApplicationPage key={applicationId} />
    </Suspense>
  );
}

export const routes: RouteObject[] = [
  {
    path: '/',
    errorElement: <RouteCrashScreen />,
    children: [
      { path: 'login', element: <LoginPage /> },
      {
        element: <SessionGate />,
        children: [
          { index: true, element: <Navigate to="/applications" replace /> },
          { path: 'persons', element: page(() => import('./pages/persons-list-page')) },
          { path: 'persons/:personId', element: page(() => import('./pages/person-detail-page')) },
          { path: 'employers', element: page(() => import('./pages/employers-list-page')) },
          { path: 'employers/:employerId', element: page(() => import('./pages/employer-detail-page')) },
          { path: 'applications', element: page(() => import('./pages/applications-list-page')) },
          { path: 'applications/new', element: page(() => import('./pages/new-application-page')) },
          { path: 'applications/:applicationId', element: <KeyedApplicationPage /> },
          { path: 'settings/representatives', element: page(() => import('./pages/representatives-page')) },
          { path: 'settings/import-nestuno', element: page(() => import('./pages/nestuno-import-page')) },
          { path: '*', element: <Navigate to="/applications" replace /> },
        ],
      },
    ],
  },
];

export const createAppRouter = () => createHashRouter(routes);
