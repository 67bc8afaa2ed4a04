import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, test } from 'vitest';
import { createTovaneClient } from '../../core/services/tovane-client';
import { providersWrapper } from '../../testing/render';
import { useApplicationMutations, useParticipantCandidates } from './case-operations';

/** A case service that records what it is sent and answers every request with `body`. */
function fakeService(body: unknown) {
  const sent: { path: string; body: unknown }[] = [];
  const client = createTovaneClient({
    request: async (path, init) => {
      sent.push({ path, body: init.body ? JSON.parse(init.body as string) : undefined });
      return new Response(JSON.stringify(body), { status: 200 });
    },
  });
  return { client, sent };
}

describe('case operations', () => {
  test('setting a participant with an employer sends only employer_id', async () => {
    const { client, sent } = fakeService({});
    const { wrapper: w } = providersWrapper({ tovane: client });
    const { result } = renderHook(() => useApplicationMutations('a1'), { wrapper: w });
    await act(async () => void (await result.current.setParticipant.mutateAsync({ role: 'employer', ordinal: 0, employerId: 'e1' })));
    await act(async () => void (await result.current.setParticipant.mutateAsync({ role: 'applicant', ordinal: 0, personId: 'p1' })));
    expect(sent.map((s) => [s.path, s.body])).toEqual([
      ['/v0/applications/a1/participants/employer/0', { employer_id: 'e1' }],
      ['/v0/applications/a1/participants/applicant/0', { person_id: 'p1' }],
    ]);
  });

  test('candidates without an ordinal send none and key with null', async () => {
    const { client, sent } = fakeService({ candidates: [] });
    const { wrapper: w, queryClient } = providersWrapper({ tovane: client });
    renderHook(() => useParticipantCandidates('a1', 'spouse'), { wrapper: w });
    await waitFor(() => expect(sent).toHaveLength(1));
    expect(sent[0]!.path).toBe('/v0/applications/a1/participants/spouse/candidates');
    expect(queryClient.getQueryCache().find({ queryKey: ['tovane', 'applications', 'candidates', 'a1', 'spouse', null] })).toBeDefined();
  });
});
