// What the portal panel keeps for the life of the page's script: the outcomes that outlive leaving
// and reopening a case, and the one fill this window started or joined last.
import type { PortalView } from './portal-status';

export interface FactsKept {
  phase: 'facts_kept';
  count: number;
  labels: string[];
  supportRef: string | null;
  at: number;
}

export interface FailedKept {
  phase: 'failed_kept';
  view: PortalView;
  at: number;
}

export interface LiveFill {
  caseId: string;
  caseName: string;
  taskId: string;
  handle: string;
}

/** Keyed by case id + ":" + task id. */
export const factsKeptCache = new Map<string, FactsKept>();
export const failedKeptCache = new Map<string, FailedKept>();
/** The JSON text of [case inputs, case selections] when the task's fill failed. */
export const failedCaseSnapshot = new Map<string, string>();

let liveFill: LiveFill | null = null;

export const sessionKey = (caseId: string, taskId: string) => `${caseId}:${taskId}`;
export const currentLiveFill = () => liveFill;
export function noteLiveFill(fill: LiveFill | null): void {
  liveFill = fill;
}
/** Forgets the live fill when it is the one with this handle. */
export function endLiveFill(handle: string): void {
  if (liveFill?.handle === handle) liveFill = null;
}

export function resetPortalSessionForTests(): void {
  factsKeptCache.clear();
  failedKeptCache.clear();
  failedCaseSnapshot.clear();
  liveFill = null;
}
