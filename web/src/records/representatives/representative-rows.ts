// The practice rows of a representative as the page groups them: contact methods split into
// e-mail, fax and phone, and the phone kinds without fax (a fax has its own cards).
import type { FactField, FactRowData, FactTypeDescriptor } from '../form-engine/types';

export interface ContactGroups {
  email: FactRowData[];
  fax: FactRowData[];
  phone: FactRowData[];
}

const field = (row: FactRowData, key: string) => row.fields?.[key];

export function contactGroups(rows: readonly FactRowData[]): ContactGroups {
  const groups: ContactGroups = { email: [], fax: [], phone: [] };
  for (const row of rows) {
    if (row.fact_type !== 'contact_method') continue;
    const kind = field(row, 'method_kind');
    if (kind === 'email') groups.email.push(row);
    else if (kind === 'phone') (field(row, 'phone_kind') === 'fax' ? groups.fax : groups.phone).push(row);
  }
  return groups;
}

function withoutOption(f: FactField, key: string, value: string): FactField {
  if (f.key !== key) return f;
  const valueNames = f.value_names ? { ...f.value_names } : undefined;
  if (valueNames) delete valueNames[value];
  const enumBy = f.enum_by
    ? {
        ...f.enum_by,
        cases: Object.fromEntries(Object.entries(f.enum_by.cases).map(([k, values]) => [k, values.filter((v) => v !== value)])),
      }
    : undefined;
  return {
    ...f,
    ...(f.enum ? { enum: f.enum.filter((v) => v !== value) } : {}),
    ...(valueNames ? { value_names: valueNames } : {}),
    ...(enumBy ? { enum_by: enumBy } : {}),
  };
}

/** The contact type whose phone kinds no longer offer fax. */
export function withoutFaxKind(descriptor: FactTypeDescriptor): FactTypeDescriptor {
  return {
    ...descriptor,
    ...(descriptor.create ? { create: descriptor.create.map((f) => withoutOption(f, 'phone_kind', 'fax')) } : {}),
    ...(descriptor.correct ? { correct: descriptor.correct.map((f) => withoutOption(f, 'phone_kind', 'fax')) } : {}),
  };
}
