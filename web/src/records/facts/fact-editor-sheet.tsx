// The side sheet (or dialog) that adds a fact or corrects one row, with its own Save button.
import { useMemo, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { useFactMutations, type FactHolder } from '../../core/data/records';
import { FailureNotice } from '../../core/reporting/failure-notice';
import { Button } from '../../design/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../../design/dialog';
import { useDiscardGuard } from '../../design/discard-guard';
import { useRecordLock } from '../../design/record-lock';
import { localizedLabel } from '../../i18n/i18n';
import type { FactRowData, FactTypeDescriptor, FormValues } from '../form-engine/types';
import { buildFactValues, correctedFactValues } from '../form-engine/values';
import { FactFieldsForm, useFactFieldsModel } from '../fields/fact-fields-form';
import { editorFields, rowContext, rowFormValues } from './row-values';

export interface FactEditorTarget {
  descriptor: FactTypeDescriptor;
  row?: FactRowData | null;
  /** Values the row is fixed to (a kind), not shown. */
  fixed?: Record<string, unknown>;
  /** Values a new row starts with. */
  preset?: FormValues;
}

export interface FactEditorSheetProps {
  holder: FactHolder;
  /** The holder's display name, for the title. */
  holderName: string;
  target: FactEditorTarget;
  presentation?: 'sheet' | 'dialog';
  onSaved?: (row: { fact_id: string }) => void;
  onClose: () => void;
}

export function FactEditorSheet({ holder, holderName, target, presentation = 'sheet', onSaved, onClose }: FactEditorSheetProps) {
  const { t, i18n } = useTranslation();
  const { locked } = useRecordLock();
  const { descriptor, row = null, fixed = {}, preset } = target;
  const fields = useMemo(() => editorFields(descriptor, !!row, fixed), [descriptor, row, fixed]);
  const context = useMemo(() => rowContext(row, fixed), [row, fixed]);
  const initial = useMemo(() => (row ? rowFormValues(row) : { ...(descriptor.fact_type === 'residence' ? { address_kind: 'residential' } : {}), ...preset }), [row, preset, descriptor.fact_type]);
  const model = useFactFieldsModel(descriptor, fields, initial, context);
  const mutations = useFactMutations(holder);
  const [showErrors, setShowErrors] = useState(false);
  const [failure, setFailure] = useState<unknown>(null);
  const saving = mutations.add.isPending || mutations.correct.isPending;
  const guard = useDiscardGuard(model.dirty && !saving, onClose);
  const typeName = localizedLabel(descriptor.display_name, i18n.language) || descriptor.fact_type;

  const save = async () => {
    if (saving || locked) return;
    if (!model.validation.valid) {
      setShowErrors(true);
      return;
    }
    setFailure(null);
    try {
      let reply: { fact_id?: string } | undefined;
      if (row) {
        const values = correctedFactValues(row, model.values, fields, context);
        reply = (await mutations.correct.mutateAsync({ row, values })) as { fact_id?: string };
      } else {
        const values = buildFactValues({ ...descriptor, create: fields }, model.values, context);
        reply = (await mutations.add.mutateAsync({ factType: descriptor.fact_type, values })) as { fact_id?: string };
      }
      toast.success(t('persons.detail.saved'));
      onSaved?.({ fact_id: reply?.fact_id ?? row?.fact_id ?? '' });
      onClose();
    } catch (error) {
      setFailure(error);
    }
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      void save();
    }
  };

  return (
    <>
      <Dialog open onOpenChange={guard.onOpenChange}>
        <DialogContent className={presentation === 'sheet' ? 'sm:max-w-2xl' : undefined} onKeyDown={onKeyDown}>
          <DialogHeader>
            <DialogTitle>{t('records.sheet.title', { name: holderName, type: typeName })}</DialogTitle>
            <DialogDescription className="sr-only">{typeName}</DialogDescription>
          </DialogHeader>
          {failure !== null && <FailureNotice error={failure} operation="save" />}
          <FactFieldsForm
            descriptor={descriptor}
            fields={fields}
            values={model.values}
            onChange={model.handleChange}
            validation={model.validation}
            showErrors={showErrors}
            context={context}
            onDateValidity={model.setDateValidity}
            onClearHiddenLegacy={model.clearHiddenLegacy}
            isNewRow={!row}
            employerPicking
            disabled={locked || saving}
          />
          <DialogFooter>
            <Button type="button" variant="secondary" onClick={() => guard.onOpenChange(false)}>
              {t('common.cancel')}
            </Button>
            <Button type="button" onClick={() => void save()} loading={saving} disabled={locked}>
              {t('common.save')}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
      {guard.question}
    </>
  );
}
