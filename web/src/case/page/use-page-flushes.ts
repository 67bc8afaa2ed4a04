// The case page's own pending saves: every editor on the page registers its flush with the page's
// registry, so that a step change, the check and the status change can save the page first.
import { useCallback, useMemo, useRef } from 'react';
import { flushAllPendingSaves, type FlushRegistry } from '../../core/pending-saves/pending-saves';

export interface PageFlushes {
  /** Given to the page's editors through FlushRegistryContext. */
  registry: FlushRegistry;
  /** Runs every flush of the page; true when each one saved. */
  flushPage: () => Promise<boolean>;
  /** The page, then every pending save of the interface; true when all saved. */
  flushEverything: () => Promise<boolean>;
}

export function usePageFlushes(): PageFlushes {
  const flushes = useRef(new Set<() => Promise<boolean>>());
  const registry = useMemo<FlushRegistry>(
    () => ({
      register: (callback) => {
        flushes.current.add(callback);
        return () => flushes.current.delete(callback);
      },
    }),
    [],
  );
  const flushPage = useCallback(async () => {
    const results = await Promise.allSettled([...flushes.current].map((f) => f()));
    return results.every((r) => r.status === 'fulfilled' && r.value === true);
  }, []);
  const flushEverything = useCallback(async () => (await flushPage()) && (await flushAllPendingSaves()), [flushPage]);
  return { registry, flushPage, flushEverything };
}
