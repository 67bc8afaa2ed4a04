// The reads that several features share: people and employers (lists and bundles), the fact
// types and the fact ledgers with their writes. The records feature's own writes are its own
// (records/api).
import { infiniteQueryOptions, queryOptions, useInfiniteQuery, useQueries, useQuery, type QueryKey } from '@tanstack/react-query';
import { useMemo } from 'react';
import type { EmployerSummary, Localized, PersonSummary } from '@quillet/contract';
import type { TovaneClient } from '../services/tovane-client';
import { employerBundleLoader, personBundleLoader, type EmployerBundle, type PersonBundle } from './bundle-loader';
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

/** One page of the people list, as the service sends it. */
export interface PersonListPage {
  persons: PersonSummary[];
  next_cursor: string | null;
}

/** One page of the employer list. */
export interface EmployerListPage {
  employers: EmployerSummary[];
  next_cursor: string | null;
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
        client.get<PersonListPage>(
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
        client.get<EmployerListPage>('/v0/employers', { q, limit: RECORD_PAGE_SIZE, cursor: pageParam }, { signal }),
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
  source_names?: Record<string, Localized>;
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
