// The "none" declarations that stand for one fact type, as switches: on while a fact_absence row of
// that kind exists, offered only when on or when no row contradicts it.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { useFactMutations, type FactHolder } from '../../core/data/records';
import { TovaneError } from '../../core/services/service-requester';
import { showFailureToast } from '../../core/reporting/failure-notice';
import { Label } from '../../design/label';
import { useRecordLock } from '../../design/record-lock';
import { Switch } from '../../design/switch';
import { localizedLabel, listText } from '../../i18n/i18n';
import { conditionText } from '../form-engine/conditions';
import type { FactRowData, FactTypeDescriptor } from '../form-engine/types';
import { ABSENCE_FACT_TYPE, absenceClashes, absenceFactType, absenceKindFactTypes, canonicalAbsenceKind } from '../facts/absence';

/** The absence kinds that stand for a fact type. */
export const absenceKindsFor = (factType: string): string[] =>
  Object.keys(absenceKindFactTypes).filter((kind) => absenceFactType(kind) === factType);

/** The kinds of the absence type's list that stand for no fact type of the list. */
export function orphanAbsenceKinds(absence: FactTypeDescriptor | undefined, types: readonly FactTypeDescriptor[]): string[] {
  const kinds = (absence?.create ?? []).find((f) => f.key === 'kind')?.enum ?? [];
  return [...new Set(kinds.map(canonicalAbsenceKind))].filter((kind) => {
    const type = absenceFactType(kind);
    return !type || !types.some((d) => d.fact_type === type);
  });
}

export interface AbsenceSwitchesProps {
  holder: FactHolder;
  kinds: readonly string[];
  /** All rows of the holder. */
  rows: readonly FactRowData[];
  /** The fact-type list (names of the absence kinds and of the contradicting types). */
  types: readonly FactTypeDescriptor[];
  /** The name of the section the switches belong to. */
  label: string;
}

export function AbsenceSwitches({ holder, kinds, rows, types, label }: AbsenceSwitchesProps) {
  const { t, i18n } = useTranslation();
  const { locked } = useRecordLock();
  const mutations = useFactMutations(holder);
  const [busy, setBusy] = useState<string | null>(null);
  const absence = types.find((d) => d.fact_type === ABSENCE_FACT_TYPE);
  const kindField = (absence?.create ?? []).find((f) => f.key === 'kind');
  const kindName = (kind: string) => localizedLabel(kindField?.value_names?.[kind], i18n.language) || kind;
  const typeName = (type: string) => localizedLabel(types.find((d) => d.fact_type === type)?.display_name, i18n.language) || type;
  const declared = (kind: string) =>
    rows.find((r) => r.fact_type === ABSENCE_FACT_TYPE && canonicalAbsenceKind(conditionText(r.fields?.kind)) === kind) ?? null;
  const shown = kinds.filter((kind) => declared(kind) || absenceClashes(kind, rows).length === 0);
  if (!absence || shown.length === 0) return null;

  const toggle = async (kind: string, on: boolean) => {
    setBusy(kind);
    try {
      const row = declared(kind);
      if (on && !row) await mutations.add.mutateAsync({ factType: ABSENCE_FACT_TYPE, values: { kind } });
      else if (!on && row)
        await mutations.remove.mutateAsync({ factType: ABSENCE_FACT_TYPE, factId: row.fact_id, revision: row.revision, row });
    } catch (error) {
      if (error instanceof TovaneError && error.code === 'absence_conflict') {
        const found = ((error.details ?? {}) as { rows?: { fact_type?: string }[] }).rows ?? [];
        const names = [...new Set(found.map((r) => typeName(r.fact_type ?? '')))].filter(Boolean);
        toast.error(
          t('persons.detail.absenceConflict', { kind: kindName(kind), count: found.length, types: listText(names, i18n.language) }),
        );
      } else showFailureToast(t, error, 'save');
    } finally {
      setBusy(null);
    }
  };

  return (
    <form
      aria-label={`${localizedLabel(absence.display_name, i18n.language)}: ${label}`}
      className="flex flex-wrap gap-x-6 gap-y-2 px-1"
      onSubmit={(e) => e.preventDefault()}
    >
      {shown.map((kind) => {
        const id = `absence-${holder.id}-${kind}`;
        return (
          <div key={kind} className="flex items-center gap-2">
            <Switch id={id} checked={!!declared(kind)} disabled={locked || busy !== null} onCheckedChange={(on) => void toggle(kind, on)} />
            <Label htmlFor={id} className="text-sm">
              {kindName(kind)}
            </Label>
          </div>
        );
      })}
    </form>
  );
}
