// Merging a row changed elsewhere into the values typed here, and the messages of field refusals.
import type { TFunction } from 'i18next';
import { validationDetail, pickLocalizedText } from '../../core/failures/failure';
import { TovaneError } from '../../core/services/service-requester';
import { localizedLabel } from '../../i18n/i18n';
import { correctFields, createFields, type FactTypeDescriptor, type FormValues } from '../form-engine/types';

export interface ConflictClash {
  field: string;
  theirs: string;
  mine: string;
  picked: 'theirs' | 'mine' | null;
}

export interface EditConflict {
  clashes: ConflictClash[];
  /** Fields taken from the other change (changed there, not here). */
  taken: string[];
}

const norm = (value: string | undefined) => (value ?? '').trim();

/**
 * The values to continue from after a row changed elsewhere: theirs, with every field changed here
 * kept; a field changed on both sides differently is a clash to pick.
 */
export function mergeEditConflict(
  base: FormValues,
  theirs: FormValues,
  mine: FormValues,
  fields: readonly string[],
): { values: FormValues; conflict: EditConflict } {
  const values: FormValues = { ...theirs };
  const clashes: ConflictClash[] = [];
  const taken: string[] = [];
  for (const key of fields) {
    const b = norm(base[key]);
    const th = norm(theirs[key]);
    const m = norm(mine[key]);
    if (m !== b) {
      values[key] = mine[key] ?? '';
      if (th !== b && th !== m) clashes.push({ field: key, theirs: theirs[key] ?? '', mine: mine[key] ?? '', picked: null });
    } else if (th !== b) {
      taken.push(key);
    }
  }
  return { values, conflict: { clashes, taken } };
}

/** The values after one clash is picked. */
export function pickClash(
  values: FormValues,
  conflict: EditConflict,
  field: string,
  picked: 'theirs' | 'mine',
): { values: FormValues; conflict: EditConflict } {
  const clash = conflict.clashes.find((c) => c.field === field);
  if (!clash) return { values, conflict };
  return {
    values: { ...values, [field]: picked === 'theirs' ? clash.theirs : clash.mine },
    conflict: { ...conflict, clashes: conflict.clashes.map((c) => (c.field === field ? { ...c, picked } : c)) },
  };
}

export const unpickedClashes = (conflict: EditConflict | null | undefined) => (conflict?.clashes ?? []).filter((c) => c.picked === null);

/** The message of a field refusal (input_invalid, invalid_request): "{{item}}: {{message}}", or that the item is not accepted. */
export function fieldErrorMessage(
  error: unknown,
  descriptor: FactTypeDescriptor | null | undefined,
  t: TFunction,
  language: string,
): string {
  const typeName = descriptor ? localizedLabel(descriptor.display_name, language) || descriptor.fact_type : '';
  if (!(error instanceof TovaneError)) return t('persons.detail.refused', { item: typeName });
  const detail = validationDetail(error);
  const field =
    detail.field && descriptor
      ? [...createFields(descriptor), ...correctFields(descriptor)].find((f) => f.key === detail.field)
      : undefined;
  const item =
    (field && localizedLabel(field.display_name, language)) ||
    (detail.field && !descriptor ? detail.field : '') ||
    typeName ||
    detail.field ||
    '';
  let message = detail.message ? pickLocalizedText(detail.message, language) : '';
  if (!message && detail.minimum !== null) message = t('form.minValue', { min: detail.minimum });
  if (!message && detail.maximum !== null) message = t('form.maxValue', { max: detail.maximum });
  return message ? t('persons.detail.refusedServed', { item, message }) : t('persons.detail.refused', { item });
}

/** The field a refusal names, if any. */
export function refusedField(error: unknown): string | null {
  return error instanceof TovaneError ? validationDetail(error).field : null;
}
