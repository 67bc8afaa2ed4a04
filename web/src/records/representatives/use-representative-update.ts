// Changes of one representative, one at a time and each at the newest revision known, so that a
// quick succession of edits (a switch, a reference, a label) never trips over its own revision.
import { useCallback, useRef } from 'react';
import { useRepresentativeMutations } from '../../core/data/applications';
import { representativeId, type Representative } from './representative-labels';

export type RepresentativeUpdate = (body: Record<string, unknown>) => Promise<Representative | null>;

export function useRepresentativeUpdate(rep: Representative): RepresentativeUpdate {
  const { update } = useRepresentativeMutations();
  const revision = useRef(rep.revision);
  if (rep.revision > revision.current) revision.current = rep.revision;
  const chain = useRef<Promise<unknown>>(Promise.resolve());
  const id = representativeId(rep);
  const { mutateAsync } = update;
  return useCallback(
    (body) => {
      const run = chain.current.then(async () => {
        const reply = (await mutateAsync({ id, body: { ...body, expected_revision: revision.current } })) as Representative | null;
        if (reply && typeof reply.revision === 'number' && reply.revision > revision.current) revision.current = reply.revision;
        return reply;
      });
      chain.current = run.catch(() => undefined);
      return run;
    },
    [id, mutateAsync],
  );
}
