// Query-key families of the server-state cache; invalidating a key refreshes every query whose
// key begins with it.

export const personKeys = {
  all: ['tovane', 'persons'] as const,
  lists: () => ['tovane', 'persons', 'list'] as const,
  list: (q: string, options: { excludeRepresentatives?: boolean; excludeRelatives?: boolean } = {}) =>
    ['tovane', 'persons', 'list', q, !!options.excludeRepresentatives, !!options.excludeRelatives] as const,
  bundles: () => ['tovane', 'persons', 'bundle'] as const,
  bundle: (id: string) => ['tovane', 'persons', 'bundle', id] as const,
  factTypes: ['tovane', 'fact-types'] as const,
};

export const employerKeys = {
  all: ['tovane', 'employers'] as const,
  lists: () => ['tovane', 'employers', 'list'] as const,
  list: (q: string) => ['tovane', 'employers', 'list', q] as const,
  bundle: (id: string) => ['tovane', 'employers', 'bundle', id] as const,
};

export const applicationKeys = {
  all: ['tovane', 'applications'] as const,
  list: ['tovane', 'applications', 'list'] as const,
  detailPrefix: ['tovane', 'applications', 'detail'] as const,
  detail: (id: string) => ['tovane', 'applications', 'detail', id] as const,
  requirementsPrefix: ['tovane', 'applications', 'requirements'] as const,
  requirements: (id: string) => ['tovane', 'applications', 'requirements', id] as const,
  candidatesPrefix: (id: string) => ['tovane', 'applications', 'candidates', id] as const,
  candidates: (id: string, role: string, ordinal?: number | null) =>
    ['tovane', 'applications', 'candidates', id, role, ordinal ?? null] as const,
  templates: ['tovane', 'templates'] as const,
};

export interface CredentialHolder {
  kind: 'person' | 'representative' | string;
  id: string;
}

export const representativeKeys = {
  all: ['tovane', 'representatives'] as const,
  list: (includeInactive: boolean) => ['tovane', 'representatives', 'list', includeInactive] as const,
  credential: (holder: CredentialHolder, site: string) => ['tovane', 'portal-credentials', site, holder.kind, holder.id] as const,
};

/** The case families that depend on the facts of records. */
export const requirementDependentKeys = [
  ['tovane', 'applications', 'requirements'],
  ['tovane', 'applications', 'detail'],
  ['tovane', 'applications', 'candidates'],
] as const;

export const representativeWriteKeys = [representativeKeys.all, personKeys.all, applicationKeys.all] as const;

export type QueryKeyOf = readonly unknown[];

/** Percent-encodes one path segment (ids from services and routes never change a path's shape). */
export const seg = (value: string | number) => encodeURIComponent(String(value));
