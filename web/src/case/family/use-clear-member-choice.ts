import { useTranslation } from 'react-i18next';
import { useApplicationMutations } from '../api/case-operations';
import { saveChoice } from '../participants/selection-slot-card';
import type { FamilyMember } from './family-members';

/** Takes back the record chosen for a member's place, so that another can be chosen. */
export function useClearMemberChoice(applicationId: string, member: FamilyMember, onCleared: (refs: string[]) => void) {
  const { t } = useTranslation();
  const { clearSelection } = useApplicationMutations(applicationId);
  const chosen = !!member.selection?.fact_id && !!member.slotName;
  const clear = () =>
    saveChoice(
      t,
      () =>
        clearSelection.mutateAsync({
          participantId: member.slot?.participantId ?? member.selection?.participant_id ?? 'application',
          slot: member.slotName!,
          ordinal: member.slotOrdinal ?? 1,
        }),
      onCleared,
    );
  return { chosen, clear, pending: clearSelection.isPending };
}
