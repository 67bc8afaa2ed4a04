// Reads a holder anew and gives the current version of one row.
import { useCallback } from 'react';
import { useTovaneClient } from '../../core/data/tovane-context';
import type { FactHolder } from '../../core/data/records';
import { seg } from '../../core/data/keys';
import type { FactRowData } from '../form-engine/types';

export function useLatestFactRow(holder: FactHolder): (factId: string) => Promise<FactRowData | null> {
  const client = useTovaneClient();
  return useCallback(
    async (factId: string) => {
      const path = holder.kind === 'person' ? `/v0/persons/${seg(holder.id)}` : `/v0/employers/${seg(holder.id)}`;
      const bundle = await client.get<{ fact_rows?: FactRowData[] }>(path);
      return bundle.fact_rows?.find((row) => row.fact_id === factId) ?? null;
    },
    [client, holder.kind, holder.id],
  );
}
