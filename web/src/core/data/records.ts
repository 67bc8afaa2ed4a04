// Hooks for people, employers and their fact ledgers.
import {
  infiniteQueryOptions,
  queryOptions,
  useInfiniteQuery,
  useMutation,
  useQueries,
  useQuery,
  useQueryClient,
  type QueryClient,
  type QueryKey,
} from '@tanstack/react-query';
import { useCallback, useMemo } from 'react';
import type { TovaneClient } from '../services/tovane-client';
import { employerBundleLoader, personBundleLoader, type EmployerBundle, type PersonBundle } from './bundle-loader';
import { markRequirementsDirty } from './freshness';
import { employerKeys, personKeys, requirementDependentKeys, seg } from './keys';
import { useTovaneMutation } from './mutation';
import { useTovaneClient } from './tovane-context';

export const RECORD_PAGE_SIZE = 50;

export interface FactHolder {
  kind: 'person' | 'employer';
  id: string;
}

export interface FactRow {
  fact_id: string;
  fact_type: string;
  revision: number | string;
  fields?: Record<string, unknown>;
  [key: string]: unknown;
}

type Values = Record<string, unknown>;

const factPath = (collection: 'persons' | 'employers', id: string, factType: string, factId?: string) =>
  `/v0/${collection}/${seg(id)}/facts/${seg(factType)}` + (factId === undefined ? '' : `/${seg(factId)}`);
export const personFactPath = (id: string, factType: string, factId?: string) => factPath('persons', id, factType, factId);
export const employerFactPath = (id: string, factType: string, factId?: string) => factPath('employers', id, factType, factId);
export const holderFactPath = (holder: FactHolder, factType: string, factId?: string) =>
  factPath(holder.kind === 'person' ? 'persons' : 'employers', holder.id, factType, factId);

const invalidateAll = (queryClient: QueryClient, keys: readonly QueryKey[]) => {
  for (const key of keys) void queryClient.invalidateQueries({ queryKey: key });
};

interface ListPage<T> {
  next_cursor?: string | null;
  [key: string]: unknown;
  items?: T[];
}

export interface PersonListFilter {
  excludeRepresentatives?: boolean;
  excludeRelatives?: boolean;
}

/** The people queries, shared by the hooks below and by anything that prefetches or reads the cache. */
export const personQueries = {
  list: (client: TovaneClient, q: string, options: PersonListFilter = {}) =>
    infiniteQueryOptions({
      queryKey: personKeys.list(q, options),
      initialPageParam: null as string | null,
      queryFn: ({ pageParam, signal }) =>
        client.get<ListPage<unknown> & { persons: unknown[] }>(
          '/v0/persons',
          {
            q,
            limit: RECORD_PAGE_SIZE,
            cursor: pageParam,
            exclude_representatives: options.excludeRepresentatives ? 'true' : null,
            relatives: options.excludeRelatives ? 'exclude' : null,
          },
          { signal },
        ),
      getNextPageParam: (page) => page?.next_cursor ?? null,
    }),
  bundle: (client: TovaneClient, id: string) =>
    queryOptions({ queryKey: personKeys.bundle(id), queryFn: () => personBundleLoader(client).load(id) }),
};

export function usePersonList(q: string, options: PersonListFilter & { enabled?: boolean } = {}) {
  const client = useTovaneClient();
  return useInfiniteQuery({ ...personQueries.list(client, q, options), enabled: options.enabled ?? true });
}

/** The employer queries, shared like the people's. */
export const employerQueries = {
  list: (client: TovaneClient, q: string) =>
    infiniteQueryOptions({
      queryKey: employerKeys.list(q),
      initialPageParam: null as string | null,
      queryFn: ({ pageParam, signal }) =>
        client.get<ListPage<unknown> & { employers: unknown[] }>(
          '/v0/employers',
          { q, limit: RECORD_PAGE_SIZE, cursor: pageParam },
          { signal },
        ),
      getNextPageParam: (page) => page?.next_cursor ?? null,
    }),
  bundle: (client: TovaneClient, id: string) =>
    queryOptions({ queryKey: employerKeys.bundle(id), queryFn: () => employerBundleLoader(client).load(id) }),
};

export function useEmployerList(q: string, options: { enabled?: boolean } = {}) {
  const client = useTovaneClient();
  return useInfiniteQuery({ ...employerQueries.list(client, q), enabled: options.enabled ?? true });
}

export function usePersonBundle(id: string | null | undefined) {
  const client = useTovaneClient();
  return useQuery({ ...personQueries.bundle(client, id ?? ''), enabled: !!id });
}

export function usePersonBundles(ids: readonly string[]): Map<string, PersonBundle> {
  const client = useTovaneClient();
  const results = useQueries({
    queries: ids.map((id) => personQueries.bundle(client, id)),
  });
  return useMemo(() => {
    const map = new Map<string, PersonBundle>();
    results.forEach((r, i) => r.data && map.set(ids[i]!, r.data));
    return map;
  }, [ids, results]);
}

export function useEmployerBundle(id: string | null | undefined) {
  const client = useTovaneClient();
  return useQuery({ ...employerQueries.bundle(client, id ?? ''), enabled: !!id });
}

export function useEmployerBundles(ids: readonly string[]): Map<string, EmployerBundle> {
  const client = useTovaneClient();
  const results = useQueries({
    queries: ids.map((id) => employerQueries.bundle(client, id)),
  });
  return useMemo(() => {
    const map = new Map<string, EmployerBundle>();
    results.forEach((r, i) => r.data && map.set(ids[i]!, r.data));
    return map;
  }, [ids, results]);
}

interface FactTypesReply {
  fact_types?: unknown[];
  source_names?: Record<string, unknown>;
}

/** The fact types and source names: read once per session, they change only with a release. */
export const factTypeQueries = {
  reply: (client: TovaneClient) =>
    queryOptions({ queryKey: personKeys.factTypes, staleTime: Infinity, queryFn: () => client.get<FactTypesReply>('/v0/fact-types') }),
};

function useFactTypesReply() {
  const client = useTovaneClient();
  return useQuery(factTypeQueries.reply(client));
}

export function useFactTypes() {
  const query = useFactTypesReply();
  return { ...query, data: query.data?.fact_types };
}

export function useSourceNames() {
  const query = useFactTypesReply();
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

const otherPersonId = (source: unknown): string | null => {
  const id = (source as Record<string, unknown> | null | undefined)?.other_person_id;
  return typeof id === 'string' && id !== '' ? id : null;
};

export function personFactChangeKeys(personId: string, factType: string, values?: Values, row?: FactRow | null): QueryKey[] {
  const keys: QueryKey[] = [personKeys.bundle(personId), ...requirementDependentKeys];
  if (factType === 'name' || factType === 'birth_date') keys.push(personKeys.lists());
  if (factType === 'relationship') {
    const others = [otherPersonId(values), otherPersonId(row?.fields)].filter((id): id is string => id !== null && id !== personId);
    if (others.length) for (const id of new Set(others)) keys.push(personKeys.bundle(id));
    else keys.push(personKeys.bundles());
  }
  return keys;
}

export function holderFactChangeKeys(holder: FactHolder, factType: string, values?: Values, row?: FactRow | null): QueryKey[] {
  if (holder.kind === 'employer') return [employerKeys.bundle(holder.id), employerKeys.lists(), ...requirementDependentKeys];
  return personFactChangeKeys(holder.id, factType, values, row);
}

type FactAdd = { factType: string; values: Values };
type FactCorrect = { row: FactRow; values: Values };
type FactRemove = { factType: string; factId: string; revision: number | string; row?: FactRow };

export function useFactMutations(holder: FactHolder) {
  const add = useTovaneMutation<FactAdd, unknown>(
    (client: TovaneClient, { factType, values }) => client.send('POST', holderFactPath(holder, factType), values),
    ({ factType, values }) => holderFactChangeKeys(holder, factType, values),
  );
  const correct = useTovaneMutation<FactCorrect, unknown>(
    (client, { row, values }) =>
      client.send('PUT', holderFactPath(holder, row.fact_type, row.fact_id), { ...values, expected_revision: row.revision }),
    ({ row, values }) => holderFactChangeKeys(holder, row.fact_type, values, row),
  );
  const remove = useTovaneMutation<FactRemove, unknown>(
    (client, { factType, factId, revision }) =>
      client.send('DELETE', `${holderFactPath(holder, factType, factId)}?expected_revision=${seg(revision)}`),
    ({ factType, row }) => holderFactChangeKeys(holder, factType, undefined, row),
  );
  return { add, correct, remove };
}

export function usePersonFactMutations(personId: string) {
  return useFactMutations({ kind: 'person', id: personId });
}
