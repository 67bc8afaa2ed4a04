// Batches the bundle reads of one turn of the event loop: ids asked together travel together,
// at most 50 to a request.
import { TovaneError } from '../services/service-requester';
import type { TovaneClient } from '../services/tovane-client';
import { seg } from './keys';

export const BUNDLE_BATCH_SIZE = 50;

type Waiter<T> = { resolve: (value: T) => void; reject: (error: unknown) => void };

export interface BundleLoader<T> {
  load(id: string): Promise<T>;
}

const notFound = () => new TovaneError(404, 'not_found', 'not_found');

function createBatchingLoader<T>(fetchChunk: (ids: string[]) => Promise<Map<string, T>>): BundleLoader<T> {
  let pending = new Map<string, Waiter<T>[]>();
  const flush = () => {
    const table = pending;
    pending = new Map();
    const ids = [...table.keys()];
    for (let i = 0; i < ids.length; i += BUNDLE_BATCH_SIZE) {
      const chunk = ids.slice(i, i + BUNDLE_BATCH_SIZE);
      fetchChunk(chunk).then(
        (found) => {
          for (const id of chunk) {
            const bundle = found.get(id);
            for (const w of table.get(id)!) {
              if (bundle === undefined) w.reject(notFound());
              else w.resolve(bundle);
            }
          }
        },
        (error: unknown) => {
          for (const id of chunk) for (const w of table.get(id)!) w.reject(error);
        },
      );
    }
  };
  return {
    load(id) {
      return new Promise<T>((resolve, reject) => {
        if (pending.size === 0) setTimeout(flush, 0);
        const waiters = pending.get(id) ?? [];
        waiters.push({ resolve, reject });
        pending.set(id, waiters);
      });
    },
  };
}

const bundlesQuery = (ids: string[]) => ids.map((id) => `id=${encodeURIComponent(id)}`).join('&');

export type PersonBundle = { person_id: string; [key: string]: unknown };
export type EmployerBundle = { employer_id: string; [key: string]: unknown };

export function createPersonBundleLoader(client: TovaneClient): BundleLoader<PersonBundle> {
  return createBatchingLoader(async (ids) => {
    if (ids.length === 1) {
      const bundle = await client.get<PersonBundle>(`/v0/persons/${seg(ids[0]!)}`);
      return new Map([[ids[0]!, bundle]]);
    }
    const reply = await client.get<{ bundles?: PersonBundle[] }>(`/v0/persons/bundles?${bundlesQuery(ids)}`);
    return new Map((reply?.bundles ?? []).map((b) => [b.person_id, b]));
  });
}

export function createEmployerBundleLoader(client: TovaneClient): BundleLoader<EmployerBundle> {
  const one = (id: string) => client.get<EmployerBundle>(`/v0/employers/${seg(id)}`);
  const eachAlone = async (ids: string[]) => {
    const found = new Map<string, EmployerBundle>();
    await Promise.all(
      ids.map(async (id) => {
        try {
          found.set(id, await one(id));
        } catch (error) {
          if (!(error instanceof TovaneError && error.status === 404)) throw error;
        }
      }),
    );
    return found;
  };
  return createBatchingLoader(async (ids) => {
    if (ids.length === 1) return new Map([[ids[0]!, await one(ids[0]!)]]);
    let reply: { bundles?: unknown } | null;
    try {
      reply = await client.get<{ bundles?: unknown }>(`/v0/employers/bundles?${bundlesQuery(ids)}`);
    } catch (error) {
      if (error instanceof TovaneError && error.status === 404) return eachAlone(ids);
      throw error;
    }
    if (!Array.isArray(reply?.bundles)) return eachAlone(ids);
    return new Map((reply.bundles as EmployerBundle[]).map((b) => [b.employer_id, b]));
  });
}

const personLoaders = new WeakMap<TovaneClient, BundleLoader<PersonBundle>>();
const employerLoaders = new WeakMap<TovaneClient, BundleLoader<EmployerBundle>>();

export function personBundleLoader(client: TovaneClient): BundleLoader<PersonBundle> {
  let loader = personLoaders.get(client);
  if (!loader) personLoaders.set(client, (loader = createPersonBundleLoader(client)));
  return loader;
}

export function employerBundleLoader(client: TovaneClient): BundleLoader<EmployerBundle> {
  let loader = employerLoaders.get(client);
  if (!loader) employerLoaders.set(client, (loader = createEmployerBundleLoader(client)));
  return loader;
}
