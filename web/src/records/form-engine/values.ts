// From form values to the JSON values of a fact: one edit with its knock-on effects, a new fact's
// values, and the full field set of a correction.
import { localizedLabel } from '../../i18n/i18n';
import { conditionText, fieldOptions, isFieldShown, type ConditionOptions } from './conditions';
import { activityKindLabel, addressPartKeys } from './validate';
import {
  isBooleanField,
  isCheckboxField,
  isNumericField,
  type ConditionContext,
  type FactField,
  type FactRowData,
  type FactTypeDescriptor,
  type FormValues,
} from './types';

type Json = Record<string, unknown>;

const filled = (value: unknown) => conditionText(value) !== '';

/** A form value as the service takes it: trimmed text, true/false for booleans, numbers for numeric fields; undefined when empty. */
export function normalizeFieldValue(field: FactField | undefined, value: unknown): unknown {
  if (value === null || value === undefined) return undefined;
  if (typeof value === 'boolean' || typeof value === 'number') return value;
  const text = String(value).trim();
  if (text === '') return undefined;
  if (field && isBooleanField(field)) {
    if (text === 'true') return true;
    if (text === 'false') return false;
    return text;
  }
  if (field && isNumericField(field) && /^[-+]?(\d+\.?\d*|\.\d+)(e[-+]?\d+)?$/i.test(text)) return Number(text);
  return text;
}

export interface ApplyFieldChangeOptions {
  /** The fact type, for the rules of passports, activities and the like. */
  factType?: string;
}

/** The name a descriptor gives one value of one field (create fields, then correct fields), in the language, else none. */
export function valueNameOf(
  descriptor: FactTypeDescriptor | null | undefined,
  key: string,
  value: string,
  language: string,
): string | null {
  const fields = [...(descriptor?.create ?? []), ...(descriptor?.correct ?? [])];
  return localizedLabel(fields.find((f) => f.key === key)?.value_names?.[value], language) || null;
}

function namesOf(field: FactField, value: string): string[] {
  const names = field.value_names?.[value];
  return [value, names?.en ?? '', names?.zh ?? ''].map((s) => s.trim().toLowerCase()).filter(Boolean);
}

/** The values after one edit, with fields that are hidden now emptied and dependent lists kept consistent. */
export function applyFieldChange(
  fields: readonly FactField[],
  values: FormValues,
  key: string,
  value: string,
  context: ConditionContext = {},
  options: ApplyFieldChangeOptions = {},
): FormValues {
  const before = values;
  const next: FormValues = { ...values, [key]: value };
  const conditionOptions: ConditionOptions = { context };

  if (options.factType === 'travel_document' && key === 'no_expiry' && value === 'true') next.expires_on = '';
  if (options.factType === 'personal_activity' && key === 'kind') {
    const label = activityKindLabel(value);
    const oldLabel = activityKindLabel(before.kind ?? '');
    if (label) next.activity = label;
    else if (oldLabel && (next.activity ?? '') === oldLabel) next.activity = '';
  }

  for (let round = 0; round <= fields.length; round += 1) {
    let changed = false;
    for (const field of fields) {
      const current = next[field.key] ?? '';
      if (!filled(current) || field.key === key) continue;
      if (isFieldShown(field, before, conditionOptions) && !isFieldShown(field, next, conditionOptions)) {
        next[field.key] = '';
        changed = true;
        continue;
      }
      const trigger = field.enum_by?.field;
      if (!trigger || (before[trigger] ?? '') === (next[trigger] ?? '')) continue;
      const allowedNow = fieldOptions(field, next, conditionOptions) ?? [];
      if (allowedNow.includes(current)) continue;
      const wanted = namesOf(field, current);
      const match = allowedNow.find((candidate) => namesOf(field, candidate).some((name) => wanted.includes(name)));
      if (match !== undefined) {
        next[field.key] = match;
        changed = true;
      } else if ((fieldOptions(field, before, conditionOptions) ?? []).includes(current)) {
        next[field.key] = '';
        changed = true;
      }
    }
    if (!changed) break;
  }
  return next;
}

function applyTypeRules(factType: string, out: Json): void {
  if (factType === 'personal_activity') {
    const label = activityKindLabel(conditionText(out.kind));
    if (label) out.activity = label;
  }
  if (factType === 'name' && (filled(out.family_name) || filled(out.given_name))) delete out.name_text;
  if (factType === 'residence' && addressPartKeys.some((k) => filled(out[k]))) delete out.line;
}

/** The JSON values of a new fact from the form values and the row's fixed values. */
export function buildFactValues(descriptor: FactTypeDescriptor, values: Record<string, unknown>, context: ConditionContext = {}): Json {
  const out: Json = {};
  const merged = { ...context, ...values };
  for (const field of descriptor.create ?? []) {
    if (!isFieldShown(field, merged, { context })) continue;
    const raw = values[field.key];
    if (isCheckboxField(field)) {
      if (descriptor.fact_type === 'employer_contact' && field.key === 'also_signing_officer' && !filled(raw)) continue;
      out[field.key] = conditionText(raw) === 'true';
      continue;
    }
    if (!(field.key in values)) continue;
    const normalized = normalizeFieldValue(field, raw);
    if (normalized !== undefined) out[field.key] = normalized;
  }
  for (const [key, value] of Object.entries(context)) {
    if (!(key in out) && value !== undefined && value !== null && value !== '') out[key] = value;
  }
  applyTypeRules(descriptor.fact_type, out);
  return out;
}

/** Keys of a residence row whose kind comes from the row's marker, never from an edit. */
export const residenceKindKeys = ['address_kind'] as const;

/**
 * The full field set of a correction: the stored fields with the edits applied, fields that no
 * longer apply cleared (null), check boxes as booleans.
 */
export function correctedFactValues(
  row: FactRowData,
  edits: Record<string, unknown>,
  fieldMap: ReadonlyMap<string, FactField> | readonly FactField[],
  context: ConditionContext = {},
): Json {
  const fields = Array.isArray(fieldMap) ? (fieldMap as readonly FactField[]) : [...(fieldMap as ReadonlyMap<string, FactField>).values()];
  const byKey = new Map(fields.map((f) => [f.key, f]));
  const isResidence = row.fact_type === 'residence';
  const stored: Json = { ...(row.fields ?? {}) };
  const residenceContext: ConditionContext = isResidence
    ? { address_kind: row.residence?.kind === 'mailing' ? 'mailing' : 'residential' }
    : {};
  const fullContext = { ...context, ...residenceContext };
  const out: Json = { ...stored };
  for (const [key, value] of Object.entries(edits)) {
    if (isResidence && (residenceKindKeys as readonly string[]).includes(key)) continue;
    const normalized = normalizeFieldValue(byKey.get(key), value);
    out[key] = normalized === undefined ? null : normalized;
  }
  if (isResidence) Object.assign(out, residenceContext);
  const oldView = { ...fullContext, ...stored };
  const newView = { ...fullContext, ...out };
  for (const field of fields) {
    const shownNow = isFieldShown(field, newView, { context: fullContext });
    if (shownNow) {
      if (isCheckboxField(field)) out[field.key] = conditionText(out[field.key]) === 'true';
      continue;
    }
    const shownBefore = isFieldShown(field, oldView, { context: fullContext });
    if (shownBefore || out[field.key] === false) out[field.key] = null;
  }
  applyTypeRules(row.fact_type, out);
  return out;
}
