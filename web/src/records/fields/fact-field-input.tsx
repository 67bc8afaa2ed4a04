// The input of one fact field, chosen by the field's type and options.
import { createContext, useContext, type ComponentType, type FocusEvent, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Input } from '../../design/input';
import { mergeClassNames } from '../../design/merge-class-names';
import { SearchableSelect } from '../../design/searchable-select';
import { localizedLabel } from '../../i18n/i18n';
import { fieldOptions, valueNamesFor } from '../form-engine/conditions';
import { isBooleanField, isCheckboxField, isDateField, isNumericField, type ConditionContext, type FactField } from '../form-engine/types';
import { ArrayDateInput, isOpenEndedDate } from './array-date-input';
import { ChoiceGroup, type ChoiceOption } from './choice-group';

/** The employer chooser a form shows for a field that refers to an employer. */
export interface EmployerChooserProps {
  id?: string;
  name?: string;
  value: string;
  onChange: (employerId: string) => void;
  disabled?: boolean;
  ariaLabel?: string;
  allowCreate?: boolean;
}

/** The employer chooser of forms; a surrounding provider may replace it (tests, a case's own chooser). */
export const EmployerChooserContext = createContext<ComponentType<EmployerChooserProps> | null>(null);

// The chooser module registers itself here, so that this input does not import it (the chooser's
// creation dialog is itself made of these inputs).
let registeredEmployerChooser: ComponentType<EmployerChooserProps> | null = null;
export function registerEmployerChooser(chooser: ComponentType<EmployerChooserProps>): void {
  registeredEmployerChooser = chooser;
}

export interface FieldOption {
  value: string;
  label: string;
}

/** The options of a field as shown: the allowed values named in the interface's language, a stored value outside the list first. */
export function fieldChoiceOptions(
  field: FactField,
  values: Record<string, string>,
  context: ConditionContext,
  language: string,
): FieldOption[] | null {
  const allowed = fieldOptions(field, values, { context });
  if (allowed === null) return null;
  const names = valueNamesFor(field, values, { context });
  const label = (value: string) => localizedLabel(names[value] ?? field.value_names?.[value], language) || value;
  const options = allowed.map((value) => ({ value, label: label(value) }));
  const current = values[field.key] ?? '';
  if (current !== '' && !allowed.includes(current)) options.unshift({ value: current, label: label(current) });
  return options;
}

const SHORT_LABEL = 18;

/** Options that fit a row of buttons: 2 to 4, each label at most 18 characters. */
export const fitsChoiceGroup = (options: readonly FieldOption[]) =>
  options.length >= 2 && options.length <= 4 && options.every((o) => o.label.length <= SHORT_LABEL);

export interface FactFieldInputProps {
  field: FactField;
  factType: string;
  /** Every value of the form (the options of a field can depend on another). */
  values: Record<string, string>;
  context?: ConditionContext;
  onChange: (key: string, value: string) => void;
  onBlur?: (event: FocusEvent<HTMLElement>) => void;
  onKeyDown?: (event: KeyboardEvent<HTMLElement>) => void;
  onDateValidity?: (key: string, invalid: boolean) => void;
  /** The row is new (not yet saved). */
  isNewRow?: boolean;
  /** Offer the employer chooser for a field that refers to an employer. */
  employerPicking?: boolean;
  /** The date is needed (by a case) or required: the "Ongoing" box does not start ticked. */
  needed?: boolean;
  id?: string;
  disabled?: boolean;
  error?: boolean;
  ariaLabel?: string;
  describedBy?: string;
}

export function FactFieldInput({
  field,
  factType,
  values,
  context = {},
  onChange,
  onBlur,
  onKeyDown,
  onDateValidity,
  isNewRow = false,
  employerPicking = false,
  needed = false,
  id,
  disabled = false,
  error = false,
  ariaLabel,
  describedBy,
}: FactFieldInputProps) {
  const { t, i18n } = useTranslation();
  const EmployerChooser = useContext(EmployerChooserContext) ?? registeredEmployerChooser;
  const key = field.key;
  const value = values[key] ?? '';
  const change = (next: string) => onChange(key, next);
  const label = ariaLabel ?? (localizedLabel(field.display_name, i18n.language) || key);
  const common = { id, name: key, disabled, 'aria-label': label, 'aria-describedby': describedBy };

  if (field.refers_to === 'employer' && employerPicking && EmployerChooser) {
    return <EmployerChooser id={id} name={key} value={value} onChange={change} disabled={disabled} ariaLabel={label} allowCreate />;
  }

  const checkbox = (checked: boolean, onToggle: (checked: boolean) => void) => (
    <input
      {...common}
      type="checkbox"
      className="h-4 w-4"
      checked={checked}
      aria-invalid={error || undefined}
      data-field-name={key}
      onChange={(event) => onToggle(event.target.checked)}
      onBlur={onBlur}
      onKeyDown={onKeyDown}
    />
  );
  if (isCheckboxField(field)) {
    const ticked = factType === 'employer_contact' && key === 'also_signing_officer' && isNewRow ? value !== 'false' : value === 'true';
    return checkbox(ticked, (checked) => change(checked ? 'true' : 'false'));
  }
  if (factType === 'travel_document' && key === 'no_expiry') {
    return checkbox(value === 'true', (checked) => change(checked ? 'true' : ''));
  }

  const options: FieldOption[] | null = isBooleanField(field)
    ? [
        { value: 'true', label: t('records.choice.yes') },
        { value: 'false', label: t('records.choice.no') },
      ]
    : fieldChoiceOptions(field, values, context, i18n.language);

  if (
    options &&
    (isBooleanField(field) || (factType === 'person_uci' && key === 'presence' && options.length === 2) || fitsChoiceGroup(options))
  ) {
    return (
      <ChoiceGroup
        id={id}
        name={key}
        ariaLabel={label}
        options={options as ChoiceOption[]}
        value={value}
        onChange={change}
        disabled={disabled}
        error={error}
        onBlur={() => onBlur?.({} as FocusEvent<HTMLElement>)}
      />
    );
  }
  if (options && options.length > 5) {
    return (
      <SearchableSelect
        id={id}
        name={key}
        ariaLabel={label}
        options={options}
        value={value}
        onValueChange={change}
        disabled={disabled}
        placeholder={t('form.selectPlaceholder')}
        emptyMessage={t('form.noResults')}
      />
    );
  }
  if (options) {
    return (
      <select
        {...common}
        value={value}
        aria-invalid={error || undefined}
        data-field-name={key}
        onChange={(event) => change(event.target.value)}
        onBlur={onBlur}
        onKeyDown={onKeyDown}
        className={mergeClassNames(
          'block h-8 w-full rounded-md border border-border-strong bg-background-elevated px-2 text-sm text-foreground-primary',
          'focus-visible:outline-none focus-visible:border-accent-500 focus-visible:shadow-focus disabled:opacity-50',
          error && 'border-error-500',
        )}
      >
        <option value="">{t('form.selectPlaceholder')}</option>
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
    );
  }
  if (isDateField(field)) {
    const openEnded = isOpenEndedDate(field);
    return (
      <ArrayDateInput
        id={id}
        name={key}
        value={value}
        onChange={change}
        onValidityChange={onDateValidity ? (invalid) => onDateValidity(key, invalid) : undefined}
        openEnded={openEnded}
        ongoingByDefault={isNewRow && !field.required && !needed}
        disabled={disabled}
        error={error}
        ariaLabel={label}
        ariaDescribedBy={describedBy}
        onBlur={onBlur}
        onKeyDown={onKeyDown}
      />
    );
  }
  return (
    <Input
      {...common}
      type={isNumericField(field) ? 'number' : 'text'}
      step={isNumericField(field) ? 'any' : undefined}
      value={value}
      error={error}
      maxLength={undefined}
      data-field-name={key}
      onChange={(event) => change(event.target.value)}
      onBlur={onBlur}
      onKeyDown={onKeyDown}
    />
  );
}
