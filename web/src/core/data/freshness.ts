// The requirements freshness counter: a case's requirements are read again after any write that
// can change them, and a read started before such a write never stands for the written state.
import { useSyncExternalStore } from 'react';

let sequence = 0;
let globalStamp = 0;
const caseStamps = new Map<string, number>();
const seenStamps = new Map<string, number>();
const listeners = new Set<() => void>();
const notify = () => {
  for (const l of [...listeners]) l();
};

/** Bumps one case's stamp, or every case's; answers the new stamp. */
export function markRequirementsDirty(caseId?: string): number {
  sequence += 1;
  if (caseId) caseStamps.set(caseId, sequence);
  else globalStamp = sequence;
  notify();
  return sequence;
}

export function requirementsStamp(caseId: string): number {
  return Math.max(globalStamp, caseStamps.get(caseId) ?? 0);
}

/** Records that a read begun at `stamp` finished; false when a write came after it began. */
export function markRequirementsSeen(caseId: string, stamp: number): boolean {
  if (stamp < requirementsStamp(caseId)) return false;
  if (stamp > (seenStamps.get(caseId) ?? 0)) {
    seenStamps.set(caseId, stamp);
    notify();
  }
  return true;
}

export function useRequirementsStale(caseId: string | null | undefined): boolean {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => (caseId ? requirementsStamp(caseId) > (seenStamps.get(caseId) ?? 0) : false),
  );
}

export function resetFreshnessForTests(): void {
  sequence = 0;
  globalStamp = 0;
  caseStamps.clear();
  seenStamps.clear();
}
