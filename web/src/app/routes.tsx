import type { QueryClient } from '@tanstack/react-query';
import type { ComponentType } from 'react';
import { createHashRouter, Navigate, useParams, type LoaderFunctionArgs, type RouteObject } from 'react-router';
import { caseRouteLoader } from '../case/page/case-route-loader';
import { PageLoading, RouteCrashScreen } from '../core/reporting/crash';
import { SessionGate } from './session-gate';

type PageModule = { default: ComponentType };

/**
 * A page whose code loads as part of the navigation: the router keeps the page it shows until the
 * new page's code is there, so no navigation passes through a loading screen (a revealed Suspense
 * fallback also holds the new page back for React's reveal throttle). Only the first route of a
 * start shows `PageLoading` while its code loads.
 */
const page = (
  load: () => Promise<PageModule>,
  wrap?: (Page: ComponentType) => ComponentType,
): Pick<RouteObject, 'lazy' | 'hydrateFallbackElement'> => ({
  lazy: async () => {
    const { default: Page } = await load();
    return { Component: wrap ? wrap(Page) : Page };
  },
  hydrateFallbackElement: <PageLoading />,
});

/** A fresh case page for every case. */
const keyedByCase = (Page: ComponentType) =>
  function KeyedApplicationPage() {
    const { applicationId } = useParams();
    return <Page key={applicationId} />;
  };

export function appRoutes(queryClient: QueryClient): RouteObject[] {
  return [
    {
      path: '/',
      errorElement: <RouteCrashScreen />,
      children: [
        { path: 'login', ...page(() => import('../core/account/login-page')) },
        {
          element: <SessionGate />,
          children: [
            { index: true, element: <Navigate to="/applications" replace /> },
            { path: 'persons', ...page(() => import('./pages/persons-list-page')) },
            { path: 'persons/:personId', ...page(() => import('./pages/person-detail-page')) },
            { path: 'employers', ...page(() => import('./pages/employers-list-page')) },
            { path: 'employers/:employerId', ...page(() => import('./pages/employer-detail-page')) },
            { path: 'applications', ...page(() => import('./pages/applications-list-page')) },
            { path: 'applications/new', ...page(() => import('./pages/new-application-page')) },
            {
              path: 'applications/:applicationId',
              ...page(() => import('./pages/application-page'), keyedByCase),
              // Starts the case's reads beside the page's code; the page then finds them under way.
              loader: ({ params }: LoaderFunctionArgs) => caseRouteLoader(queryClient, params.applicationId ?? ''),
              // Moving between the steps of one case changes only the query: nothing to read again.
              shouldRevalidate: ({ currentParams, nextParams }) => currentParams.applicationId !== nextParams.applicationId,
            },
            { path: 'settings/representatives', ...page(() => import('./pages/representatives-page')) },
            { path: 'settings/import-nestuno', ...page(() => import('./pages/nestuno-import-page')) },
            { path: '*', element: <Navigate to="/applications" replace /> },
          ],
        },
      ],
    },
  ];
}

export const createAppRouter = (queryClient: QueryClient) => createHashRouter(appRoutes(queryClient));
