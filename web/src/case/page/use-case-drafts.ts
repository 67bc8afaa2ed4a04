// What the page's question editors hold unsaved: each editor reports its draft under its own owner
// key (page and participant), and the page reads their summary.
import { useCallback, useMemo, useState } from 'react';
import type { DraftReport } from '../inputs/inputs-sync';
import { summarizeDrafts, type EditorDraft } from '../progress/case-progress';

const draftOf = (participantId: string, report: DraftReport): EditorDraft => ({
  participantId,
  dirty: report.dirtyRefs,
  invalid: report.invalidRefs,
  activatedEmpty: report.locallyActivatedEmptyRefs,
  saving: report.saving,
  failed: report.failed,
});

export function useCaseDrafts() {
  const [drafts, setDrafts] = useState<Record<string, EditorDraft>>({});
  /** An editor's report (null when it goes away); an unchanged report keeps the state as it is. */
  const onDraftChange = useCallback((owner: string, participantId: string, report: DraftReport | null) => {
    setDrafts((all) => {
      if (!report && !(owner in all)) return all;
      if (report && JSON.stringify(all[owner]) === JSON.stringify(draftOf(participantId, report))) return all;
      const next = { ...all };
      if (report) next[owner] = draftOf(participantId, report);
      else delete next[owner];
      return next;
    });
  }, []);
  const draft = useMemo(() => summarizeDrafts(Object.values(drafts)), [drafts]);
  return { draft, onDraftChange };
}
