// The saves of one participant's inputs editor: its draft report to the page, its entry among the
// pending saves, and the saves on leaving, on going back online and on closing.
import { useEffect, useMemo, useRef, useSyncExternalStore } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { useFlushOnLeave, useRegisterPendingSave } from '../../core/pending-saves/pending-saves';
import { localizedLabel } from '../../i18n/i18n';
import type { DraftReport, InputsSync } from './inputs-sync';

/** Reports the editor's unsaved state and saves it when it is left; gives the failed save, if any. */
export function useInputsSaves(
  sync: InputsSync,
  participantId: string,
  onDraftChange: ((participantId: string, report: DraftReport | null) => void) | undefined,
) {
  const { t, i18n } = useTranslation();
  const reportText = useSyncExternalStore(sync.subscribeDraft, () => sync.reportText());
  const report = useMemo(() => JSON.parse(reportText) as DraftReport, [reportText]);
  const draftListener = useRef(onDraftChange);
  draftListener.current = onDraftChange;
  useEffect(() => {
    draftListener.current?.(participantId, report);
  }, [participantId, report]);
  useEffect(() => () => draftListener.current?.(participantId, null), [participantId]);

  const failed = sync.phase.kind === 'failed' ? sync.phase : null;
  useRegisterPendingSave({
    dirty: report.dirtyRefs.length > 0 || sync.conflicts.size > 0 || report.invalidRefs.length > 0,
    saving: report.saving,
    error: failed ? failed.message : null,
    flush: sync.flush,
  });
  useFlushOnLeave(sync.flush);
  useEffect(() => {
    const online = () => sync.dirty && void sync.flush();
    window.addEventListener('online', online);
    return () => {
      window.removeEventListener('online', online);
      const invalid = sync.fields.filter((f) => sync.isActive(f) && sync.isInvalid(f));
      if (invalid.length) {
        const names = invalid.map((f) => localizedLabel(f.entry.display_name, i18n.language) || f.ref).join(', ');
        toast.warning(t('applications.autosave.leftUnsaved', { fields: names }));
      }
      if (sync.dirty) void sync.flush();
    };
  }, [sync, t, i18n.language]);
  return failed;
}
