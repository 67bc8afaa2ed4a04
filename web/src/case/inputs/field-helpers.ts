// Small pure helpers of the question fields: nested values by dotted path, options that depend on
// another answer, table column widths, row limits, and the issue codes worth showing.

/** Reads a nested value by a dotted path. */
export function getByPath(object: unknown, path: string): unknown {
  let current: unknown = object;
  for (const part of path.split('.')) {
    if (current === null || typeof current !== 'object') return undefined;
    current = (current as Record<string, unknown>)[part];
  }
  return current;
}

/** Writes a nested value by a dotted path, creating (or replacing arrays and non-objects by) objects on the way. */
export function setByPath(object: Record<string, unknown>, path: string, value: unknown): Record<string, unknown> {
  const parts = path.split('.');
  let current = object;
  for (const part of parts.slice(0, -1)) {
    const next = current[part];
    if (next === null || typeof next !== 'object' || Array.isArray(next)) current[part] = {};
    current = current[part] as Record<string, unknown>;
  }
  current[parts.at(-1)!] = value;
  return object;
}

export interface FieldOption {
  value: string;
  label: string;
  note?: string;
}

export interface DependsOptions {
  trigger_field: string;
  options_map: Record<string, { input_type: string; options: FieldOption[] | null }>;
  off_action?: { input_type: string; options: FieldOption[] | null } | null;
}

export interface DependentField {
  type: string;
  options?: FieldOption[] | null;
  depends_options?: DependsOptions | null;
}

/** The field with the options that its trigger's current value (or the page's preset for it) allows. */
export function applyDependentOptions<F extends DependentField>(field: F, values: unknown, presets: Record<string, unknown> = {}): F {
  const depends = field.depends_options;
  if (!depends) return field;
  const trigger = depends.trigger_field in presets ? presets[depends.trigger_field] : getByPath(values, depends.trigger_field);
  const key = trigger === null || trigger === undefined ? '' : String(trigger);
  const mapping = depends.options_map[key] ?? depends.off_action ?? null;
  if (!mapping) return field;
  return { ...field, type: mapping.input_type, options: mapping.options };
}

const COLUMN_WIDTHS: Record<string, number> = {
  text: 100,
  email: 120,
  tel: 120,
  number: 80,
  date: 130,
  select: 100,
  'multi-select': 130,
  radio: 120,
  checkbox: 80,
  textarea: 150,
  file: 140,
  array: 140,
  info: 180,
};

/** A table column's width in pixels by its field's type and label. */
export function columnWidth(type: string, label: string): number {
  const base = COLUMN_WIDTHS[type] ?? 100;
  return Math.max(60, base + 8 * Math.max(0, [...label].length - 20));
}

/** The row limits of a list field: from the field, its metadata, then its array configuration. */
export function rowLimits(field: {
  min_items?: number | null;
  max_items?: number | null;
  metadata?: { min_items?: number | null; max_items?: number | null } | null;
  array_config?: { min_items?: number | null; max_items?: number | null } | null;
}): { min: number; max: number } {
  const pick = (key: 'min_items' | 'max_items') => field[key] ?? field.metadata?.[key] ?? field.array_config?.[key] ?? null;
  return { min: pick('min_items') ?? 0, max: pick('max_items') ?? 10 };
}

const UNSHOWN_CODES = new Set(['fact_missing', 'input_unset', 'input_unknown', 'input_missing', 'required_unfilled', 'selection_required']);

/** The issue codes that a status mark shows as a reason. */
export const visibleIssueCodes = (codes: readonly string[] | null | undefined) => (codes ?? []).filter((c) => !UNSHOWN_CODES.has(c));

export type StatusMark =
  { kind: 'none' } | { kind: 'ok'; label: string } | { kind: 'warning'; label: string } | { kind: 'error'; label: string; reason: string };

/** What a requirement's status mark shows. */
export function statusMark(
  args: { status: string; optional?: boolean; issueCodes?: readonly string[] | null; reason?: string | null },
  text: { status: (status: string) => string; code: (code: string) => string },
): StatusMark {
  const codes = visibleIssueCodes(args.issueCodes);
  if (args.optional && ['missing', 'unset', 'unknown'].includes(args.status) && !codes.length) return { kind: 'none' };
  const shown = codes.length && (args.status === 'known' || args.status === 'known_none') ? 'invalid' : args.status;
  const label = text.status(shown);
  if (!codes.length && (args.status === 'known' || args.status === 'known_none')) return { kind: 'ok', label };
  if (!codes.length && ['missing', 'unset', 'unknown', 'selection_required', 'selection_stale'].includes(args.status))
    return { kind: 'warning', label };
  return { kind: 'error', label, reason: args.reason || (codes[0] ? text.code(codes[0]) : '') };
}
