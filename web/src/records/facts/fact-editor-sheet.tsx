// The side sheet (or dialog) that adds a fact or corrects one row with its own Save button, and
// answers every refusal of that write: a conflict, an address still current, a second row of a
// one-row type, a "none" that rows contradict, a refused field.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { useFactMutations, useFactTypes, type FactHolder } from '../../core/data/records';
import { describeError, failureFromError, type FailureRecord } from '../../core/failures/failure';
import { FailureAlert } from '../../core/reporting/failure-notice';
import { TovaneError } from '../../core/services/service-requester';
import { Button } from '../../design/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../../design/dialog';
import { useDiscardGuard } from '../../design/discard-guard';
import { Label } from '../../design/label';
import { useRecordLock } from '../../design/record-lock';
import { localizedLabel, listText } from '../../i18n/i18n';
import { conditionText, isFieldShown } from '../form-engine/conditions';
import type { FactField, FactRowData, FactTypeDescriptor, FormValues } from '../form-engine/types';
import { buildFactValues, correctedFactValues } from '../form-engine/values';
import { ArrayDateInput } from '../fields/array-date-input';
import { FactFieldsForm, useFactFieldsModel } from '../fields/fact-fields-form';
import { FactFieldInput } from '../fields/fact-field-input';
import { ConflictPanel } from './conflict-panel';
import { FactDeleteQuestion } from './delete-fact-dialog';
import { fieldErrorMessage, mergeEditConflict, pickClash, refusedField, unpickedClashes, type EditConflict } from './edit-conflict';
import { FactSourceBadge } from './fact-source-badge';
import { editorFields, rowContext, rowFormValues } from './row-values';
import { scrollToField } from './scroll-to-field';
import { useLatestFactRow } from './use-latest-fact-row';

export interface FactEditorTarget {
  descriptor: FactTypeDescriptor;
  row?: FactRowData | null;
  /** Values the row is fixed to (a kind), not shown. */
  fixed?: Record<string, unknown>;
  /** Values a new row starts with. */
  preset?: FormValues;
  /** Several fact types the target may be: asked first ("Which kind?"). */
  kinds?: FactTypeDescriptor[];
  focusField?: string;
}

export interface FactEditorSheetProps {
  holder: FactHolder;
  /** The holder's display name, for the title. */
  holderName: string;
  target: FactEditorTarget;
  presentation?: 'sheet' | 'dialog';
  /** Opened from a case: deleting a deletable row is offered. */
  caseId?: string | null;
  /** How many other open cases use this record (the notice that saving changes them too). */
  otherCases?: number;
  /** A "none" declaration offered for a new row. */
  none?: { label: string; onDeclare: () => Promise<unknown> } | null;
  /** A refusal of an inline editor handed over: shown at once, the typed values in the form. */
  refusal?: TovaneError | null;
  /** Guided flows offer "Skip". */
  onSkip?: () => void;
  onSaved?: (row: { fact_id: string }) => void;
  onClose: () => void;
}

interface EarlierAddress {
  factId: string;
  line: string;
  suggestedTo: string;
}

function earlierAddressOf(error: TovaneError): EarlierAddress | null {
  const rows = (error.details as { rows?: { fact_id?: string; line?: string; suggested_to?: string }[] } | null)?.rows;
  const first = rows?.[0];
  return first?.fact_id ? { factId: first.fact_id, line: first.line ?? '', suggestedTo: first.suggested_to ?? '' } : null;
}

const firstEmployerRef = (fields: readonly FactField[], fixed: Record<string, unknown>) =>
  fields.find((f) => f.refers_to === 'employer' && !(f.key in fixed)) ?? null;

export function FactEditorSheet(props: FactEditorSheetProps) {
  const [target, setTarget] = useState(props.target);
  const [kind, setKind] = useState<FactTypeDescriptor | null>(props.target.kinds?.length ? null : props.target.descriptor);
  const { t, i18n } = useTranslation();
  if (!kind) {
    return (
      <Dialog open onOpenChange={(open) => !open && props.onClose()}>
        <DialogContent aria-describedby={undefined}>
          <DialogHeader>
            <DialogTitle>{t('persons.detail.whichKind')}</DialogTitle>
          </DialogHeader>
          <div className="flex flex-col gap-2">
            {props.target.kinds!.map((d) => (
              <Button key={d.fact_type} type="button" variant="secondary" onClick={() => setKind(d)}>
                {localizedLabel(d.display_name, i18n.language) || d.fact_type}
              </Button>
            ))}
          </div>
        </DialogContent>
      </Dialog>
    );
  }
  return (
    <SheetBody
      key={`${kind.fact_type}/${target.row?.fact_id ?? 'new'}/${target.row?.revision ?? ''}`}
      {...props}
      target={{ ...target, descriptor: kind }}
      onRetarget={(next) => {
        setKind(next.descriptor);
        setTarget(next);
      }}
    />
  );
}

function SheetBody({
  holder,
  holderName,
  target,
  presentation = 'sheet',
  caseId,
  otherCases = 0,
  none,
  onSkip,
  onSaved,
  onClose,
  onRetarget,
  refusal,
}: FactEditorSheetProps & { onRetarget: (target: FactEditorTarget) => void }) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const { locked } = useRecordLock();
  const factTypes = useFactTypes();
  const { descriptor, fixed: fixedProp, preset } = target;
  const fixed = useMemo(() => fixedProp ?? {}, [fixedProp]);
  const [row, setRow] = useState<FactRowData | null>(target.row ?? null);
  const fields = useMemo(() => editorFields(descriptor, !!row, fixed), [descriptor, row, fixed]);
  const context = useMemo(() => rowContext(row, fixed), [row, fixed]);
  const initial = useMemo(
    () =>
      target.row
        ? { ...rowFormValues(target.row), ...preset }
        : { ...(descriptor.fact_type === 'residence' ? { address_kind: 'residential' } : {}), ...preset },
    [target.row, preset, descriptor.fact_type],
  );
  const model = useFactFieldsModel(descriptor, fields, initial, context);
  const base = useRef<FormValues>(target.row ? rowFormValues(target.row) : {});
  const mutations = useFactMutations(holder);
  const fetchLatest = useLatestFactRow(holder);
  const [showErrors, setShowErrors] = useState(false);
  const [problem, setProblem] = useState<{ message: string; failure: FailureRecord | null } | null>(null);
  const [conflict, setConflict] = useState<EditConflict | null>(null);
  const [earlier, setEarlier] = useState<EarlierAddress | null>(null);
  const [earlierEnd, setEarlierEnd] = useState('');
  const [earlierRefused, setEarlierRefused] = useState(false);
  const [busy, setBusy] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const guard = useDiscardGuard(model.dirty && !busy, onClose);
  const typeName = localizedLabel(descriptor.display_name, language) || descriptor.fact_type;
  const employerField = firstEmployerRef(fields, fixed);
  const otherFields = employerField ? fields.filter((f) => f !== employerField) : fields;
  const isPersonHolder = holder.kind === 'person';

  // Stored values that the new choice no longer shows, and that saving will clear.
  const dropped = row
    ? fields.filter(
        (f) =>
          conditionText(row.fields?.[f.key]) !== '' &&
          !isFieldShown(f, { ...context, ...model.values }, { context }) &&
          model.values[f.key] === '',
      )
    : [];

  const refused = (error: unknown) => {
    const code = error instanceof TovaneError ? error.code : null;
    if (code === 'address_still_current' && error instanceof TovaneError) {
      const found = earlierAddressOf(error);
      if (found) {
        setEarlier(found);
        setEarlierEnd(found.suggestedTo);
        setProblem(null);
        return;
      }
    }
    if (code === 'absence_conflict' && error instanceof TovaneError) {
      const details = (error.details ?? {}) as { kind?: string; rows?: { fact_type?: string }[] };
      const kindField = [...(descriptor.create ?? [])].find((f) => f.key === 'kind');
      const kindName = localizedLabel(kindField?.value_names?.[details.kind ?? ''], language) || details.kind || '';
      // The records that stand against the "none" answer, by their types' names.
      const typeName = (type: string) =>
        localizedLabel(((factTypes.data ?? []) as FactTypeDescriptor[]).find((d) => d.fact_type === type)?.display_name, language) || type;
      const types = [...new Set((details.rows ?? []).map((r) => r.fact_type ?? ''))].filter(Boolean).map(typeName);
      setProblem({
        message: t('persons.detail.absenceConflict', {
          kind: kindName,
          count: details.rows?.length ?? 0,
          types: listText(types, language),
        }),
        failure: null,
      });
      return;
    }
    if (code === 'fact_exists') {
      setProblem({
        message: t(isPersonHolder ? 'persons.detail.oneRowOnly' : 'employers.detail.oneRowOnly', { type: typeName }),
        failure: null,
      });
      return;
    }
    if (code === 'input_invalid' || code === 'invalid_request') {
      setProblem({ message: fieldErrorMessage(error, descriptor, t, language), failure: null });
      const field = refusedField(error);
      if (field) void scrollToField(field);
      return;
    }
    setProblem({ message: describeError(t, error), failure: failureFromError(error, 'save') });
  };

  const shownRefusal = useRef(false);
  useEffect(() => {
    if (refusal && !shownRefusal.current) {
      shownRefusal.current = true;
      refused(refusal);
    }
  });

  const send = async (): Promise<{ fact_id?: string } | null> => {
    if (row) {
      const values = correctedFactValues(row, model.values, fields, context);
      return (await mutations.correct.mutateAsync({ row, values })) as { fact_id?: string };
    }
    const values = buildFactValues({ ...descriptor, create: fields }, model.values, context);
    return (await mutations.add.mutateAsync({ factType: descriptor.fact_type, values })) as { fact_id?: string };
  };

  const finish = (reply: { fact_id?: string } | null) => {
    toast.success(t('persons.detail.saved'));
    onSaved?.({ fact_id: reply?.fact_id ?? row?.fact_id ?? '' });
    onClose();
  };

  const save = async () => {
    if (busy || locked) return;
    if (unpickedClashes(conflict).length) {
      setProblem({ message: t('conflict.chooseFirst'), failure: null });
      return;
    }
    if (employerField && !model.values[employerField.key] && employerField.required) {
      setProblem({ message: t('persons.detail.chooseEmployerRequired'), failure: null });
      return;
    }
    if (!model.validation.valid) {
      setShowErrors(true);
      const v = model.validation;
      const first =
        v.hiddenLegacyKeys[0] ??
        Object.keys(v.byField).find((k) => fields.some((f) => f.key === k)) ??
        v.rowIssues.find((i) => i.kind === 'require_one_of')?.keys[0];
      if (first) void scrollToField(first);
      return;
    }
    setBusy(true);
    setProblem(null);
    try {
      finish(await send());
    } catch (error) {
      if (error instanceof TovaneError && error.code === 'stale_revision' && row) {
        try {
          const latest = await fetchLatest(row.fact_id);
          if (!latest) setProblem({ message: t('conflict.recordDeleted'), failure: null });
          else {
            const merged = mergeEditConflict(
              base.current,
              rowFormValues(latest),
              model.values,
              fields.map((f) => f.key),
            );
            base.current = rowFormValues(latest);
            setRow(latest);
            model.reset(merged.values);
            setConflict(merged.conflict);
          }
        } catch (readError) {
          refused(readError);
        }
      } else refused(error);
    } finally {
      setBusy(false);
    }
  };

  const endEarlierAndSave = async (end: string) => {
    if (!earlier || busy) return;
    setBusy(true);
    try {
      const previous = await fetchLatest(earlier.factId);
      if (!previous) throw new TovaneError(404, 'not_found', 'not_found');
      const previousFields = editorFields(descriptor, true, {});
      try {
        await mutations.correct.mutateAsync({
          row: previous,
          values: correctedFactValues(previous, { valid_to: end }, previousFields, rowContext(previous)),
        });
      } catch (error) {
        if (error instanceof TovaneError && (error.code === 'input_invalid' || error.code === 'invalid_request')) {
          setEarlierRefused(true);
          setProblem({ message: fieldErrorMessage(error, descriptor, t, language), failure: null });
          return;
        }
        throw error;
      }
      setEarlier(null);
      finish(await send());
    } catch (error) {
      refused(error);
    } finally {
      setBusy(false);
    }
  };

  const editEarlier = async () => {
    if (!earlier) return;
    const previous = await fetchLatest(earlier.factId);
    if (previous) onRetarget({ descriptor, row: previous, preset: { valid_to: earlierEnd } });
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      void save();
    }
  };

  const pick = (field: string, picked: 'theirs' | 'mine') => {
    if (!conflict) return;
    const next = pickClash(model.values, conflict, field, picked);
    model.handleChange(field, next.values[field] ?? '');
    setConflict(next.conflict);
  };

  const title = t('records.sheet.title', { name: holderName, type: typeName });
  const disabled = locked || busy;
  return (
    <>
      <Dialog open onOpenChange={guard.onOpenChange}>
        <DialogContent className={presentation === 'sheet' ? 'sm:max-w-2xl' : undefined} onKeyDown={onKeyDown}>
          <DialogHeader>
            <DialogTitle className="flex items-center gap-2">
              {title}
              {row && <FactSourceBadge source={row.source as string | undefined} showLabel />}
            </DialogTitle>
            <DialogDescription className={otherCases > 0 ? undefined : 'sr-only'}>
              {otherCases > 0 ? t('applications.sharedRecord', { count: otherCases }) : typeName}
            </DialogDescription>
          </DialogHeader>
          {conflict && <ConflictPanel conflict={conflict} fields={fields} onPick={pick} disabled={disabled} />}
          {problem && (
            <FailureAlert about={problem.message} failure={problem.failure}>
              {problem.message}
            </FailureAlert>
          )}
          {earlier && (
            <div
              className="flex flex-col gap-2 rounded-md border border-warning-border bg-warning-bg p-3"
              data-testid="address-still-current"
            >
              <p className="text-sm">{t('persons.detail.stillCurrent', { address: earlier.line })}</p>
              {earlier.suggestedTo && (
                <Button
                  type="button"
                  size="sm"
                  variant="secondary"
                  className="self-start"
                  disabled={disabled}
                  onClick={() => void endEarlierAndSave(earlier.suggestedTo)}
                >
                  {t('persons.detail.endDayBefore', { date: earlier.suggestedTo })}
                </Button>
              )}
              <div className="flex flex-wrap items-end gap-2">
                <div className="flex flex-col gap-1">
                  <Label htmlFor="earlier-address-end">{t('persons.detail.endOn')}</Label>
                  <ArrayDateInput
                    id="earlier-address-end"
                    ariaLabel={t('persons.detail.endOn')}
                    value={earlierEnd}
                    onChange={setEarlierEnd}
                  />
                </div>
                <Button type="button" size="sm" disabled={disabled || !earlierEnd} onClick={() => void endEarlierAndSave(earlierEnd)}>
                  {t('persons.detail.endAndSave')}
                </Button>
                {earlierRefused && (
                  <Button type="button" size="sm" variant="ghost" onClick={() => void editEarlier()}>
                    {t('persons.detail.editEarlierRow')}
                  </Button>
                )}
              </div>
            </div>
          )}
          {employerField && (
            <div className="flex flex-col gap-1">
              <Label>
                {localizedLabel(employerField.display_name, language) || employerField.key}
                {employerField.required && <span aria-hidden="true"> *</span>}
              </Label>
              <FactFieldInput
                field={employerField}
                factType={descriptor.fact_type}
                values={model.values}
                context={context}
                onChange={model.handleChange}
                employerPicking
                disabled={disabled}
              />
            </div>
          )}
          <FactFieldsForm
            descriptor={descriptor}
            fields={otherFields}
            values={model.values}
            onChange={model.handleChange}
            validation={model.validation}
            showErrors={showErrors}
            context={context}
            onDateValidity={model.setDateValidity}
            onClearHiddenLegacy={model.clearHiddenLegacy}
            isNewRow={!row}
            employerPicking
            used={target.focusField ? new Set([target.focusField]) : undefined}
            disabled={disabled}
          />
          {dropped.length > 0 && (
            <p className="text-xs text-foreground-muted">
              {t('form.droppedOnSave', {
                fields: listText(
                  dropped.map((f) => localizedLabel(f.display_name, language) || f.key),
                  language,
                ),
              })}
            </p>
          )}
          <DialogFooter className="flex-wrap">
            {caseId && row && descriptor.deletable && (
              <Button type="button" variant="ghost" className="mr-auto" disabled={disabled} onClick={() => setDeleting(true)}>
                {t('records.editor.delete')}
              </Button>
            )}
            {none && !row && (
              <Button
                type="button"
                variant="secondary"
                disabled={disabled || model.dirty}
                onClick={() => void none.onDeclare().then(onClose, (error: unknown) => refused(error))}
              >
                {none.label}
              </Button>
            )}
            {onSkip && (
              <Button type="button" variant="ghost" onClick={onSkip}>
                {t('applications.skip')}
              </Button>
            )}
            <Button type="button" variant="secondary" onClick={() => guard.onOpenChange(false)}>
              {t('common.cancel')}
            </Button>
            <Button type="button" onClick={() => void save()} loading={busy} disabled={locked}>
              {t('common.save')}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
      {guard.question}
      {row && deleting && (
        <FactDeleteQuestion row={row} descriptor={descriptor} remove={mutations.remove} onOpenChange={setDeleting} onDeleted={onClose} />
      )}
    </>
  );
}
