// One question of a case drawn from its field description: the control its type asks for, inside
// the frame of label, help, live errors and the form-state error. The form state is handed in as
// small functions (register, values, errors) and, for controlled fields and lists, a control.
import { CircleHelp, Eye, EyeOff } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../design/button';
import { Input } from '../../design/input';
import { Textarea } from '../../design/textarea';
import { mergeClassNames } from '../../design/merge-class-names';
import { SearchableSelect } from '../../design/searchable-select';
import { Tooltip } from '../../design/tooltip';
import { ArrayDateInput } from '../../records';
import { selectClassNames } from '../ui/choice-list';
import { ArrayFieldTable, type ArrayItem, type ItemField } from './array-field-table';
import { rowLimits, type DependsOptions, type FieldOption } from './field-helpers';
import { FieldErrorList, MultiSelect, type LiveError } from './question-fields';

/** A field as the form engine describes it for drawing. */
export interface FieldDescription {
  id: string;
  name: string;
  label: string;
  type: string;
  required?: boolean;
  disabled?: boolean;
  placeholder?: string | null;
  description?: string | null;
  help_text?: string | null;
  default_value?: unknown;
  options?: FieldOption[] | null;
  validation?: {
    min?: number | null;
    max?: number | null;
    min_length?: number | null;
    max_length?: number | null;
    pattern?: string | null;
    custom_message?: string | null;
  } | null;
  depends_options?: DependsOptions | null;
  metadata?: {
    open_end?: boolean | null;
    show_toggle?: boolean | null;
    system_managed?: boolean | null;
    managed_by?: string | null;
    style?: string | null;
    item_fields?: ItemField[] | null;
    min_items?: number | null;
    max_items?: number | null;
  } | null;
  fields?: ItemField[] | null;
  arrayItemFields?: ItemField[] | null;
  array_config?: { item_sections?: { fields: ItemField[] }[] | null; min_items?: number | null; max_items?: number | null } | null;
  min_items?: number | null;
  max_items?: number | null;
}

/** A value kept by the form state, read and written by name, with a listener per name. */
export interface FieldControl {
  get(name: string): unknown;
  set(name: string, value: unknown): void;
  subscribe(name: string, listener: () => void): () => void;
}

export interface FormFieldError {
  type: string;
  message?: string;
}

export interface ValidationRules {
  min?: { value: number; message: string };
  max?: { value: number; message: string };
  minLength?: { value: number; message: string };
  maxLength?: { value: number; message: string };
  pattern?: { value: RegExp; message: string };
}

export interface RegisteredField {
  name: string;
  value: string;
  onChange: (event: { target: { value: string } }) => void;
  onBlur: () => void;
}

type Translate = (key: string, options?: Record<string, unknown>) => string;

/** The checks a field gives the form state; none of them makes it required (the service decides that). */
export function validationRules(validation: FieldDescription['validation'], t: Translate): ValidationRules {
  const rules: ValidationRules = {};
  if (!validation) return rules;
  const num = (v: number | null | undefined): v is number => typeof v === 'number' && Number.isFinite(v);
  if (num(validation.min)) rules.min = { value: validation.min, message: t('form.minRule', { ns: 'errors', min: validation.min }) };
  if (num(validation.max)) rules.max = { value: validation.max, message: t('form.maxRule', { ns: 'errors', max: validation.max }) };
  if (num(validation.min_length))
    rules.minLength = { value: validation.min_length, message: t('form.minLengthRule', { ns: 'errors', n: validation.min_length }) };
  if (num(validation.max_length))
    rules.maxLength = { value: validation.max_length, message: t('form.maxLengthRule', { ns: 'errors', n: validation.max_length }) };
  if (validation.pattern) {
    try {
      rules.pattern = { value: new RegExp(validation.pattern, 'u'), message: validation.custom_message || t('form.patternMismatch') };
    } catch {
      // A pattern that does not compile checks nothing.
    }
  }
  return rules;
}

/** The first rule a value breaks, as its message; an empty value breaks none. */
export function ruleProblem(rules: ValidationRules, value: string): string | null {
  if (value === '') return null;
  const length = [...value].length;
  if (rules.minLength && length < rules.minLength.value) return rules.minLength.message;
  if (rules.maxLength && length > rules.maxLength.value) return rules.maxLength.message;
  const n = Number(value);
  if (rules.min && Number.isFinite(n) && n < rules.min.value) return rules.min.message;
  if (rules.max && Number.isFinite(n) && n > rules.max.value) return rules.max.message;
  if (rules.pattern && !new RegExp(`^(?:${rules.pattern.value.source})$`, 'u').test(value)) return rules.pattern.message;
  return null;
}

export type FieldConfigDefectKind = 'array_missing_control' | 'unsupported_field_type';
const reportedDefects = new Set<string>();

/** Reports a configuration defect on the console, once per kind, field and type. */
export function reportFieldConfigDefect(kind: FieldConfigDefectKind, field: Pick<FieldDescription, 'id' | 'type'>) {
  const key = `${kind}\n${field.id}\n${field.type}`;
  if (reportedDefects.has(key)) return;
  reportedDefects.add(key);
  console.error(`FieldConfigDefect: ${kind} (${field.id}, ${field.type})`);
}

/** The kinds of control by field type; `defect` names what cannot be drawn. */
export function fieldControlKind(
  field: Pick<FieldDescription, 'type' | 'metadata'>,
  hasControl: boolean,
): { kind: string; defect?: FieldConfigDefectKind } {
  if (field.metadata?.system_managed) return { kind: 'hidden' };
  switch (field.type) {
    case 'text':
    case 'email':
    case 'tel':
    case 'number':
      return { kind: 'input' };
    case 'date':
    case 'password':
    case 'textarea':
    case 'select':
    case 'multi-select':
    case 'radio':
    case 'checkbox':
    case 'file':
    case 'info':
      return { kind: field.type };
    case 'array':
      return hasControl ? { kind: 'array' } : { kind: 'array', defect: 'array_missing_control' };
    default:
      return { kind: 'unsupported', defect: 'unsupported_field_type' };
  }
}

const noop = () => () => {};

/** Redraws when the control's value of this name changes. */
function useControlValue(control: FieldControl | undefined, name: string): unknown {
  const subscribe = useCallback((listener: () => void) => (control ? control.subscribe(name, listener) : noop()), [control, name]);
  return useSyncExternalStore(subscribe, () => control?.get(name));
}

const asText = (v: unknown) => (v === null || v === undefined ? '' : String(v));

export interface RequirementFieldProps {
  field: FieldDescription;
  register: (name: string, rules?: ValidationRules) => RegisteredField;
  errors?: Record<string, FormFieldError | undefined>;
  setValue: (name: string, value: unknown) => void;
  getValues: (name: string) => unknown;
  control?: FieldControl;
  required?: boolean;
  disabled?: boolean;
  formValues?: Record<string, unknown>;
  realtimeErrors?: readonly LiveError[];
  onFieldBlur?: (name: string) => void;
  labelSuffix?: ReactNode;
  labelClassName?: string;
  domId?: string;
  setError?: (name: string, error: FormFieldError) => void;
  clearErrors?: (name: string) => void;
}

export function RequirementField({
  field,
  register,
  errors = {},
  setValue,
  getValues,
  control,
  required = !!field.required,
  disabled: disabledProp,
  realtimeErrors = [],
  onFieldBlur,
  labelSuffix,
  labelClassName,
  domId,
  setError,
  clearErrors,
}: RequirementFieldProps) {
  const { t } = useTranslation();
  useControlValue(control, field.name);
  const [revealed, setRevealed] = useState(false);
  const id = domId ?? field.id;
  const disabled = !!(disabledProp || field.disabled);
  const { kind, defect } = fieldControlKind(field, !!control);
  useEffect(() => {
    if (defect) reportFieldConfigDefect(defect, field);
  }, [defect, field]);
  const name = field.name;
  const value = asText(getValues(name));
  const options = field.options ?? [];
  const rules = useMemo(() => validationRules(field.validation, t), [field.validation, t]);
  const registered = () => {
    const r = register(name, rules);
    return {
      ...r,
      onBlur: () => {
        r.onBlur();
        onFieldBlur?.(name);
      },
    };
  };

  // A date entry that is no day is the field's error until mended, disabled or left.
  const dateError = kind === 'date' && errors[name]?.type === 'date';
  const clear = useRef(clearErrors);
  clear.current = clearErrors;
  useEffect(() => {
    if (kind === 'date' && disabled) clear.current?.(name);
  }, [kind, disabled, name]);
  useEffect(() => () => void (kind === 'date' && clear.current?.(name)), [kind, name]);

  if (kind === 'hidden') return <input type="hidden" name={name} value={value} data-managed-by={field.metadata?.managed_by ?? undefined} />;
  if (kind === 'unsupported')
    return <p className="text-sm text-error-600">{t('form.unsupportedType', { ns: 'errors', type: field.type })}</p>;
  if (kind === 'info') {
    const note = value || asText(field.default_value) || field.help_text;
    return field.metadata?.style === 'section_header' ? (
      <div className="col-span-full grid gap-1">
        <h4 className="text-sm font-semibold text-foreground-primary">{field.label}</h4>
        {note && <p className="text-sm text-foreground-secondary">{note}</p>}
      </div>
    ) : (
      <div className="col-span-full rounded-md border-l-4 border-accent-500 bg-accent-50 px-3 py-2 text-sm">
        <strong className="block">{field.label}</strong>
        {note}
      </div>
    );
  }
  if (kind === 'checkbox' && !options.length) {
    return (
      <div className="grid gap-1 sm:col-span-2">
        <label className="flex items-start gap-2 rounded-md border border-border p-3 text-sm">
          <input
            id={id}
            type="checkbox"
            name={name}
            checked={value === 'true'}
            disabled={disabled}
            onChange={(e) => setValue(name, e.target.checked)}
            onBlur={() => onFieldBlur?.(name)}
          />
          <span>
            {field.label}
            {required && <span aria-hidden="true"> *</span>}
          </span>
        </label>
        {field.help_text && !errors[name] && <p className="text-xs text-foreground-secondary">{field.help_text}</p>}
        {errors[name]?.message && <p className="text-xs text-error-600">{errors[name]!.message}</p>}
      </div>
    );
  }

  let controlNode: ReactNode;
  let span = '';
  const placeholder = field.placeholder ?? undefined;
  if (kind === 'input') {
    controlNode = (
      <Input
        id={id}
        type={field.type === 'number' ? 'number' : field.type === 'text' ? 'text' : field.type}
        step={field.type === 'number' ? 'any' : undefined}
        autoCapitalize="off"
        autoCorrect="off"
        spellCheck={false}
        placeholder={placeholder}
        disabled={disabled}
        error={!!errors[name]}
        {...registered()}
      />
    );
  } else if (kind === 'date') {
    controlNode = control ? (
      <ArrayDateInput
        id={id}
        name={name}
        value={value}
        disabled={disabled}
        error={dateError}
        openEnded={!!field.metadata?.open_end}
        onValidityChange={(bad) => (bad ? setError?.(name, { type: 'date', message: t('form.dateInvalid') }) : clearErrors?.(name))}
        onChange={(v) => setValue(name, v)}
        onBlur={() => onFieldBlur?.(name)}
      />
    ) : (
      <Input id={id} type="date" disabled={disabled} {...registered()} />
    );
  } else if (kind === 'password') {
    controlNode = (
      <div className="flex items-center gap-1">
        <Input id={id} type={revealed ? 'text' : 'password'} autoComplete="off" disabled={disabled} {...registered()} />
        {field.metadata?.show_toggle && (
          <Button
            size="sm"
            variant="ghost"
            aria-label={t(revealed ? 'applications.hidePassword' : 'applications.showPassword')}
            aria-pressed={revealed}
            onClick={() => setRevealed((r) => !r)}
          >
            {revealed ? <EyeOff className="size-4" aria-hidden="true" /> : <Eye className="size-4" aria-hidden="true" />}
          </Button>
        )}
      </div>
    );
  } else if (kind === 'textarea') {
    span = 'sm:col-span-2';
    controlNode = (
      <Textarea
        id={id}
        rows={3}
        className="field-sizing-content max-h-[240px]"
        placeholder={placeholder}
        disabled={disabled}
        {...registered()}
      />
    );
  } else if (kind === 'select') {
    controlNode =
      options.length > 5 && control ? (
        <SearchableSelect
          key={`${options.length}:${options[0]?.value ?? ''}`}
          id={id}
          ariaLabel={field.label}
          options={options}
          value={value}
          disabled={disabled}
          placeholder={t('form.selectPlaceholder')}
          emptyMessage={t('form.noResults')}
          onValueChange={(v) => setValue(name, v)}
        />
      ) : (
        <select
          key={`${options.length}:${options[0]?.value ?? ''}`}
          id={id}
          className={selectClassNames()}
          disabled={disabled}
          {...registered()}
        >
          <option value="">{t('form.selectPlaceholder')}</option>
          {options.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
      );
  } else if (kind === 'multi-select') {
    const chosen = Array.isArray(getValues(name)) ? (getValues(name) as string[]) : value ? value.split(',') : [];
    controlNode = control ? (
      <MultiSelect
        options={options}
        value={chosen}
        name={name}
        disabled={disabled}
        placeholder={t('form.multiPlaceholder', { label: field.label })}
        emptyMessage={t('form.noOptions')}
        onValueChange={(v) => setValue(name, v)}
      />
    ) : (
      <select
        id={id}
        multiple
        size={Math.min(8, Math.max(options.length, 1))}
        className={selectClassNames()}
        disabled={disabled}
        value={chosen}
        onChange={(e) =>
          setValue(
            name,
            [...e.target.selectedOptions].map((o) => o.value),
          )
        }
      >
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    );
  } else if (kind === 'radio' || kind === 'checkbox') {
    const chosen = Array.isArray(getValues(name)) ? (getValues(name) as string[]) : value ? value.split(',') : [];
    controlNode = (
      <div id={id} role={kind === 'radio' ? 'radiogroup' : 'group'} aria-label={field.label} className="flex flex-wrap gap-3">
        {options.map((o) => (
          <label key={o.value} className="inline-flex items-center gap-1.5 text-sm">
            <input
              type={kind}
              name={name}
              value={o.value}
              disabled={disabled}
              checked={kind === 'radio' ? value === o.value : chosen.includes(o.value)}
              onChange={(e) =>
                setValue(name, kind === 'radio' ? o.value : e.target.checked ? [...chosen, o.value] : chosen.filter((v) => v !== o.value))
              }
            />
            {o.label}
          </label>
        ))}
      </div>
    );
  } else if (kind === 'file') {
    controlNode = (
      <input id={id} type="file" name={name} disabled={disabled} className="text-sm" onChange={(e) => setValue(name, e.target.files)} />
    );
  } else {
    return <ArrayField field={field} errors={errors} control={control} setValue={setValue} getValues={getValues} disabled={disabled} />;
  }

  const formError = errors[name];
  return (
    <div className={mergeClassNames('grid content-start gap-1', span)}>
      <div className="flex items-center gap-1">
        <label htmlFor={id} className={mergeClassNames('text-sm font-medium text-foreground-secondary', labelClassName)}>
          {field.label}
          {required && <span aria-hidden="true"> *</span>}
        </label>
        {field.description && (
          <Tooltip content={field.description}>
            <CircleHelp className="size-3.5 text-foreground-muted" aria-label={field.description} />
          </Tooltip>
        )}
        {labelSuffix}
      </div>
      {controlNode}
      <FieldErrorList errors={realtimeErrors} />
      {field.help_text && !formError && !realtimeErrors.length && <p className="text-xs text-foreground-secondary">{field.help_text}</p>}
      {formError?.message && <p className="text-xs text-error-600">{formError.message}</p>}
    </div>
  );
}

/** The item fields of a list field, wherever its description keeps them. */
export function arrayItemFields(field: FieldDescription): ItemField[] {
  return (
    field.arrayItemFields ??
    field.fields ??
    field.metadata?.item_fields ??
    field.array_config?.item_sections?.flatMap((s) => s.fields) ??
    []
  );
}

/** A list field: its label, "*" and description above the editable table of its rows. */
export function ArrayField({
  field,
  errors = {},
  control,
  setValue,
  getValues,
  disabled,
}: {
  field: FieldDescription;
  errors?: Record<string, FormFieldError | undefined>;
  control?: FieldControl;
  setValue: (name: string, value: unknown) => void;
  getValues: (name: string) => unknown;
  disabled?: boolean;
}) {
  const { t } = useTranslation();
  useControlValue(control, field.name);
  useEffect(() => {
    if (!control) reportFieldConfigDefect('array_missing_control', field);
  }, [control, field]);
  if (!control) return <p className="col-span-full text-sm text-error-600">{t('form.arrayNeedsControl', { ns: 'errors' })}</p>;
  const { min, max } = rowLimits(field);
  const raw = getValues(field.name);
  const items = Array.isArray(raw) ? (raw as ArrayItem[]) : [];
  return (
    <div className="col-span-full grid gap-1" data-field-array={field.name}>
      <span className="text-sm font-medium text-foreground-secondary">
        {field.label}
        {field.required && <span aria-hidden="true"> *</span>}
      </span>
      {field.description && <p className="text-xs text-foreground-secondary">{field.description}</p>}
      <ArrayFieldTable
        fields={arrayItemFields(field)}
        fieldArrayName={field.name}
        items={items}
        minItems={min}
        maxItems={max}
        disabled={disabled}
        label={field.label}
        onChange={(next) => setValue(field.name, next)}
      />
      {errors[field.name]?.message && <p className="text-xs text-error-600">{errors[field.name]!.message}</p>}
    </div>
  );
}
