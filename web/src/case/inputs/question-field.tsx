// One question of the inputs editor: its control by the rules of its field, its status line and
// its "Not applicable" box.
import { memo, useCallback, useEffect, useMemo, useSyncExternalStore } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../design/button';
import { localizedLabel } from '../../i18n/i18n';
import { ChoiceGroup } from '../../records';
import { ItemStatusBadge, RadioCards } from './question-fields';
import { type QuestionEntry } from './field-description';
import { reportFieldConfigDefect, RequirementField, type FieldControl } from './requirement-field';
import { mergeClassNames } from '../../design/merge-class-names';
import { visibleIssueCodes } from './field-helpers';
import { inputKey } from '../case-items';
import { answersEqual, fieldProblem, InputsSync } from './inputs-sync';

const BENIGN_STATUSES = new Set([
  'known',
  'known_none',
  'missing',
  'unset',
  'unknown',
  'selection_required',
  'selection_stale',
  'inactive',
]);

import { isYesNo, optionsOf, type EditorField } from './editor-field';

export const QuestionField = memo(function QuestionField({
  field,
  sync,
  fields,
  participantId,
  locked,
  label,
  language,
}: {
  field: EditorField;
  sync: InputsSync;
  fields: readonly EditorField[];
  participantId: string;
  locked: boolean;
  label: string;
  language: string;
}) {
  const { t } = useTranslation();
  const entry = field.entry as QuestionEntry;
  useSyncExternalStore(
    useCallback((listener: () => void) => sync.subscribeRef(field.ref, listener), [sync, field.ref]),
    () => sync.refVersion(field.ref),
  );
  const answer = sync.answer(field.ref);
  const id = `q-${participantId}-${field.ref}`;
  const trigger = entry.domain_by?.ref ? fields.find((f) => f.ref === entry.domain_by!.ref) : undefined;
  const triggerEmpty = !!trigger && !sync.answer(trigger.ref).value;
  const disabled = locked || answer.none || triggerEmpty;
  const problem = !answer.none && answer.value ? fieldProblem(field, answer.value) : null;
  const set = (value: string, saveNow = false) => sync.change(field.ref, { value, none: false }, { saveNow });
  const triggerValue = trigger ? sync.answer(trigger.ref).value : null;
  const options =
    entry.domain_by && triggerValue !== null
      ? (entry.domain_by.cases?.[triggerValue] ?? []).map((value) => ({
          value,
          label: localizedLabel(entry.value_names?.[value], language) || value,
        }))
      : optionsOf(entry, language);
  const yesNo = isYesNo(entry);
  const codes = visibleIssueCodes(entry.issue_codes);
  // A dependent choice no longer offered for the trigger's new answer is emptied.
  useEffect(() => {
    if (trigger && answer.value && !options.some((o) => o.value === answer.value)) sync.change(field.ref, { value: '', none: false });
  }, [trigger, answer.value, options, sync, field.ref]);
  // A date entry that is no day yet is the field's error until mended, disabled or left.
  const badDate = field.kind === 'date' && sync.isBadEntry(field.ref);
  useEffect(() => {
    if (disabled) sync.setBadEntry(field.ref, false);
  }, [disabled, sync, field.ref]);
  useEffect(() => () => sync.setBadEntry(field.ref, false), [sync, field.ref]);
  const problemText =
    problem === 'date' || badDate
      ? t('form.dateInvalid')
      : problem === 'invalid_length'
        ? t('form.maxLength', { max: entry.max_length })
        : problem
          ? localizedLabel(entry.pattern_note, language) || t('form.patternMismatch')
          : null;
  // The form state of this question as the field drawing reads it: its answer by ref.
  const binding = useMemo(() => {
    const control: FieldControl = {
      get: (ref) => sync.answer(ref).value,
      // Answers are texts: a yes/no box as "true"/"false", several choices joined by commas.
      set: (ref, value) => {
        const text =
          typeof value === 'string' ? value : typeof value === 'boolean' ? String(value) : Array.isArray(value) ? value.join(',') : null;
        if (text !== null) sync.change(ref, { value: text, none: false });
      },
      subscribe: (ref, listener) => sync.subscribeRef(ref, listener),
    };
    return {
      control,
      getValues: control.get,
      setValue: control.set,
      register: (ref: string) => ({
        name: ref,
        value: sync.answer(ref).value,
        onChange: (e: { target: { value: string } }) => control.set(ref, e.target.value),
        onBlur: () => {},
      }),
      // The date entry reports from inside its own state update: the editor hears of it after that.
      setError: (ref: string) => queueMicrotask(() => sync.setBadEntry(ref, true)),
      clearErrors: (ref: string) => queueMicrotask(() => sync.setBadEntry(ref, false)),
    };
  }, [sync]);

  if (field.description.type === 'info')
    return (
      <div className="col-span-full" data-field-name={inputKey(participantId, field.ref)}>
        <RequirementField field={{ ...field.description, label }} {...binding} />
      </div>
    );

  let control;
  if (field.description.type === 'file') {
    // The case's answers are texts; a file picked here would have no reference the service keeps.
    reportFieldConfigDefect('unsupported_field_type', field.description);
    control = <p className="text-sm text-error-600">{t('form.unsupportedType', { ns: 'errors', type: 'file' })}</p>;
  } else if (field.kind === 'select' && !entry.domain_by && options.length === 1 && !entry.none_allowed) {
    const only = options[0]!;
    const pressed = answer.value === only.value;
    control = (
      <div className="grid gap-1">
        <Button
          data-testid="single-option-toggle"
          variant={pressed ? 'primary' : 'outline'}
          aria-pressed={pressed}
          disabled={disabled}
          onClick={() => sync.change(field.ref, { value: pressed ? '' : only.value, none: false }, { saveNow: true })}
        >
          {pressed ? only.label : `${t('applications.confirmOption')}: ${only.label}`}
        </Button>
        <span className="text-xs text-foreground-secondary">{t('applications.singleOptionHint')}</span>
      </div>
    );
  } else if (field.kind === 'select' && yesNo) {
    const ordered = ['no', 'yes'].map((v) => options.find((o) => o.value === v)!);
    control = <ChoiceGroup id={id} options={ordered} value={answer.value} ariaLabel={label} disabled={disabled} onChange={(v) => set(v)} />;
  } else if (field.kind === 'select' && !entry.domain_by && options.length >= 2 && options.length <= 4 && !entry.none_allowed) {
    control = <RadioCards id={id} label={label} options={options} value={answer.value} disabled={disabled} onChange={(v) => set(v)} />;
  }
  const known = answersEqual(answer, sync.held.get(field.ref)) && (answer.value !== '' || answer.none);
  const statusLine = (
    <>
      {triggerEmpty && trigger && (
        <p className="text-xs text-foreground-secondary">
          {t('applications.answerFirst', { name: localizedLabel(trigger.entry.display_name, language) || trigger.ref })}
        </p>
      )}
      <div className="flex flex-wrap items-center gap-3 text-xs text-foreground-secondary">
        {(codes.length > 0 || !BENIGN_STATUSES.has(entry.status)) && (
          <ItemStatusBadge status={entry.status} optional={entry.optional} issueCodes={entry.issue_codes} />
        )}
        {known && !codes.length && <span className="text-success-600">{t('applications.autosave.saved')}</span>}
        {entry.none_allowed && (
          <label className="inline-flex items-center gap-1.5">
            <input
              type="checkbox"
              checked={answer.none}
              disabled={locked}
              onChange={(e) => sync.change(field.ref, { value: '', none: e.target.checked })}
            />
            {t('applications.declareNone')}
          </label>
        )}
      </div>
    </>
  );
  const wide = field.description.type === 'textarea' ? 'sm:col-span-2' : '';
  // Each question is positioned (without a z-index, so no stacking context of its own): the browser
  // then paints it as a unit of its own, and a keystroke repaints the question typed into instead of
  // every question of the page's grid.
  if (!control)
    return (
      <div className={mergeClassNames('relative flex flex-col gap-1', wide)} data-field-name={inputKey(participantId, field.ref)}>
        <RequirementField
          field={{ ...field.description, label, options }}
          {...binding}
          required={!entry.optional}
          disabled={disabled}
          domId={id}
          errors={
            problemText
              ? { [field.ref]: { type: badDate || problem === 'date' ? 'date' : (problem ?? 'invalid'), message: problemText } }
              : {}
          }
        />
        {statusLine}
      </div>
    );
  // Option cards of three or more take two columns of a grid, so that their labels stay readable.
  const cards = field.kind === 'select' && !yesNo && options.length >= 3 && options.length <= 4 && !entry.domain_by && !entry.none_allowed;
  return (
    <div
      className={mergeClassNames('relative grid content-start gap-1', cards && 'sm:col-span-2')}
      data-field-name={inputKey(participantId, field.ref)}
    >
      <label htmlFor={id} className="text-sm font-medium text-foreground-secondary">
        {label}
        {!entry.optional && <span aria-hidden="true"> *</span>}
      </label>
      {control}
      {problemText && <p className="text-xs text-error-600">{problemText}</p>}
      {statusLine}
    </div>
  );
});
