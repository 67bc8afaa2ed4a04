import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useApplicationMutations } from '../api/case-operations';
import { Button } from '../../design/button';
import { useRecordLock } from '../../design/record-lock';
import { SelectionSlotCard, saveChoice } from '../participants/selection-slot-card';
import type { NoneSummary } from './family-members';

/** The members the case only heard "none" for, as one line per run of places, with "Change answer". */
export function NoneSummaryLine({
  summary,
  applicationId,
  onCleared,
}: {
  summary: NoneSummary;
  applicationId: string;
  onCleared: (refs: string[]) => void;
}) {
  const { t } = useTranslation();
  const { locked } = useRecordLock();
  const { clearSelection } = useApplicationMutations(applicationId);
  const [changing, setChanging] = useState(false);
  const first = summary.ordinals[0] ?? 1;
  const last = summary.ordinals[summary.ordinals.length - 1] ?? first;
  if (changing && summary.slots.length)
    return (
      <div className="grid gap-1">
        {summary.slots.map((s) => (
          <SelectionSlotCard key={s.key} applicationId={applicationId} slot={s} onCleared={onCleared} />
        ))}
      </div>
    );
  if (summary.slots.length === 1 && summary.ordinals.length === 1) {
    const slot = summary.slots[0]!;
    const name = first === 1 ? summary.rawTitle.replace(/\s+1$/, '') : summary.rawTitle;
    return (
      <div className="flex flex-wrap items-center justify-between gap-2" data-field-name={summary.anchors[0]}>
        <span>{t('applications.slotNone', { name })}</span>
        <Button
          size="sm"
          variant="ghost"
          disabled={locked || clearSelection.isPending}
          onClick={() =>
            void saveChoice(
              t,
              () => clearSelection.mutateAsync({ participantId: slot.participantId, slot: slot.slot, ordinal: slot.ordinal }),
              onCleared,
            )
          }
        >
          {t('applications.changeAnswer')}
        </Button>
      </div>
    );
  }
  const text =
    summary.ordinals.length > 1 && first > 1
      ? t('applications.noneSummaryRange', { stem: summary.stem, from: first, to: last })
      : t('applications.noneSummarySingle', { stem: summary.stem });
  return (
    <div className="flex flex-wrap items-center justify-between gap-2" data-field-name={summary.anchors[0]}>
      <span>{text}</span>
      {summary.slots.length > 0 && (
        <Button size="sm" variant="ghost" disabled={locked} onClick={() => setChanging(true)}>
          {t('applications.changeAnswer')}
        </Button>
      )}
    </div>
  );
}
