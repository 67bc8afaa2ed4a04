// Conditions of shown_when and required_when, and the option lists that depend on other fields.
import { isPlaceholderOption } from '../../design/searchable-select.utils';
import type { Condition, ConditionContext, FactField, LocalizedName } from './types';

export interface ConditionOptions {
  /** Values read beside the form's own (fixed values of a row, or a record for dotted paths). */
  context?: ConditionContext;
  /** Keys declared absent ("none"): they read as empty. */
  none?: ReadonlySet<string> | readonly string[];
  /** What a condition of an unknown shape answers (false unless told). */
  treatUnknownAs?: boolean;
  /** The day against which ages are computed ("YYYY-MM-DD"); today when not given. */
  today?: string;
}

/** A value as conditions compare it: booleans as "true"/"false", anything else as trimmed text. */
export function conditionText(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  if (typeof value === 'object') {
    if ('value' in (value as Record<string, unknown>)) return conditionText((value as { value: unknown }).value);
    return '';
  }
  return String(value).trim();
}

function localDay(): string {
  const now = new Date();
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

/** Whole years from a "YYYY-MM-DD" day to another, a birthday not yet reached counting one less. */
export function ageOn(born: string, today: string): number | null {
  const b = /^(\d{4})-(\d{2})-(\d{2})$/.exec(born.trim());
  const t = /^(\d{4})-(\d{2})-(\d{2})$/.exec(today);
  if (!b || !t) return null;
  let age = Number(t[1]) - Number(b[1]);
  if (Number(t[2]) * 100 + Number(t[3]) < Number(b[2]) * 100 + Number(b[3])) age -= 1;
  return age;
}

function isNone(key: string, none: ConditionOptions['none']): boolean {
  if (!none) return false;
  return Array.isArray(none) ? none.includes(key) : (none as ReadonlySet<string>).has(key);
}

/** The value a condition reads for a key: the form's own, the context's, else a dotted path. */
export function readConditionValue(key: string, values: Record<string, unknown>, options: ConditionOptions = {}): string {
  if (isNone(key, options.none)) return '';
  if (Object.prototype.hasOwnProperty.call(values, key)) return conditionText(values[key]);
  const context = options.context ?? {};
  if (Object.prototype.hasOwnProperty.call(context, key)) return conditionText(context[key]);
  if (!key.includes('.')) return '';
  const parts = key.split('.');
  const last = parts[parts.length - 1];
  let node: unknown = context;
  for (const part of parts.slice(0, -1)) {
    node = node && typeof node === 'object' ? (node as Record<string, unknown>)[part] : undefined;
  }
  if (!node || typeof node !== 'object') return '';
  const holder = node as Record<string, unknown>;
  if (last === 'age' && !('age' in holder)) {
    const age = ageOn(conditionText(holder.dob), options.today ?? localDay());
    return age === null ? '' : String(age);
  }
  return conditionText(holder[last!]);
}

const textsOf = (list: unknown): string[] => (Array.isArray(list) ? list.map(conditionText) : []);

export function evaluateCondition(condition: Condition, values: Record<string, unknown>, options: ConditionOptions = {}): boolean {
  if (condition === null || condition === undefined) return true;
  if (typeof condition !== 'object' || Array.isArray(condition)) return options.treatUnknownAs ?? false;
  const c = condition as Record<string, unknown>;
  if (Array.isArray(c.all)) return c.all.every((inner) => evaluateCondition(inner as Condition, values, options));
  if (typeof c.field === 'string') {
    const value = readConditionValue(c.field, values, options);
    if (Array.isArray(c.values)) return value !== '' && textsOf(c.values).includes(value);
    if (Array.isArray(c.not_values)) return value !== '' && !textsOf(c.not_values).includes(value);
    if (typeof c.present === 'boolean') return (value !== '') === c.present;
  }
  return options.treatUnknownAs ?? false;
}

/** The keys a condition reads, in order of appearance, each once. */
export function conditionFields(condition: Condition): string[] {
  const keys: string[] = [];
  const walk = (c: unknown) => {
    if (!c || typeof c !== 'object') return;
    const record = c as Record<string, unknown>;
    if (Array.isArray(record.all)) record.all.forEach(walk);
    else if (typeof record.field === 'string' && !keys.includes(record.field)) keys.push(record.field);
  };
  walk(condition);
  return keys;
}

export function isFieldShown(field: FactField, values: Record<string, unknown>, options: ConditionOptions = {}): boolean {
  return evaluateCondition(field.shown_when, values, { ...options, treatUnknownAs: true });
}

export function isFieldRequired(field: FactField, values: Record<string, unknown>, options: ConditionOptions = {}): boolean {
  if (!isFieldShown(field, values, options)) return false;
  if (field.required) return true;
  if (field.required_when === undefined || field.required_when === null) return false;
  return evaluateCondition(field.required_when, values, options);
}

const withoutPlaceholders = (list: readonly unknown[]) =>
  list.map((v) => (typeof v === 'string' ? v : conditionText(v))).filter((v) => !isPlaceholderOption(v));

/** The values the field allows now, placeholders removed; null when the field has no list. */
export function fieldOptions(field: FactField, values: Record<string, unknown>, options: ConditionOptions = {}): string[] | null {
  if (field.enum_by && typeof field.enum_by.field === 'string') {
    const trigger = readConditionValue(field.enum_by.field, values, options);
    const allowed = field.enum_by.cases?.[trigger];
    if (Array.isArray(allowed)) return withoutPlaceholders(allowed);
    return Array.isArray(field.enum) ? withoutPlaceholders(field.enum) : [];
  }
  if (Array.isArray(field.enum)) return withoutPlaceholders(field.enum);
  return null;
}

/** The value names of the field, kept only for values allowed under the current enum_by case. */
export function valueNamesFor(
  field: FactField,
  values: Record<string, unknown>,
  options: ConditionOptions = {},
): Record<string, LocalizedName> {
  const names = field.value_names ?? {};
  if (!field.enum_by) return names;
  const allowed = new Set(fieldOptions(field, values, options) ?? []);
  return Object.fromEntries(Object.entries(names).filter(([value]) => allowed.has(value)));
}
