// Files that the records service refused for AI because a case's own Import reads them exactly
// (an export of this product, a filled government form), held in memory until a case page takes
// them. The list belongs to the signed-in user: another user's session empties it.
import { useSyncExternalStore } from 'react';
import { accountdClient } from '../../core/account/accountd-client';
import { seg } from '../../core/data/keys';
import { randomUuid, TovaneError } from '../../core/services/service-requester';

export type ImportRouteKind = 'quillet_workbook' | 'supported_form';

/** The service's entry for one refused file. */
export interface ImportRouteEntry {
  file: string;
  kind: ImportRouteKind;
  template_ids: unknown[];
  /** For a workbook: the cases it was exported from; empty for a blank template. */
  application_ids?: unknown[];
  form_id?: string;
  form_name?: { en?: string | null; zh?: string | null } | null;
  [key: string]: unknown;
}

export interface ImportRoute {
  id: string;
  file: File;
  to: ImportRouteEntry;
}

/** The router state key under which a route is handed to the case pages. */
export const IMPORT_HAND_OVER_STATE = 'importHandOver';

/** The hand-over key in a page's router state, or null when it holds none. */
export function importHandOverKey(state: unknown): string | null {
  if (typeof state !== 'object' || state === null) return null;
  const key = (state as Record<string, unknown>)[IMPORT_HAND_OVER_STATE];
  return typeof key === 'string' && key !== '' ? key : null;
}

const ROUTED_CODES = new Set(['quillet_workbook', 'supported_form']);

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The ids of a list that are texts; anything else in it names no record. */
export function idList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((id): id is string => typeof id === 'string' && id !== '') : [];
}

/**
 * The usable file entries of an AI import refusal that names files for a case's Import, or null
 * when the error is no such refusal or names no usable entry.
 */
export function routableEntries(error: unknown): ImportRouteEntry[] | null {
  if (!(error instanceof TovaneError) || !ROUTED_CODES.has(error.code)) return null;
  const files = isObject(error.details) ? error.details.files : undefined;
  if (!Array.isArray(files)) return null;
  const kept = files.filter(
    (entry): entry is ImportRouteEntry =>
      isObject(entry) &&
      typeof entry.file === 'string' &&
      Array.isArray(entry.template_ids) &&
      ((entry.kind === 'quillet_workbook' && Array.isArray(entry.application_ids)) ||
        (entry.kind === 'supported_form' && typeof entry.form_id === 'string')),
  );
  return kept.length > 0 ? kept : null;
}

/**
 * Pairs each entry, in order, with the first not yet paired file of exactly its name. When any
 * entry finds no file the result is null and nothing is routed; otherwise `rest` holds the files
 * left over, in their order.
 */
export function matchRoutedFiles(
  files: readonly File[],
  entries: readonly ImportRouteEntry[],
): { routed: ImportRoute[]; rest: File[] } | null {
  const taken = new Set<number>();
  const routed: ImportRoute[] = [];
  for (const entry of entries) {
    const index = files.findIndex((file, i) => !taken.has(i) && file.name === entry.file);
    if (index < 0) return null;
    taken.add(index);
    routed.push({ id: randomUuid(), file: files[index]!, to: entry });
  }
  return { routed, rest: files.filter((_, i) => !taken.has(i)) };
}

interface SessionSource {
  getSession(): { user: { id: string } } | null;
  subscribe(listener: () => void): () => void;
}

export interface ImportRouteStore {
  add(routes: readonly ImportRoute[]): void;
  remove(id: string): void;
  list(): readonly ImportRoute[];
  subscribe(listener: () => void): () => void;
  /** Registers the route under a new hand-over key and gives the key. */
  handOver(route: ImportRoute): string;
  handedOverFileName(key: string | null | undefined): string | null;
  takeHandedOverFile(key: string | null | undefined): File | null;
}

/** A store of import routes that empties itself whenever the session brings another user id. */
export function createImportRouteStore(session: SessionSource): ImportRouteStore {
  let routes: readonly ImportRoute[] = [];
  const handOvers = new Map<string, ImportRoute>();
  const listeners = new Set<() => void>();
  const notify = () => {
    for (const listener of [...listeners]) listener();
  };
  const setRoutes = (next: readonly ImportRoute[]) => {
    routes = next;
    notify();
  };

  let userId = session.getSession()?.user.id ?? null;
  session.subscribe(() => {
    const next = session.getSession()?.user.id ?? null;
    if (next === userId) return;
    userId = next;
    handOvers.clear();
    if (routes.length > 0) setRoutes([]);
  });

  return {
    add(added) {
      if (added.length > 0) setRoutes([...routes, ...added]);
    },
    remove(id) {
      if (routes.some((route) => route.id === id)) setRoutes(routes.filter((route) => route.id !== id));
    },
    list: () => routes,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    handOver(route) {
      const key = randomUuid();
      handOvers.set(key, route);
      return key;
    },
    handedOverFileName(key) {
      return (key && handOvers.get(key)?.file.name) ?? null;
    },
    takeHandedOverFile(key) {
      const route = key ? handOvers.get(key) : undefined;
      if (!route) return null;
      for (const [other, target] of [...handOvers]) if (target.id === route.id) handOvers.delete(other);
      if (routes.some((r) => r.id === route.id)) setRoutes(routes.filter((r) => r.id !== route.id));
      return route.file;
    },
  };
}

/** The interface's one store of import routes. */
export const importRouteStore = createImportRouteStore(accountdClient);

export const addImportRoutes = (routes: readonly ImportRoute[]) => importRouteStore.add(routes);
export const removeImportRoute = (id: string) => importRouteStore.remove(id);
export const handedOverFileName = (key: string | null | undefined) => importRouteStore.handedOverFileName(key);
export const takeHandedOverFile = (key: string | null | undefined) => importRouteStore.takeHandedOverFile(key);

/** The current list of import routes; the caller is drawn again on every change. */
export function useImportRoutes(store: ImportRouteStore = importRouteStore): readonly ImportRoute[] {
  return useSyncExternalStore(store.subscribe, store.list, store.list);
}

type Navigate = (to: string, options: { state: Record<string, string> }) => void | Promise<void>;

/** Hands the route over and opens the case; the case page's Import takes the file from there. */
export function openImportRouteInCase(route: ImportRoute, caseId: string, navigate: Navigate, store: ImportRouteStore = importRouteStore) {
  const key = store.handOver(route);
  void navigate(`/applications/${seg(caseId)}`, { state: { [IMPORT_HAND_OVER_STATE]: key } });
}

/**
 * Hands the route over and opens the new-case page, with its template chosen when the file fits
 * exactly one template.
 */
export function openImportRouteInNewCase(route: ImportRoute, navigate: Navigate, store: ImportRouteStore = importRouteStore) {
  const key = store.handOver(route);
  const templates = idList(route.to.template_ids);
  const query = route.to.template_ids.length === 1 && templates.length === 1 ? `?template=${encodeURIComponent(templates[0]!)}` : '';
  void navigate(`/applications/new${query}`, { state: { [IMPORT_HAND_OVER_STATE]: key } });
}
