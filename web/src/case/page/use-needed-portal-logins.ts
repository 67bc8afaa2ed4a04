// The portal logins a case needs, read from the stored logins: which are missing, and whether any
// read is still on its way or failed.
import { useQueries } from '@tanstack/react-query';
import { useMemo } from 'react';
import { portalCredentialQueries } from '../../core/data/applications';
import { useTovaneClient } from '../../core/data/tovane-context';
import { isNotFoundError } from '../../core/failures/failure';
import type { CaseDetail, CaseTask, CaseTemplate } from '../case-types';
import { neededPortalLogins, type NeededPortalLogin } from '../progress/case-progress';

export interface NeededPortalLogins {
  needed: NeededPortalLogin[];
  missing: NeededPortalLogin[];
  pending: boolean;
  error: boolean;
}

/** A stored login's read says none is kept: the service answers `configured: false` (a holder the
 * service does not know at all comes back as not found, which keeps no login either). */
export function loginMissing(read: { data?: unknown; error?: unknown }): boolean {
  if (isNotFoundError(read.error)) return true;
  return (read.data as { configured?: unknown } | undefined)?.configured === false;
}

export function useNeededPortalLogins(
  template: CaseTemplate | null,
  detail: Pick<CaseDetail, 'representation' | 'participants'>,
  tasks: readonly CaseTask[] | undefined,
): NeededPortalLogins {
  const client = useTovaneClient();
  const needed = useMemo(
    () => neededPortalLogins(template, detail.representation, detail.participants ?? [], tasks ?? []),
    [template, detail.representation, detail.participants, tasks],
  );
  const reads = useQueries({ queries: needed.map((n) => portalCredentialQueries.detail(client, n.holder, n.site)) });
  const flags = reads.map((r) => (loginMissing(r) ? '1' : '0')).join('');
  const missing = useMemo(() => needed.filter((_, i) => flags[i] === '1'), [needed, flags]);
  return {
    needed,
    missing,
    pending: reads.some((r) => r.isPending),
    error: reads.some((r) => r.isError && !isNotFoundError(r.error)),
  };
}
