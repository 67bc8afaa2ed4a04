// A fact's fields as a form: shown fields in display order, marks and hints, folding of the
// optional details, label-prefix groups and the grid.
import { useCallback, useId, useMemo, useState, type FocusEvent, type KeyboardEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../design/button';
import { Label } from '../../design/label';
import { mergeClassNames } from '../../design/merge-class-names';
import { localizedLabel } from '../../i18n/i18n';
import { conditionFields, isFieldRequired, isFieldShown } from '../form-engine/conditions';
import { orderFields } from '../form-engine/order';
import { isCheckboxField, type ConditionContext, type FactField, type FactTypeDescriptor, type FormValues } from '../form-engine/types';
import { isSkippedField, issueMessage, validateFactValues, type FactIssue, type ValidationResult } from '../form-engine/validate';
import { applyFieldChange } from '../form-engine/values';
import { FactFieldInput } from './fact-field-input';

export interface FactFieldsModel {
  values: FormValues;
  touched: ReadonlySet<string>;
  invalidDates: ReadonlySet<string>;
  validation: ValidationResult;
  dirty: boolean;
  handleChange: (key: string, value: string) => void;
  setDateValidity: (key: string, invalid: boolean) => void;
  clearHiddenLegacy: (key: string) => void;
  reset: (values: FormValues) => void;
}

/** The state of a fact form kept in memory: values, touched keys, invalid dates and their validation. */
export function useFactFieldsModel(
  descriptor: FactTypeDescriptor,
  fields: readonly FactField[],
  initial: FormValues,
  context: ConditionContext = {},
): FactFieldsModel {
  const [values, setValues] = useState<FormValues>(initial);
  const [touched, setTouched] = useState<ReadonlySet<string>>(new Set());
  const [invalidDates, setInvalidDates] = useState<ReadonlySet<string>>(new Set());
  const [dirty, setDirty] = useState(false);
  const handleChange = useCallback(
    (key: string, value: string) => {
      setValues((current) => applyFieldChange(fields, current, key, value, context, { factType: descriptor.fact_type }));
      setTouched((current) => new Set([...current, key]));
      setDirty(true);
    },
    [fields, context, descriptor.fact_type],
  );
  const setDateValidity = useCallback((key: string, invalid: boolean) => {
    setInvalidDates((current) => {
      if (current.has(key) === invalid) return current;
      const next = new Set(current);
      if (invalid) next.add(key);
      else next.delete(key);
      return next;
    });
  }, []);
  const clearHiddenLegacy = useCallback((key: string) => {
    setValues((current) => ({ ...current, [key]: '' }));
    setDirty(true);
  }, []);
  const reset = useCallback((next: FormValues) => {
    setValues(next);
    setTouched(new Set());
    setInvalidDates(new Set());
    setDirty(false);
  }, []);
  const validation = useMemo(
    () => validateFactValues(descriptor, fields, values, { context, touchedKeys: touched, invalidDates }),
    [descriptor, fields, values, context, touched, invalidDates],
  );
  return { values, touched, invalidDates, validation, dirty, handleChange, setDateValidity, clearHiddenLegacy, reset };
}

const WIDE_KEY = /address|explanation|details|description|comments|notes|reasons|duties/i;
const PREFIX = /^(.+?)[:：]\s*(.+)$/;

/** Columns of the grid by the number of fields laid out. */
export function gridColumns(count: number): 1 | 2 | 3 | 4 {
  if (count <= 1) return 1;
  if (count === 2) return 2;
  if (count === 3 || count === 5) return 3;
  return 4;
}

/** How many columns a field spans in a grid of that many columns. */
export function fieldSpan(field: FactField, columns: number): number {
  if ((field.max_length ?? 0) > 200) return columns;
  if ((field.max_length ?? 0) > 120 || WIDE_KEY.test(field.key)) return Math.min(2, columns);
  return 1;
}

// The columns follow the form's own width (it is a size container), not the window's: the same form
// stands in a page's wide middle and in a narrow side column, and each field keeps about 14rem.
const COLUMN_CLASSES = {
  1: 'grid-cols-1',
  2: '@md:grid-cols-2',
  3: '@md:grid-cols-2 @2xl:grid-cols-3',
  4: '@md:grid-cols-2 @4xl:grid-cols-4',
} as const;
const SPAN_CLASSES: Record<number, string> = {
  1: '',
  2: '@md:col-span-2',
  3: '@md:col-span-2 @2xl:col-span-3',
  4: '@md:col-span-2 @4xl:col-span-4',
};

/** Keys that must stay out of the fold: used, needed, required or conditionally required, check boxes, and the fields linked to these. */
export function unfoldedKeys(
  descriptor: FactTypeDescriptor,
  fields: readonly FactField[],
  values: Record<string, unknown>,
  context: ConditionContext,
  needed: ReadonlySet<string>,
  used: ReadonlySet<string>,
): Set<string> {
  const keep = new Set<string>();
  for (const f of fields) {
    if (
      used.has(f.key) ||
      needed.has(f.key) ||
      f.required ||
      f.required_when ||
      isCheckboxField(f) ||
      isFieldRequired(f, values, { context })
    )
      keep.add(f.key);
  }
  for (const group of descriptor.require_one_of ?? []) group.forEach((k) => keep.add(k));
  for (let changed = true; changed;) {
    changed = false;
    const mark = (k: string) => {
      if (!keep.has(k)) {
        keep.add(k);
        changed = true;
      }
    };
    for (const f of fields) {
      const reads = [...conditionFields(f.shown_when), ...conditionFields(f.required_when), ...(f.enum_by ? [f.enum_by.field] : [])];
      if (keep.has(f.key)) reads.forEach(mark);
      else if (reads.some((k) => keep.has(k)) && (f.required_when || f.enum_by)) mark(f.key);
    }
    for (const { start, end } of descriptor.date_order ?? []) {
      if (keep.has(start)) mark(end);
      if (keep.has(end)) mark(start);
    }
  }
  return keep;
}

interface LaidOutField {
  field: FactField;
  label: string;
  group: string | null;
}

/** Labels sharing a "Prefix: rest" form (three or more, among five or more fields) are grouped under the prefix. */
export function groupByLabelPrefix(fields: readonly FactField[], language: string): LaidOutField[] {
  const labels = fields.map((f) => localizedLabel(f.display_name, language) || f.key);
  const prefixes = labels.map((label) => PREFIX.exec(label)?.[1]?.trim() ?? null);
  const counts = new Map<string, number>();
  prefixes.forEach((p) => p && counts.set(p, (counts.get(p) ?? 0) + 1));
  return fields.map((field, i) => {
    const prefix = prefixes[i];
    if (fields.length >= 5 && prefix && (counts.get(prefix) ?? 0) >= 3) {
      const rest = PREFIX.exec(labels[i]!)![2]!.trim();
      return { field, label: rest.charAt(0).toUpperCase() + rest.slice(1), group: prefix };
    }
    return { field, label: labels[i]!, group: null };
  });
}

export interface FactFieldsFormProps {
  descriptor: FactTypeDescriptor;
  fields: readonly FactField[];
  values: FormValues;
  onChange: (key: string, value: string) => void;
  validation: ValidationResult;
  /** Show `required` issues (after a save attempt); other issues always show. */
  showErrors?: boolean;
  context?: ConditionContext;
  /** Keys a case needs. */
  needed?: ReadonlySet<string>;
  /** Keys the caller uses (never folded). */
  used?: ReadonlySet<string>;
  onDateValidity?: (key: string, invalid: boolean) => void;
  onClearHiddenLegacy?: (key: string) => void;
  onBlur?: (event: FocusEvent<HTMLElement>) => void;
  onKeyDown?: (event: KeyboardEvent<HTMLElement>) => void;
  disabled?: boolean;
  isNewRow?: boolean;
  employerPicking?: boolean;
  /** The form saves by itself: the needed hint says so. */
  autosave?: boolean;
  className?: string;
}

const EMPTY: ReadonlySet<string> = new Set();

export function FactFieldsForm({
  descriptor,
  fields,
  values,
  onChange,
  validation,
  showErrors = false,
  context = {},
  needed = EMPTY,
  used = EMPTY,
  onDateValidity,
  onClearHiddenLegacy,
  onBlur,
  onKeyDown,
  disabled = false,
  isNewRow = false,
  employerPicking = false,
  autosave = false,
  className,
}: FactFieldsFormProps) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const idPrefix = useId();
  const [foldOpen, setFoldOpen] = useState(false);
  const merged = useMemo(() => ({ ...context, ...values }), [context, values]);
  const byKey = useMemo(() => new Map(fields.map((f) => [f.key, f])), [fields]);

  const ordered = useMemo(() => orderFields(fields, descriptor.date_order ?? []), [fields, descriptor.date_order]);
  const shown = ordered.filter((f) => !isSkippedField(descriptor, f, fields, values) && isFieldShown(f, merged, { context }));
  const keep = unfoldedKeys(descriptor, fields, merged, context, needed, used);
  const visibleIssues = (key: string): FactIssue[] => (validation.byField[key] ?? []).filter((i) => showErrors || i.kind !== 'required');
  const folded = shown.filter((f) => !keep.has(f.key));
  const open = foldOpen || folded.some((f) => visibleIssues(f.key).length > 0);
  const main = shown.filter((f) => keep.has(f.key));
  const neededNotRequired = shown.some((f) => needed.has(f.key) && !isFieldRequired(f, merged, { context }));

  const renderFields = (list: readonly FactField[]) => {
    const laidOut = groupByLabelPrefix(list, language);
    const columns = gridColumns(list.length);
    const nodes: ReactNode[] = [];
    let lastGroup: string | null = null;
    for (const { field, label, group } of laidOut) {
      if (group && group !== lastGroup) {
        nodes.push(
          <p
            key={`group-${group}`}
            className={mergeClassNames('text-xs font-semibold uppercase text-foreground-muted', SPAN_CLASSES[columns])}
          >
            {group}
          </p>,
        );
      }
      lastGroup = group;
      const id = `${idPrefix}-${field.key}`;
      const issues = visibleIssues(field.key);
      const mark = isFieldRequired(field, merged, { context }) || needed.has(field.key);
      const messageId = issues.length ? `${id}-issues` : undefined;
      nodes.push(
        <div
          key={field.key}
          className={mergeClassNames('flex flex-col gap-1', SPAN_CLASSES[fieldSpan(field, columns)])}
          data-field={field.key}
        >
          <Label htmlFor={id}>
            {label}
            {mark && <span aria-hidden="true"> *</span>}
          </Label>
          <FactFieldInput
            id={id}
            field={field}
            factType={descriptor.fact_type}
            values={values}
            context={context}
            onChange={onChange}
            onBlur={onBlur}
            onKeyDown={onKeyDown}
            onDateValidity={onDateValidity}
            isNewRow={isNewRow}
            employerPicking={employerPicking}
            needed={needed.has(field.key)}
            disabled={disabled}
            error={issues.length > 0}
            ariaLabel={label}
            describedBy={messageId}
          />
          {issues.length > 0 && (
            <p id={messageId} className="text-xs text-error-600" role="alert">
              {issues.map((issue) => issueMessage(issue, t, byKey, language)).join(' ')}
            </p>
          )}
        </div>,
      );
    }
    return <div className={mergeClassNames('grid grid-cols-1 gap-3', COLUMN_CLASSES[columns])}>{nodes}</div>;
  };

  const hidden = validation.issues.filter((i): i is Extract<FactIssue, { kind: 'hidden_legacy' }> => i.kind === 'hidden_legacy');
  // "Fill in one of" waits until something is typed (or a save is tried): an empty form is not wrong yet.
  const typed = fields.some((f) => (values[f.key] ?? '') !== '' && !(f.key in (context ?? {})));
  const rowIssues = validation.rowIssues.filter((i) => showErrors || (i.kind !== 'required' && (i.kind !== 'require_one_of' || typed)));
  const fullName =
    descriptor.fact_type === 'name' ? [values.given_name?.trim(), values.family_name?.trim()].filter(Boolean).join(' ') || '—' : null;

  return (
    <div className={mergeClassNames('@container flex flex-col gap-3', className)}>
      {hidden.map((issue) => (
        <div
          key={issue.key}
          className="flex items-center gap-2 rounded-md border border-warning-border bg-warning-bg px-3 py-2 text-sm"
          data-field-name={issue.key}
        >
          <span className="flex-1">{issueMessage(issue, t, byKey, language)}</span>
          {onClearHiddenLegacy && (
            <Button type="button" size="sm" variant="secondary" onClick={() => onClearHiddenLegacy(issue.key)} disabled={disabled}>
              {t('form.clearField')}
            </Button>
          )}
        </div>
      ))}
      {renderFields(main)}
      {fullName !== null && (
        <p className="text-sm text-foreground-secondary">
          {t('records.form.fullName')}: <span className="text-foreground-primary">{fullName}</span>
        </p>
      )}
      {folded.length > 0 && (
        <div className="flex flex-col gap-2">
          <Button type="button" variant="ghost" size="sm" className="self-start" aria-expanded={open} onClick={() => setFoldOpen(!open)}>
            {t('form.moreFields', { count: folded.length })}
          </Button>
          {open && renderFields(folded)}
        </div>
      )}
      {rowIssues.map((issue, i) => (
        <p key={i} className="text-xs text-error-600" role="alert">
          {issueMessage(issue, t, byKey, language)}
        </p>
      ))}
      {neededNotRequired && (
        <p className="text-xs text-foreground-muted">{autosave ? t('form.neededHintAutosave') : t('form.neededHint')}</p>
      )}
    </div>
  );
}
