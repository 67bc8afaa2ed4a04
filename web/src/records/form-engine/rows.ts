// Finding the row a link or a requirement points at, and the names of employers.
import { conditionText } from './conditions';
import { correctFields, createFields, type FactField, type FactRowData, type FactTypeDescriptor } from './types';

export interface TargetRowQuery {
  factId?: string | null;
  singleRow?: boolean;
  /** True when the target names no place (a requirement slot) of its own. */
  placeless?: boolean;
  presence?: unknown;
  values?: Record<string, unknown> | null;
}

function rowText(row: FactRowData, key: string): string {
  if (key === 'address_kind' && row.residence?.kind) return row.residence.kind;
  return conditionText(row.fields?.[key]);
}

export function findTargetRow<R extends FactRowData>(rows: readonly R[], target: TargetRowQuery): R | null {
  if (target.factId) {
    const byId = rows.find((row) => row.fact_id === target.factId);
    if (byId) return byId;
  }
  if (target.singleRow) return rows[0] ?? null;
  const values = target.values ? Object.entries(target.values) : [];
  if (target.placeless && (target.presence === undefined || target.presence === null) && values.length) {
    const matches = rows.filter((row) => values.every(([key, value]) => rowText(row, key) === conditionText(value)));
    if (matches.length === 1) return matches[0]!;
  }
  return null;
}

const NO_NAME = '—';
const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');
const valueOf = (fact: unknown) => text((fact as { value?: unknown } | null | undefined)?.value ?? fact);

export interface EmployerBundleNames {
  legal_name?: unknown;
  operating_name?: unknown;
  fact_rows?: readonly FactRowData[] | null;
}

/** An employer's legal name, else the legal or operating name of its profile row, else "—". */
export function employerDisplayName(bundle: EmployerBundleNames | null | undefined): string {
  if (!bundle) return NO_NAME;
  const legal = valueOf(bundle.legal_name);
  if (legal) return legal;
  const profile = bundle.fact_rows?.find((row) => row.fact_type === 'employer_profile');
  return text(profile?.fields?.legal_name) || text(profile?.fields?.operating_name) || NO_NAME;
}

export { employerListName } from '../record-helpers';

/** The first field of a fact type that refers to an employer (create fields first). */
export function employerRefField(descriptor: FactTypeDescriptor | null | undefined): FactField | null {
  if (!descriptor) return null;
  return [...createFields(descriptor), ...correctFields(descriptor)].find((f) => f.refers_to === 'employer') ?? null;
}

/** The employer id a row holds in its employer reference, or null. */
export function rowEmployerId(descriptor: FactTypeDescriptor | null | undefined, row: FactRowData | null | undefined): string | null {
  const field = employerRefField(descriptor);
  if (!field || !row) return null;
  return text(row.fields?.[field.key]) || null;
}
