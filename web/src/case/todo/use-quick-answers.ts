// One-click answers for single requirement entries: "There is none" for an empty record choice
// that allows it, or the absence statement a person's missing fact stands for ("Living", "No
// aliases"), recorded only when none of the person's rows contradicts it.
import { useQueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { useApplicationMutations } from '../api/case-operations';
import { personKeys } from '../../core/data/keys';
import { useFactTypes, type FactRow } from '../../core/data/records';
import { showFailureToast } from '../../core/reporting/failure-notice';
import {
  absenceClashes,
  absenceKindOf,
  ALIVE_ABSENCE_KIND,
  canonicalAbsenceKind,
  declaredAbsenceKinds,
  type FactTypeDescriptor,
} from '../../records';
import type { SelectionSlot } from '../case-items';
import type { RecordHolder, RequirementEntry } from '../case-types';
import { saveChoice } from '../participants/selection-slot-card';
import { absenceKindName, absenceKinds } from './todo-entries';
import { useRecordFact } from './record-fact';

export interface QuickAnswer {
  label: string;
  /** True after "Saved", false after the failure toast. */
  run: () => Promise<boolean>;
}

/** The absence kind that answers an entry of a person, before the clash check; null when none applies. */
export function quickAbsenceKind(entry: RequirementEntry, slotKind: string | null): string | null {
  const item = entry.item;
  if (item.fact === 'deceased') return ALIVE_ABSENCE_KIND;
  if (item.relative?.role && item.fact_type === 'relationship') return absenceKindOf({ kind: item.relative.slot ?? slotKind }) ?? null;
  return absenceKindOf({ kind: slotKind, factType: item.fact_type, field: item.fact });
}

export function useQuickAnswers(applicationId: string, slots: readonly SelectionSlot[], onCleared: (refs: string[]) => void) {
  const { t, i18n } = useTranslation();
  const queryClient = useQueryClient();
  const { select } = useApplicationMutations(applicationId);
  const recordFact = useRecordFact();
  const factTypes = useFactTypes();
  const absence = ((factTypes.data as FactTypeDescriptor[] | undefined) ?? []).find((d) => d.fact_type === 'fact_absence') ?? null;

  return useCallback(
    (entry: RequirementEntry, entity: RecordHolder | null): QuickAnswer | null => {
      const item = entry.item;
      const pid = item.participant_id || 'application';
      const slot = item.slot
        ? slots.find((s) => s.participantId === pid && s.slot === item.slot && s.ordinal === (item.ordinal ?? 1))
        : null;
      if (slot?.noneAllowed && slot.state === 'empty') {
        return {
          label: t('applications.markNone'),
          run: () =>
            saveChoice(
              t,
              () =>
                select.mutateAsync({
                  participantId: slot.participantId,
                  slot: slot.slot,
                  ordinal: slot.ordinal,
                  body: { explicit_none: true, expected_revision: slot.input?.revision ?? 0 },
                }),
              onCleared,
            ),
        };
      }
      if (entity?.kind !== 'person' || item.fact_id) return null;
      const kind = quickAbsenceKind(entry, item.slot ?? null);
      const allowed = absenceKinds(absence).map(canonicalAbsenceKind);
      if (!kind || !allowed.includes(canonicalAbsenceKind(kind))) return null;
      const bundle = queryClient.getQueryData<{ fact_rows?: FactRow[] }>(personKeys.bundle(entity.id));
      const rows = bundle?.fact_rows ?? [];
      if (absenceClashes(kind, rows).length || declaredAbsenceKinds(rows).has(canonicalAbsenceKind(kind))) return null;
      return {
        label: absenceKindName(absence, kind, t, i18n.language),
        run: async () => {
          try {
            await recordFact.mutateAsync({ holder: entity, factType: 'fact_absence', values: { kind } });
            toast.success(t('applications.saved'));
            return true;
          } catch (error) {
            showFailureToast(t, error, 'save');
            return false;
          }
        },
      };
    },
    [slots, select, onCleared, t, i18n.language, absence, queryClient, recordFact],
  );
}
