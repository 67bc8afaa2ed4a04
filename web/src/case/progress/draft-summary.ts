// The unsaved state of a case's answer editors, summed up for the progress model and the outline.
import { pid } from './progress-refs';

/** What one answers editor reports about its unsaved state. */
export interface EditorDraft {
  participantId: string | null;
  /** Refs with unsaved changes, refs whose value is not valid, refs switched on but still empty. */
  dirty: readonly string[];
  invalid: readonly string[];
  activatedEmpty: readonly string[];
  saving: boolean;
  failed: boolean;
}

export interface DraftSummary {
  dirtyCount: number;
  invalidCount: number;
  savingCount: number;
  failedCount: number;
  locallyActivatedEmptyCount: number;
  dirtyAnchors: Set<string>;
  invalidAnchors: Set<string>;
  activatedEmptyAnchors: Set<string>;
  byParticipant: Map<string, { blocking: number; pending: number }>;
}

export function summarizeDrafts(drafts: readonly EditorDraft[]): DraftSummary {
  const summary: DraftSummary = {
    dirtyCount: 0,
    invalidCount: 0,
    savingCount: 0,
    failedCount: 0,
    locallyActivatedEmptyCount: 0,
    dirtyAnchors: new Set(),
    invalidAnchors: new Set(),
    activatedEmptyAnchors: new Set(),
    byParticipant: new Map(),
  };
  for (const d of drafts) {
    const p = pid(d.participantId);
    const anchor = (ref: string) => `input/${p}/${ref}`;
    summary.dirtyCount += d.dirty.length;
    summary.invalidCount += d.invalid.length;
    summary.locallyActivatedEmptyCount += d.activatedEmpty.length;
    if (d.saving) summary.savingCount++;
    if (d.failed) summary.failedCount++;
    d.dirty.forEach((r) => summary.dirtyAnchors.add(anchor(r)));
    d.invalid.forEach((r) => summary.invalidAnchors.add(anchor(r)));
    d.activatedEmpty.forEach((r) => summary.activatedEmptyAnchors.add(anchor(r)));
    const counts = summary.byParticipant.get(p) ?? { blocking: 0, pending: 0 };
    counts.blocking += d.invalid.length + d.activatedEmpty.length + (d.failed ? 1 : 0);
    counts.pending += d.dirty.length + (d.saving ? 1 : 0) + (d.failed ? 1 : 0);
    summary.byParticipant.set(p, counts);
  }
  return summary;
}

export const emptyDraftSummary = (): DraftSummary => summarizeDrafts([]);
