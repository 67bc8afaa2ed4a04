// A fact row's stored fields as form text, and the fields an editor of a row shows.
import { conditionText } from '../form-engine/conditions';
import {
  correctFields,
  createFields,
  type FactField,
  type FactRowData,
  type FactTypeDescriptor,
  type FormValues,
} from '../form-engine/types';

/** The row's non-null fields as text (booleans as "true"/"false"). */
export function rowFormValues(row: FactRowData | null | undefined): FormValues {
  const values: FormValues = {};
  for (const [key, value] of Object.entries(row?.fields ?? {})) {
    if (value === null || value === undefined) continue;
    values[key] = conditionText(value);
  }
  if (row?.fact_type === 'residence' && row.residence?.kind) values.address_kind = row.residence.kind;
  return values;
}

/** The fields an editor shows: correct fields for a row, create fields for a new one, without person references and fixed keys. */
export function editorFields(descriptor: FactTypeDescriptor, hasRow: boolean, fixed: Record<string, unknown> = {}): FactField[] {
  const fields = hasRow ? correctFields(descriptor) : createFields(descriptor);
  return fields.filter((f) => f.refers_to !== 'person' && !(f.key in fixed));
}

/** The fixed values of a row as conditions read them (the residence kind of a residence row). */
export function rowContext(row: FactRowData | null | undefined, fixed: Record<string, unknown> = {}): Record<string, unknown> {
  const context: Record<string, unknown> = { ...fixed };
  if (row?.fact_type === 'residence') context.address_kind = row.residence?.kind === 'mailing' ? 'mailing' : 'residential';
  return context;
}
