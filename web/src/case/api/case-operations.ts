// The case feature's own operations on the case service: creating and deleting a case, the
// candidates of a role, the writes of the case page (participants, choices, the case itself, the
// answers), the form tasks' calls, export, and the workbook import. The reads that other features
// share (cases, requirements, templates) stay in the data layer.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { appPath } from '../../core/data/applications';
import { applicationKeys, seg } from '../../core/data/keys';
import { useTovaneMutation } from '../../core/data/mutation';
import { useTovaneClient } from '../../core/data/tovane-context';
import type { TovaneClient } from '../../core/services/tovane-client';

type Json = Record<string, unknown>;

export function useCreateApplication() {
  return useTovaneMutation<Json, Json>((client, body) => client.send<Json>('POST', '/v0/applications', body), [applicationKeys.list]);
}

export function useDeleteApplication() {
  const client = useTovaneClient();
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (id: string) => client.send('DELETE', appPath(id)),
    onSuccess: (_reply, id) => {
      queryClient.removeQueries({ queryKey: applicationKeys.detail(id), exact: true });
      queryClient.removeQueries({ queryKey: applicationKeys.requirements(id), exact: true });
      void queryClient.invalidateQueries({ queryKey: applicationKeys.list });
    },
  });
}

export function useParticipantCandidates(
  id: string | null | undefined,
  role: string | null | undefined,
  ordinal?: number | null,
  enabled = true,
) {
  const client = useTovaneClient();
  return useQuery({
    queryKey: applicationKeys.candidates(id ?? '', role ?? '', ordinal),
    enabled: !!id && !!role && enabled,
    queryFn: () =>
      client.get<Json>(
        `${appPath(id!)}/participants/${seg(role!)}/candidates`,
        ordinal === undefined || ordinal === null ? undefined : { ordinal },
      ),
  });
}

export function useApplicationMutations(id: string) {
  const base = [applicationKeys.detail(id), applicationKeys.requirements(id)];
  const participantPath = (role: string, ordinal: number) => `${appPath(id)}/participants/${seg(role)}/${seg(ordinal)}`;
  const selectionPath = (participantId: string, slot: string, ordinal: number) =>
    `${appPath(id)}/selections/${seg(participantId)}/${seg(slot)}/${seg(ordinal)}`;
  return {
    patch: useTovaneMutation<Json, Json>((c, body) => c.send<Json>('PATCH', appPath(id), body), [...base, applicationKeys.list]),
    setParticipant: useTovaneMutation<{ role: string; ordinal: number; employerId?: string; personId?: string }, Json>(
      (c, v) =>
        c.send<Json>('PUT', participantPath(v.role, v.ordinal), v.employerId ? { employer_id: v.employerId } : { person_id: v.personId }),
      [...base, applicationKeys.candidatesPrefix(id)],
    ),
    removeParticipant: useTovaneMutation<{ role: string; ordinal: number }, Json>(
      (c, v) => c.send<Json>('DELETE', participantPath(v.role, v.ordinal)),
      [...base, applicationKeys.candidatesPrefix(id)],
    ),
    select: useTovaneMutation<{ participantId: string; slot: string; ordinal: number; body: Json }, Json>(
      (c, v) => c.send<Json>('PUT', selectionPath(v.participantId, v.slot, v.ordinal), v.body),
      base,
    ),
    clearSelection: useTovaneMutation<{ participantId: string; slot: string; ordinal: number }, Json>(
      (c, v) => c.send<Json>('DELETE', selectionPath(v.participantId, v.slot, v.ordinal)),
      base,
    ),
  };
}

export const patchInputs = (client: TovaneClient, id: string, body: Json) => client.send<Json>('PATCH', `${appPath(id)}/inputs`, body);

export function applicationTaskApi(client: TovaneClient, id: string) {
  return {
    check: () => client.send<Json>('POST', `${appPath(id)}/check`, undefined, { idempotent: false }),
    payload: (taskId: string) => client.send<Json>('POST', `${appPath(id)}/tasks/${seg(taskId)}/payload`),
    mapValidation: (receiptId: string, body: Json) =>
      client.send<Json>('POST', `${appPath(id)}/receipts/${seg(receiptId)}/morvex-validation`, body),
    recordFill: (receiptId: string, body: Json) => client.send<Json>('POST', `${appPath(id)}/receipts/${seg(receiptId)}/fill-result`, body),
    markDone: (taskId: string, expectedRevision: number | string) =>
      client.send<Json>('PATCH', `${appPath(id)}/tasks/${seg(taskId)}`, { status: 'done', expected_revision: expectedRevision }),
  };
}

export const exportMediaTypes = {
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  zip: 'application/zip',
  json: 'application/json',
} as const;
export type ExportFormat = keyof typeof exportMediaTypes;

export function exportApplication(
  client: TovaneClient,
  id: string,
  request: { format: ExportFormat; mode: string; language: string; role?: string; ordinal?: number },
) {
  return client.getBytes(
    `${appPath(id)}/export`,
    { format: request.format, mode: request.mode, language: request.language, role: request.role, ordinal: request.ordinal },
    exportMediaTypes[request.format],
  );
}

export function exportTemplate(
  client: TovaneClient,
  templateId: string,
  request: { format: ExportFormat; language: string; role?: string },
) {
  return client.getBytes(
    `/v0/templates/${seg(templateId)}/export`,
    { format: request.format, language: request.language, role: request.role },
    exportMediaTypes[request.format],
  );
}
