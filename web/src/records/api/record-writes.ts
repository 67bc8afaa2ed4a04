// The records feature's own writes: making, deleting and forgetting people and employers, a
// relationship with the person it links, and the refresh after a write. The reads that other
// features share (lists, bundles, fact types, fact ledgers) are the data layer's (core/data).
import { useMutation, useQuery, useQueryClient, type QueryClient, type QueryKey } from '@tanstack/react-query';
import { useCallback } from 'react';
import type { EmployerBundle } from '../../core/data/bundle-loader';
import { markRequirementsDirty } from '../../core/data/freshness';
import { employerKeys, personKeys, requirementDependentKeys, seg } from '../../core/data/keys';
import { useTovaneMutation } from '../../core/data/mutation';
import { employerFactPath, factTypeQueries, personFactPath, useFactMutations } from '../../core/data/records';
import { useTovaneClient } from '../../core/data/tovane-context';

type Values = Record<string, unknown>;

const invalidateAll = (queryClient: QueryClient, keys: readonly QueryKey[]) => {
  for (const key of keys) void queryClient.invalidateQueries({ queryKey: key });
};

/** The names of the sources a fact can come from (an import, Nestuno), read with the fact types. */
export function useSourceNames() {
  const client = useTovaneClient();
  const query = useQuery(factTypeQueries.reply(client));
  return { ...query, data: query.data?.source_names };
}

/** Deletes a person; on success refreshes the lists and every other person's bundle (the deleted
 * one's stays cached until forgetPersonBundle drops it). */
export function useDeletePerson() {
  const client = useTovaneClient();
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (id: string) => client.send('DELETE', `/v0/persons/${seg(id)}`),
    onSuccess: (_reply, id) => {
      markRequirementsDirty();
      void queryClient.invalidateQueries({ queryKey: personKeys.lists() });
      void queryClient.invalidateQueries({ queryKey: personKeys.bundles(), predicate: (query) => query.queryKey[3] !== id });
      invalidateAll(queryClient, requirementDependentKeys);
    },
  });
}

export const forgetPersonBundle = (queryClient: QueryClient, id: string) =>
  queryClient.removeQueries({ queryKey: personKeys.bundle(id), exact: true });
export const forgetEmployerBundle = (queryClient: QueryClient, id: string) =>
  queryClient.removeQueries({ queryKey: employerKeys.bundle(id), exact: true });

export type RelationshipOther = { personId: string } | { create: Values; onCreated?: (personId: string) => void };

export function useAddRelationship(personId: string) {
  return useTovaneMutation<{ values: Values; personKey: string; other: RelationshipOther }, unknown>(
    async (client, { values, personKey, other }) => {
      let otherId: string;
      if ('personId' in other) otherId = other.personId;
      else {
        const created = await client.send<{ person_id: string }>('POST', '/v0/persons', other.create);
        otherId = created.person_id;
        other.onCreated?.(otherId);
      }
      return client.send('POST', personFactPath(personId, 'relationship'), { ...values, [personKey]: otherId });
    },
    ({ other }) => [
      personKeys.bundle(personId),
      ...('personId' in other ? [personKeys.bundle(other.personId)] : []),
      personKeys.lists(),
      ...requirementDependentKeys,
    ],
  );
}

function refreshRecords(queryClient: QueryClient, bundleKey: QueryKey, lists: QueryKey) {
  markRequirementsDirty();
  invalidateAll(queryClient, [bundleKey, lists, ...requirementDependentKeys]);
}

export function usePersonActions() {
  const client = useTovaneClient();
  const queryClient = useQueryClient();
  return {
    createPerson: useCallback(
      (body: Values, key: string) => client.send<{ person_id: string }>('POST', '/v0/persons', body, { key }),
      [client],
    ),
    addFact: useCallback(
      (personId: string, factType: string, values: Values) => client.send('POST', personFactPath(personId, factType), values),
      [client],
    ),
    refresh: useCallback(
      (personId?: string) => refreshRecords(queryClient, personId ? personKeys.bundle(personId) : personKeys.all, personKeys.lists()),
      [queryClient],
    ),
  };
}

export function useEmployerActions() {
  const client = useTovaneClient();
  const queryClient = useQueryClient();
  return {
    createEmployer: useCallback(
      (body: Values, key: string) => client.send<{ employer_id: string }>('POST', '/v0/employers', body, { key }),
      [client],
    ),
    getEmployer: useCallback((id: string) => client.get<EmployerBundle>(`/v0/employers/${seg(id)}`), [client]),
    addFact: useCallback(
      (id: string, factType: string, values: Values) => client.send('POST', employerFactPath(id, factType), values),
      [client],
    ),
    correctFact: useCallback(
      (id: string, factType: string, factId: string, values: Values, revision: number | string) =>
        client.send('PUT', employerFactPath(id, factType, factId), { ...values, expected_revision: revision }),
      [client],
    ),
    refresh: useCallback(
      (id?: string) => refreshRecords(queryClient, id ? employerKeys.bundle(id) : employerKeys.all, employerKeys.lists()),
      [queryClient],
    ),
  };
}

export function useDeleteEmployer() {
  const client = useTovaneClient();
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (id: string) => client.send('DELETE', `/v0/employers/${seg(id)}`),
    onSuccess: () => {
      markRequirementsDirty();
      invalidateAll(queryClient, [employerKeys.lists(), personKeys.lists(), ...requirementDependentKeys]);
    },
  });
}

export function usePersonFactMutations(personId: string) {
  return useFactMutations({ kind: 'person', id: personId });
}
