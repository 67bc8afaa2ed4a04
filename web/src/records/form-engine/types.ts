// The shapes of fact types as the records service describes them, and of the values a form holds.

export interface LocalizedName {
  en?: string | null;
  zh?: string | null;
}

export type Condition =
  | { all: Condition[] }
  | { field: string; values: unknown[] }
  | { field: string; not_values: unknown[] }
  | { field: string; present: boolean }
  | null
  | undefined
  | Record<string, unknown>;

export type FieldType = 'string' | 'integer' | 'number' | 'boolean' | 'date';

export interface FactField {
  key: string;
  display_name?: LocalizedName;
  type?: FieldType | string;
  format?: string;
  enum?: string[];
  enum_by?: { field: string; cases: Record<string, string[]> };
  value_names?: Record<string, LocalizedName>;
  required?: boolean;
  required_when?: Condition;
  shown_when?: Condition;
  pattern?: string;
  pattern_note?: LocalizedName;
  max_length?: number;
  minimum?: number;
  maximum?: number;
  not_after?: string;
  open_end?: boolean;
  refers_to?: 'person' | 'employer' | string;
  checkbox?: boolean;
  value?: unknown;
}

export interface DateOrderPair {
  start: string;
  end: string;
}

export interface FactTypeDescriptor {
  fact_type: string;
  display_name?: LocalizedName;
  entity_kind?: string;
  single_row?: boolean;
  deletable?: boolean;
  create?: FactField[];
  correct?: FactField[];
  require_one_of?: string[][];
  date_order?: DateOrderPair[];
}

/** Values of a form: every field as text ("" when empty). */
export type FormValues = Record<string, string>;

/** Values read for conditions beside the form's own: fixed values of a row, or a record. */
export type ConditionContext = Record<string, unknown>;

export interface FactRowData {
  fact_type: string;
  fact_id: string;
  revision: number | string;
  source?: string;
  fields?: Record<string, unknown>;
  residence?: { kind?: string; from_date?: string | null; to_date?: string | null } | null;
  [key: string]: unknown;
}

/** The fields of a descriptor used for correcting a row (create's when it gives none). */
export function correctFields(descriptor: FactTypeDescriptor): FactField[] {
  return descriptor.correct ?? descriptor.create ?? [];
}

export function createFields(descriptor: FactTypeDescriptor): FactField[] {
  return descriptor.create ?? [];
}

export const isDateField = (field: FactField) => field.type === 'date' || field.format === 'date';
export const isNumericField = (field: FactField) => field.type === 'integer' || field.type === 'number';
export const isBooleanField = (field: FactField) => field.type === 'boolean';
export const isCheckboxField = (field: FactField) => field.type === 'boolean' && field.checkbox === true;
