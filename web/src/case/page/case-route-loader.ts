// The case route's loader: the case page's reads leave at the click, beside the page's code,
// instead of after the page has drawn for the first time.
import type { QueryClient } from '@tanstack/react-query';
import { accountdClient } from '../../core/account/accountd-client';
import { applicationQueries, templateQueries } from '../../core/data/applications';
import { employerQueries, factTypeQueries, personQueries } from '../../core/data/records';
import { tovaneClient, type TovaneClient } from '../../core/services/tovane-client';
import type { CaseDetail } from '../case-types';

/**
 * Starts the reads of the case `id` (the case, its requirements, the templates, the fact types, and
 * once the case is there the bundles of its people and employers) in the cache, all at once; reads
 * the cache already holds are not repeated. Waits for nothing: the page shows its own loading state
 * and failures. Does nothing while no one is signed in (the session gate decides what shows then).
 */
export function caseRouteLoader(queryClient: QueryClient, id: string, client: TovaneClient = tovaneClient): null {
  if (!id || !accountdClient.getSession()) return null;
  const start = <T>(read: Promise<T>) => read.catch(() => undefined);
  void start(queryClient.ensureQueryData(templateQueries.list(client)));
  void start(queryClient.ensureQueryData(factTypeQueries.reply(client)));
  void start(queryClient.ensureQueryData(applicationQueries.requirements(client, queryClient, id)));
  void start(queryClient.ensureQueryData(applicationQueries.detail(client, id))).then((detail) => {
    for (const p of (detail as CaseDetail | undefined)?.participants ?? []) {
      if (p.person_id) void start(queryClient.ensureQueryData(personQueries.bundle(client, p.person_id)));
      if (p.employer_id) void start(queryClient.ensureQueryData(employerQueries.bundle(client, p.employer_id)));
    }
  });
  return null;
}
