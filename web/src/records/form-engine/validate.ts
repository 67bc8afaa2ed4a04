// The issues of a set of form values against a fact type, in field order, and their messages.
import type { TFunction } from 'i18next';
import { localizedLabel, listText } from '../../i18n/i18n';
import { conditionText, fieldOptions, isFieldRequired, isFieldShown, type ConditionOptions } from './conditions';
import { isValidIsoDate, todayLocal } from './dates';
import {
  isBooleanField,
  isCheckboxField,
  isDateField,
  isNumericField,
  type ConditionContext,
  type FactField,
  type FactTypeDescriptor,
  type FormValues,
} from './types';

export const addressPartKeys = [
  'street_number',
  'street_name',
  'unit',
  'locality',
  'region',
  'post_code',
  'country',
  'po_box',
  'district',
] as const;

/** Activity kinds that name themselves, with the activity text they stand for. */
export const selfNamingActivityKinds: Readonly<Record<string, string>> = {
  retired: 'Retired',
  unemployed: 'Unemployed',
  homemaker: 'Homemaker',
};

export const activityKindLabel = (kind: string): string | null => selfNamingActivityKinds[kind.trim()] ?? null;

export type FactIssue =
  | { kind: 'hidden_legacy'; key: string; value: string }
  | { kind: 'date_invalid'; key: string }
  | { kind: 'required'; key: string }
  | { kind: 'date_future'; key: string }
  | { kind: 'pattern'; key: string }
  | { kind: 'max_length'; key: string; max: number }
  | { kind: 'minimum'; key: string; min: number }
  | { kind: 'maximum'; key: string; max: number }
  | { kind: 'enum'; key: string }
  | { kind: 'require_one_of'; keys: string[] }
  | { kind: 'date_order'; startKey: string; endKey: string };

export interface ValidationResult {
  valid: boolean;
  issues: FactIssue[];
  byField: Record<string, FactIssue[]>;
  rowIssues: FactIssue[];
  hiddenLegacyKeys: string[];
}

export interface ValidateOptions {
  context?: ConditionContext;
  /** Keys edited in this edit: only these (or fields whose options depend on them) are checked against their list. */
  touchedKeys?: ReadonlySet<string> | readonly string[];
  /** Date fields whose input holds an entry that is no date. */
  invalidDates?: ReadonlySet<string> | readonly string[];
  none?: ConditionOptions['none'];
  /** Today as "YYYY-MM-DD" (the computer's own day when not given). */
  today?: string;
}

const has = (set: ReadonlySet<string> | readonly string[] | undefined, key: string) =>
  !!set && (Array.isArray(set) ? set.includes(key) : (set as ReadonlySet<string>).has(key));

const filled = (value: unknown) => conditionText(value) !== '';

/** Fields that a form does not show nor check, given the other values. */
export function isSkippedField(
  descriptor: FactTypeDescriptor,
  field: FactField,
  fields: readonly FactField[],
  values: Record<string, unknown>,
): boolean {
  switch (descriptor.fact_type) {
    case 'personal_activity':
      return field.key === 'activity' && activityKindLabel(conditionText(values.kind)) !== null;
    case 'residence':
      return field.key === 'line' && addressPartKeys.some((k) => filled(values[k]));
    case 'name':
      return field.key === 'name_text' && fields.some((f) => f.key === 'family_name') && fields.some((f) => f.key === 'given_name');
    default:
      return false;
  }
}

function compilePattern(pattern: string): RegExp | null {
  try {
    return new RegExp(pattern, 'u');
  } catch {
    try {
      return new RegExp(pattern);
    } catch {
      return null;
    }
  }
}

/** True when a stored value counts as holding something for a field that is no longer shown. */
function holdsLegacy(field: FactField, value: string): boolean {
  if (value === '') return false;
  if (isBooleanField(field) && value === 'false') return false;
  return true;
}

export function validateFactValues(
  descriptor: FactTypeDescriptor,
  fields: readonly FactField[],
  values: FormValues | Record<string, unknown>,
  options: ValidateOptions = {},
): ValidationResult {
  const context = options.context ?? {};
  const conditionOptions: ConditionOptions = { context, none: options.none };
  const today = options.today ?? todayLocal();
  const issues: FactIssue[] = [];
  const byField: Record<string, FactIssue[]> = {};
  const rowIssues: FactIssue[] = [];
  const hiddenLegacyKeys: string[] = [];
  const add = (issue: FactIssue, key: string | null) => {
    issues.push(issue);
    if (key === null) rowIssues.push(issue);
    else (byField[key] ??= []).push(issue);
  };
  const shown = new Map<string, boolean>();

  for (const field of fields) {
    if (isSkippedField(descriptor, field, fields, values)) {
      shown.set(field.key, false);
      continue;
    }
    const value = conditionText(values[field.key]);
    const isShown = isFieldShown(field, values, conditionOptions);
    shown.set(field.key, isShown);
    if (!isShown) {
      if (holdsLegacy(field, value)) {
        add({ kind: 'hidden_legacy', key: field.key, value }, field.key);
        hiddenLegacyKeys.push(field.key);
      }
      continue;
    }
    if (isDateField(field) && (has(options.invalidDates, field.key) || (value !== '' && !isValidIsoDate(value)))) {
      add({ kind: 'date_invalid', key: field.key }, field.key);
      continue;
    }
    if (value === '') {
      if (!isCheckboxField(field) && isFieldRequired(field, values, conditionOptions)) add({ kind: 'required', key: field.key }, field.key);
      continue;
    }
    if (
      isDateField(field) &&
      (field.not_after === 'today' || (descriptor.fact_type === 'birth_date' && field.key === 'born_on')) &&
      value > today
    ) {
      add({ kind: 'date_future', key: field.key }, field.key);
    }
    if (typeof field.pattern === 'string' && field.pattern !== '') {
      const pattern = compilePattern(field.pattern);
      if (pattern && !pattern.test(value)) add({ kind: 'pattern', key: field.key }, field.key);
    }
    if (typeof field.max_length === 'number' && Array.from(value).length > field.max_length) {
      add({ kind: 'max_length', key: field.key, max: field.max_length }, field.key);
    }
    if (isNumericField(field)) {
      const n = Number(value);
      if (Number.isFinite(n)) {
        if (typeof field.minimum === 'number' && n < field.minimum) add({ kind: 'minimum', key: field.key, min: field.minimum }, field.key);
        if (typeof field.maximum === 'number' && n > field.maximum) add({ kind: 'maximum', key: field.key, max: field.maximum }, field.key);
      }
    }
    const touched = has(options.touchedKeys, field.key) || (!!field.enum_by && has(options.touchedKeys, field.enum_by.field));
    if (touched) {
      const allowed = fieldOptions(field, values, conditionOptions);
      if (allowed && !allowed.includes(value)) add({ kind: 'enum', key: field.key }, field.key);
    }
  }

  const fieldKeys = new Set(fields.map((f) => f.key));
  for (const group of descriptor.require_one_of ?? []) {
    const shownKeys = group.filter((k) => fieldKeys.has(k) && shown.get(k));
    if (shownKeys.length === 0) continue;
    const any = group.some((k) => filled(values[k]) || filled(context[k]) || has(options.invalidDates, k));
    if (!any) add({ kind: 'require_one_of', keys: shownKeys }, null);
  }

  for (const { start, end } of descriptor.date_order ?? []) {
    const usable = (k: string) => (fieldKeys.has(k) && shown.get(k)) || Object.prototype.hasOwnProperty.call(context, k);
    if (!usable(start) || !usable(end) || has(options.invalidDates, start) || has(options.invalidDates, end)) continue;
    const startValue = conditionText(values[start] ?? context[start]);
    const endValue = conditionText(values[end] ?? context[end]);
    if (!isValidIsoDate(startValue) || !isValidIsoDate(endValue) || startValue <= endValue) continue;
    add({ kind: 'date_order', startKey: start, endKey: end }, fieldKeys.has(end) && shown.get(end) ? end : null);
  }

  return { valid: issues.length === 0, issues, byField, rowIssues, hiddenLegacyKeys };
}

/** The keys of shown, required fields that are still empty (check boxes never count). */
export function missingRequiredFields(
  descriptor: FactTypeDescriptor,
  fields: readonly FactField[],
  values: Record<string, unknown>,
  context: ConditionContext = {},
): string[] {
  return fields
    .filter((field) => !isSkippedField(descriptor, field, fields, values))
    .filter((field) => !isCheckboxField(field) && isFieldRequired(field, values, { context }) && !filled(values[field.key]))
    .map((field) => field.key);
}

/** The name of a field in the interface's language, else its key. */
export function fieldLabel(field: FactField | undefined, key: string, language: string): string {
  return (field && localizedLabel(field.display_name, language)) || key;
}

/** The message of an issue; `fieldsByKey` names the fields that the message quotes. */
export function issueMessage(issue: FactIssue, t: TFunction, fieldsByKey: ReadonlyMap<string, FactField>, language: string): string {
  const name = (key: string) => fieldLabel(fieldsByKey.get(key), key, language);
  switch (issue.kind) {
    case 'required':
      return t('form.required');
    case 'date_invalid':
      return t('form.dateInvalid');
    case 'date_future':
      return t('form.dateFuture');
    case 'pattern': {
      const note = localizedLabel(fieldsByKey.get(issue.key)?.pattern_note, language);
      return note || t('form.patternMismatch');
    }
    case 'max_length':
      return t('form.maxLength', { max: issue.max });
    case 'minimum':
      return t('form.minValue', { min: issue.min });
    case 'maximum':
      return t('form.maxValue', { max: issue.max });
    case 'enum':
      return t('form.invalidOption');
    case 'date_order':
      return t('form.dateOrder', { start: name(issue.startKey) });
    case 'require_one_of':
      return t('form.requireOneOf', { fields: listText(issue.keys.map(name), language) });
    case 'hidden_legacy':
      return t('form.hiddenLegacyValue', { value: issue.value, field: name(issue.key) });
  }
}
