// Hooks for cases (the service's "applications"), representatives, portal logins, workbook
// import and export, and the AI import of records.
import { queryOptions, useMutation, useQuery, useQueryClient, type QueryClient, type QueryKey } from '@tanstack/react-query';
import type { CaseDetail, CaseSummary, CaseTemplate, Requirements } from '@quillet/contract';
import { useCallback, useMemo, useRef } from 'react';
import { randomUuid } from '../services/service-requester';
import type { TovaneClient } from '../services/tovane-client';
import { markRequirementsDirty, markRequirementsSeen, requirementsStamp } from './freshness';
import { applicationKeys, employerKeys, personKeys, representativeKeys, representativeWriteKeys, seg, type CredentialHolder } from './keys';
import { useTovaneMutation } from './mutation';
import { useTovaneClient } from './tovane-context';
import { bytesToBase64, readFileBytes } from '../platform/file-bytes';

type Json = Record<string, unknown>;
/** The path of a case. */
export const appPath = (id: string) => `/v0/applications/${seg(id)}`;
export const invalidateAll = (queryClient: QueryClient, keys: readonly QueryKey[]) => {
  for (const key of keys) void queryClient.invalidateQueries({ queryKey: key });
};

/** The case queries, shared by the hooks below and by anything that prefetches or reads the cache. */
export const applicationQueries = {
  list: (client: TovaneClient) =>
    queryOptions({
      queryKey: applicationKeys.list,
      queryFn: async () => (await client.get<{ applications?: CaseSummary[] }>('/v0/applications'))?.applications ?? [],
    }),
  /** The cases a person takes part in, with the person's roles in each. */
  ofPerson: (client: TovaneClient, personId: string) =>
    queryOptions({
      queryKey: [...applicationKeys.list, 'person', personId],
      queryFn: async () =>
        (await client.get<{ applications?: CaseSummary[] }>('/v0/applications', { person_id: personId }))?.applications ?? [],
    }),
  detail: (client: TovaneClient, id: string) =>
    queryOptions({ queryKey: applicationKeys.detail(id), queryFn: () => client.get<CaseDetail>(appPath(id)) }),
  /** A case's requirements; a read that a write overtook is shown and then read once more. */
  requirements: (client: TovaneClient, queryClient: QueryClient, id: string) =>
    queryOptions({
      queryKey: applicationKeys.requirements(id),
      staleTime: 0,
      queryFn: async ({ signal }) => {
        const stamp = requirementsStamp(id);
        const reply = await client.get<Requirements>(`${appPath(id)}/requirements`, undefined, { signal });
        if (!markRequirementsSeen(id, stamp)) {
          // After this read has settled: invalidating while it is still in flight would only join it.
          setTimeout(() => void queryClient.invalidateQueries({ queryKey: applicationKeys.requirements(id) }), 0);
        }
        return reply;
      },
    }),
};

export function useApplications() {
  const client = useTovaneClient();
  return useQuery(applicationQueries.list(client));
}

/** The cases a person takes part in, with the person's roles in each. */
export function usePersonApplications(personId: string | null | undefined) {
  const client = useTovaneClient();
  return useQuery({ ...applicationQueries.ofPerson(client, personId ?? ''), enabled: !!personId });
}

export function useApplication(id: string | null | undefined) {
  const client = useTovaneClient();
  return useQuery({ ...applicationQueries.detail(client, id ?? ''), enabled: !!id });
}

/** A case's requirements; a read that a write overtook is shown and then read once more. */
export function useRequirements(id: string | null | undefined) {
  const client = useTovaneClient();
  const queryClient = useQueryClient();
  return useQuery({ ...applicationQueries.requirements(client, queryClient, id ?? ''), enabled: !!id });
}

/** The case templates: read once per session. */
export const templateQueries = {
  list: (client: TovaneClient) =>
    queryOptions({
      queryKey: applicationKeys.templates,
      staleTime: Infinity,
      queryFn: async () => (await client.get<{ templates?: CaseTemplate[] }>('/v0/templates'))?.templates ?? [],
    }),
};

export function useTemplates() {
  const client = useTovaneClient();
  return useQuery(templateQueries.list(client));
}

export function useRunCheck(id: string) {
  const client = useTovaneClient();
  return useMutation({ mutationFn: () => client.send<Json>('POST', `${appPath(id)}/check`, undefined, { idempotent: false }) });
}

/** Keeps one idempotency key per distinct request text until that request succeeds. */
export function useKeyFor() {
  const kept = useRef<{ text: string; key: string } | null>(null);
  return {
    keyFor: useCallback((text: string) => {
      if (!kept.current || kept.current.text !== text) kept.current = { text, key: randomUuid() };
      return kept.current.key;
    }, []),
    forget: useCallback(() => {
      kept.current = null;
    }, []),
  };
}

export function useImportPlan(id: string) {
  const client = useTovaneClient();
  return useMutation({
    mutationFn: async ({ file, subject }: { file: File; subject?: string }) =>
      client.uploadBytes<Json>(
        `${appPath(id)}/import/plan`,
        await readFileBytes(file),
        file.name,
        file.type,
        subject ? { subject } : undefined,
      ),
  });
}

export function useImportApply(id: string) {
  const client = useTovaneClient();
  const queryClient = useQueryClient();
  const { keyFor, forget } = useKeyFor();
  return useMutation({
    mutationFn: (plan: Json) => client.send<Json>('POST', `${appPath(id)}/import/apply`, plan, { key: keyFor(JSON.stringify(plan)) }),
    onSuccess: forget,
    onSettled: () => invalidateAll(queryClient, [applicationKeys.all, personKeys.all, employerKeys.all]),
  });
}

/** The representative queries, shared like the cases'. */
export const representativeQueries = {
  list: (client: TovaneClient, includeInactive = false) =>
    queryOptions({
      queryKey: representativeKeys.list(includeInactive),
      queryFn: async () =>
        (await client.get<{ representatives?: Json[] }>('/v0/representatives', includeInactive ? { include_inactive: 'true' } : undefined))
          ?.representatives ?? [],
    }),
};

export function useRepresentatives(includeInactive = false) {
  const client = useTovaneClient();
  return useQuery(representativeQueries.list(client, includeInactive));
}

export function needsDefaultRepresentative(list: readonly Json[] | null | undefined): boolean {
  return !!list && list.length >= 2 && !list.some((r) => r.is_default === true);
}

type Representative = Json & { representative_id?: string; id?: string; is_default?: boolean; is_active?: boolean; active?: boolean };
const repId = (r: Representative) => r.representative_id ?? r.id;
const isInactive = (r: Representative) => r.is_active === false || r.active === false;

/** Rewrites every cached representative list after an update (or a removal, with `updated` null). */
export function updateCachedRepresentatives(queryClient: QueryClient, id: string, updated: Representative | null): void {
  for (const [key, list] of queryClient.getQueriesData<Representative[]>({ queryKey: [...representativeKeys.all, 'list'] })) {
    if (!list) continue;
    const includeInactive = key[3] === true;
    let next = list.flatMap((r) => {
      if (repId(r) !== id) return [r];
      if (!updated || (isInactive(updated) && !includeInactive)) return [];
      return [updated];
    });
    if (updated?.is_default) next = next.map((r) => (repId(r) !== id && r.is_default ? { ...r, is_default: false } : r));
    queryClient.setQueryData(key, next);
  }
}

export function useRepresentativeMutations() {
  const client = useTovaneClient();
  const queryClient = useQueryClient();
  const afterWrite = () => {
    markRequirementsDirty();
    invalidateAll(queryClient, representativeWriteKeys);
  };
  return {
    add: useTovaneMutation<string, Json>(
      (c, personId) => c.send<Json>('POST', '/v0/representatives', { person_id: personId }),
      [...representativeWriteKeys],
    ),
    update: useMutation({
      mutationFn: ({ id, body }: { id: string; body: Json }) =>
        client.send<Representative>('PATCH', `/v0/representatives/${seg(id)}`, body),
      onSuccess: (updated, { id }) => updateCachedRepresentatives(queryClient, id, updated ?? null),
      onSettled: afterWrite,
    }),
    remove: useMutation({
      mutationFn: ({ id, revision }: { id: string; revision: number | string }) =>
        client.send<Json>('DELETE', `/v0/representatives/${seg(id)}?expected_revision=${seg(revision)}`),
      onSuccess: (_reply, { id }) => updateCachedRepresentatives(queryClient, id, null),
      onSettled: afterWrite,
    }),
  };
}

export function useSetRepresentation(id: string) {
  return useTovaneMutation<Json, Json>(
    (c, body) => c.send<Json>('PUT', `${appPath(id)}/representation`, body),
    [applicationKeys.detail(id), applicationKeys.requirements(id)],
  );
}

export const portalCredentialPath = (holder: CredentialHolder, site: string) =>
  `/v0/portal-credentials/${seg(holder.kind)}/${seg(holder.id)}/${seg(site)}`;

/** A holder's stored login for one portal site. */
export const portalCredentialQueries = {
  detail: (client: TovaneClient, holder: CredentialHolder, site: string) =>
    queryOptions({
      queryKey: representativeKeys.credential(holder, site),
      queryFn: () => client.get<Json>(portalCredentialPath(holder, site)),
    }),
};

export function usePortalCredential(holder: CredentialHolder | null | undefined, site: string | null | undefined) {
  const client = useTovaneClient();
  return useQuery({
    ...portalCredentialQueries.detail(client, holder ?? { kind: '', id: '' }, site ?? ''),
    enabled: !!holder?.id && !!site,
  });
}

/** Saving or removing a portal login refreshes (without waiting) the cases that may use it. */
export function usePortalCredentialActions() {
  const client = useTovaneClient();
  const queryClient = useQueryClient();
  return useMemo(() => {
    const refresh = (holder: CredentialHolder, site: string) => {
      markRequirementsDirty();
      invalidateAll(queryClient, [
        representativeKeys.credential(holder, site),
        applicationKeys.detailPrefix,
        applicationKeys.requirementsPrefix,
      ]);
    };
    const write = async (method: 'PUT' | 'DELETE', holder: CredentialHolder, site: string, body?: Json) => {
      try {
        return await client.send<Json>(method, portalCredentialPath(holder, site), body);
      } finally {
        refresh(holder, site);
      }
    };
    return {
      save: (holder: CredentialHolder, site: string, username: string, password: string) =>
        write('PUT', holder, site, { username, password }),
      remove: (holder: CredentialHolder, site: string) => write('DELETE', holder, site),
    };
  }, [client, queryClient]);
}

export const aiImportMaxFiles = 10;
export const aiImportMaxBytes = 15 * 1024 * 1024;
export const aiImportMediaTypes: Readonly<Record<string, string>> = {
  pdf: 'application/pdf',
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  webp: 'image/webp',
  heic: 'image/heic',
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  txt: 'text/plain',
  md: 'text/markdown',
};
export const aiImportAccept = Object.keys(aiImportMediaTypes)
  .map((e) => `.${e}`)
  .join(',');

export function aiImportMediaType(name: string): string | undefined {
  const dot = name.lastIndexOf('.');
  if (dot < 0) return undefined;
  return aiImportMediaTypes[name.slice(dot + 1).toLowerCase()];
}

export type AiImportKind = 'person' | 'employer' | 'representative';
export interface AiImportTarget {
  kind: AiImportKind;
  id?: string;
}

export const aiImportTargets: Record<AiImportKind, { collection: string; keys: readonly QueryKey[] }> = {
  person: { collection: 'persons', keys: [personKeys.all] },
  employer: { collection: 'employers', keys: [employerKeys.all] },
  representative: { collection: 'representatives', keys: [representativeKeys.all, personKeys.all] },
};

export const aiImportPath = (target: AiImportTarget) =>
  `/v0/${aiImportTargets[target.kind].collection}` + (target.id ? `/${seg(target.id)}` : '') + '/import';

export interface AiImportRequest {
  text?: string;
  files?: { name: string; media_type: string; data_base64: string }[];
  confirm_target?: true;
}

export async function buildAiImportRequest(input: { text?: string; files?: File[]; confirmTarget?: boolean }): Promise<AiImportRequest> {
  const request: AiImportRequest = {};
  const text = input.text?.trim();
  if (text) request.text = text;
  if (input.files?.length) {
    request.files = await Promise.all(
      input.files.map(async (file) => ({
        name: file.name,
        media_type: aiImportMediaType(file.name) ?? 'application/octet-stream',
        data_base64: bytesToBase64(await readFileBytes(file)),
      })),
    );
  }
  if (input.confirmTarget) request.confirm_target = true;
  return request;
}

export function useAiImport() {
  const client = useTovaneClient();
  const queryClient = useQueryClient();
  const { keyFor, forget } = useKeyFor();
  return useMutation({
    mutationFn: async ({
      target,
      text,
      files,
      confirmTarget,
    }: {
      target: AiImportTarget;
      text?: string;
      files?: File[];
      confirmTarget?: boolean;
    }) => {
      const request = await buildAiImportRequest({ text, files, confirmTarget });
      const path = aiImportPath(target);
      return client.send<Json>('POST', path, request, { key: keyFor(`${path}\n${JSON.stringify(request)}`) });
    },
    onSuccess: forget,
    onSettled: (_data, _error, { target }) => invalidateAll(queryClient, [...aiImportTargets[target.kind].keys, applicationKeys.all]),
  });
}
