import { useMutation, useQueryClient, type QueryKey } from '@tanstack/react-query';
import type { AccountdError } from '../account/accountd-client';
import type { TovaneError } from '../services/service-requester';
import type { TovaneClient } from '../services/tovane-client';
import { markRequirementsDirty } from './freshness';
import { useTovaneClient } from './tovane-context';

type Keys<V, D> = readonly QueryKey[] | ((variables: V, data: D | undefined) => readonly QueryKey[]);

const isPrefix = (key: QueryKey, prefix: readonly unknown[]) => prefix.every((p, i) => key[i] === p);

/** Bumps the requirements counter as the first case key of a write says. */
export function bumpForKeys(keys: readonly QueryKey[]): void {
  const decisive = keys.find(
    (k) => (k.length === 2 && k[0] === 'tovane' && k[1] === 'applications') || isPrefix(k, ['tovane', 'applications', 'requirements']),
  );
  if (!decisive) return;
  if (decisive.length === 2) markRequirementsDirty();
  else markRequirementsDirty(typeof decisive[3] === 'string' ? decisive[3] : undefined);
}

/** How a service write fails: the service's refusal, the renewal of the sign-in, or the bridge's
 * own failure (an `Error` with the shell's text). `failureFromError` reads each. */
export type ServiceFailure = TovaneError | AccountdError | Error;

/** A write that, settled either way, refreshes the keys it can have changed. */
export function useTovaneMutation<V, D>(write: (client: TovaneClient, variables: V) => Promise<D>, keys: Keys<V, D>) {
  const client = useTovaneClient();
  const queryClient = useQueryClient();
  return useMutation<D, ServiceFailure, V>({
    mutationFn: (variables) => write(client, variables),
    onSettled: (data, _error, variables) => {
      const list = typeof keys === 'function' ? keys(variables, data) : keys;
      if (list.length === 0) return;
      bumpForKeys(list);
      for (const key of list) void queryClient.invalidateQueries({ queryKey: key });
    },
  });
}
