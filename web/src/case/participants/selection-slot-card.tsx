// One record choice of the case (which passport, which address): the options to choose from,
// "There is none" where the form allows it, and clearing a choice. Every save reports the answers
// the service cleared because they depended on the choice.
import type { TFunction } from 'i18next';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { useApplicationMutations } from '../api/case-operations';
import { showFailureToast } from '../../core/reporting/failure-notice';
import { Button } from '../../design/button';
import { useRecordLock } from '../../design/record-lock';
import { listText } from '../../core/data/localized';
import { localizedLabel } from '../../i18n/i18n';
import type { SelectionSlot } from '../case-items';
import type { SelectionOption } from '../case-types';
import { ChoiceList, selectClassNames } from '../ui/choice-list';

/** At most this many options are shown as cards; more become a select. */
const CARD_LIMIT = 4;

/** The refs of the answers a selection or representation save cleared, whatever form the reply lists them in. */
export function clearedRefs(reply: unknown): string[] {
  const list = (reply as { cleared_inputs?: unknown } | null)?.cleared_inputs;
  if (!Array.isArray(list)) return [];
  return list.flatMap((c) => {
    if (typeof c === 'string') return [c];
    const ref = (c as { ref?: unknown } | null)?.ref;
    return typeof ref === 'string' ? [ref] : [];
  });
}

/**
 * Saves a change of one of the case's choices: says so and hands on the answers the service cleared,
 * or reports the failure. Tells whether it saved.
 */
export async function saveChoice(t: TFunction, change: () => Promise<unknown>, onCleared: (refs: string[]) => void): Promise<boolean> {
  try {
    const reply = await change();
    toast.success(t('applications.saved'));
    onCleared(clearedRefs(reply));
    return true;
  } catch (error) {
    showFailureToast(t, error, 'save');
    return false;
  }
}

/** The slot's name: its own, else its fact type's, else the names of the items it serves. */
export function slotName(slot: SelectionSlot, language: string, typeName?: (factType: string) => string | null): string {
  return (
    localizedLabel(slot.name, language) ||
    (slot.factType ? typeName?.(slot.factType) : null) ||
    listText(language, slot.itemNames.map((n) => localizedLabel(n, language)).filter(Boolean)) ||
    slot.slot
  );
}

const optionId = (o: SelectionOption) => String(o.fact_id ?? o.relationship_id ?? '');
const optionLabel = (o: SelectionOption) => String((o.label as string | undefined) ?? optionId(o));

export interface SelectionSlotCardProps {
  applicationId: string;
  slot: SelectionSlot;
  onCleared: (refs: string[]) => void;
  /** Adds a record for the slot in place; without it there is no "Add". */
  onAddInPlace?: (slot: SelectionSlot) => void;
  /** Opens the chosen record in place; without it there is no "Edit". */
  onEditInPlace?: (slot: SelectionSlot, factId: string) => void;
  typeName?: (factType: string) => string | null;
}

export function SelectionSlotCard({ applicationId, slot, onCleared, onAddInPlace, onEditInPlace, typeName }: SelectionSlotCardProps) {
  const { t, i18n } = useTranslation();
  const { locked } = useRecordLock();
  const { select, clearSelection } = useApplicationMutations(applicationId);
  const busy = locked || select.isPending || clearSelection.isPending;
  const name = slotName(slot, i18n.language, typeName);
  const where = { participantId: slot.participantId, slot: slot.slot, ordinal: slot.ordinal };
  const revision = slot.input?.revision ?? 0;
  const chosenId = slot.input && !slot.input.explicit_none ? (slot.input.fact_id ?? '') : '';
  const isNone = !!slot.input?.explicit_none;
  const options = slot.options ?? [];

  const save = (body: Record<string, unknown>) =>
    saveChoice(t, () => select.mutateAsync({ ...where, body: { ...body, expected_revision: revision } }), onCleared);
  const choose = (id: string) => {
    const option = options.find((o) => optionId(o) === id);
    if (!option) return;
    void save({ fact_type: option.fact_type ?? slot.factType, fact_id: id, explicit_none: false });
  };
  const clear = () => saveChoice(t, () => clearSelection.mutateAsync(where), onCleared);

  if (isNone && slot.issueCodes.length === 0) {
    return (
      <div
        data-field-name={slot.key}
        className="flex flex-wrap items-center justify-between gap-2 rounded-md border border-border px-3 py-2 text-sm"
      >
        <span>{t('applications.slotNone', { name })}</span>
        <Button size="sm" variant="ghost" disabled={busy} onClick={() => void clear()}>
          {t('applications.changeAnswer')}
        </Button>
      </div>
    );
  }

  const heading = slot.state === 'empty' ? t('applications.slotEmpty', { name }) : t('applications.chooseRecord', { name });
  const staleReason = slot.state === 'stale' ? t(chosenId ? 'applications.staleKept' : 'applications.staleChoice') : null;
  const expired = t('applications.expiredBadge');
  return (
    <div
      data-field-name={slot.key}
      role="group"
      aria-label={heading}
      className="grid gap-2 rounded-md border border-border px-3 py-2 text-sm"
    >
      <div className="grid gap-0.5">
        <span className="font-medium">{heading}</span>
        {!slot.onForm && <span className="text-xs text-foreground-secondary">{t('applications.continuationPosition')}</span>}
        {staleReason && <span className="text-xs text-warning-600">{staleReason}</span>}
      </div>
      {options.length > 0 &&
        (options.length <= CARD_LIMIT ? (
          <ChoiceList
            label={heading}
            hideLabel
            value={chosenId}
            disabled={busy}
            choices={options.map((o) => ({
              value: optionId(o),
              label: optionLabel(o),
              hint:
                [o.expired ? expired : null, typeof o.note === 'string' && o.note ? o.note : null].filter(Boolean).join(' · ') || undefined,
            }))}
            onChange={choose}
          />
        ) : (
          <select
            aria-label={heading}
            className={selectClassNames()}
            value={chosenId}
            disabled={busy}
            onChange={(e) => choose(e.target.value)}
          >
            <option value="" disabled>
              {t('applications.selectOption')}
            </option>
            {options.map((o) => (
              <option key={optionId(o)} value={optionId(o)}>
                {optionLabel(o)}
                {o.expired ? ` (${expired})` : ''}
              </option>
            ))}
          </select>
        ))}
      <div className="flex flex-wrap gap-2">
        {slot.noneAllowed && !isNone && (
          <Button size="sm" variant="secondary" disabled={busy} onClick={() => void save({ explicit_none: true })}>
            {t('applications.markNone')}
          </Button>
        )}
        {(chosenId || isNone) && (
          <Button size="sm" variant="ghost" disabled={busy} onClick={() => void clear()}>
            {t('applications.clearSelection')}
          </Button>
        )}
        {chosenId && onEditInPlace && (
          <Button size="sm" variant="ghost" disabled={busy} onClick={() => onEditInPlace(slot, chosenId)}>
            {t('applications.editRecord')}
          </Button>
        )}
        {onAddInPlace && (
          <Button size="sm" variant="ghost" disabled={busy} onClick={() => onAddInPlace(slot)}>
            {t('applications.addRecord')}
          </Button>
        )}
      </div>
    </div>
  );
}
