// A case's requirement items as a form schema: one section per participant, a field per item,
// with options, checks, help, defaults and visibility; and how such fields are laid out.
import { isPlaceholderOption } from '../../design/searchable-select.utils';
import type { Condition, LocalizedName } from './types';

export interface RequirementItem {
  kind: 'input' | 'fact' | string;
  participant_id?: string | null;
  /** The input's reference (inputs). */
  ref?: string | null;
  /** The fact's name (facts). */
  fact?: string | null;
  fact_type?: string | null;
  /** The relative's role when the fact belongs to a relative. */
  relative_role?: string | null;
  label?: LocalizedName | null;
  type?: string | null;
  format?: string | null;
  domain?: string[] | null;
  enum?: string[] | null;
  value_names?: Record<string, LocalizedName> | null;
  domain_by?: { ref: string; cases: Record<string, string[]> } | null;
  pattern?: string | null;
  max_length?: number | null;
  minimum?: number | null;
  maximum?: number | null;
  note?: LocalizedName | null;
  value?: unknown;
  status?: string | null;
  optional?: boolean | null;
  shown_when?: Condition;
  group?: string | null;
  allows_none?: boolean | null;
}

export type SchemaFieldType = 'select' | 'number' | 'date' | 'textarea' | 'text' | 'info' | 'array';

export interface SchemaOption {
  value: string;
  label: string;
}

export interface DependentOptions {
  trigger_field: string;
  options_map: Record<string, { input_type: 'select'; options: SchemaOption[] }>;
  off_action: { input_type: 'select'; options: null };
}

export interface SchemaField {
  id: string;
  name: string;
  label: string;
  englishLabel: string;
  type: SchemaFieldType;
  options?: SchemaOption[];
  dependentOptions?: DependentOptions;
  validation: { pattern?: string; maxLength?: number; minimum?: number; maximum?: number };
  helpText?: string;
  defaultValue?: unknown;
  required: boolean;
  readOnly: boolean;
  allowsNone: boolean;
  group?: string | null;
  actions: { type: 'show'; when: Condition }[];
  item: RequirementItem;
}

export interface SchemaSection {
  id: string;
  title: string;
  fields: SchemaField[];
}

export interface RequirementsSchema {
  id: 'requirements';
  name: 'requirements';
  version: 'v0';
  sections: SchemaSection[];
}

const owner = (item: RequirementItem) => item.participant_id || 'application';

/** The anchor of an input item. */
export const requirementItemKey = (item: RequirementItem) => `input/${owner(item)}/${item.ref ?? ''}`;
/** The anchor of a fact item. */
export const factItemKey = (item: RequirementItem) =>
  `fact/${owner(item)}/${item.relative_role ? `${item.relative_role}.` : ''}${item.fact ?? ''}`;

const pick = (name: LocalizedName | null | undefined, language: string) =>
  (language.toLowerCase().startsWith('zh') ? name?.zh || name?.en : name?.en || name?.zh) ?? '';

const LONG_TEXT_WORDS =
  /\b(why|explanation|explain|activities that led|describe|narrative|story|rationale|circumstances|how often|communicate|more information|support your)\b/i;

function optionsOf(values: readonly string[], names: Record<string, LocalizedName> | null | undefined, language: string): SchemaOption[] {
  return values.filter((v) => !isPlaceholderOption(v)).map((value) => ({ value, label: pick(names?.[value], language) || value }));
}

function compiles(pattern: string): boolean {
  try {
    new RegExp(pattern, 'u');
    return true;
  } catch {
    return false;
  }
}

/** The kind of input an item asks for. */
export function fieldKindOf(item: RequirementItem): SchemaFieldType {
  const list = item.domain ?? item.enum;
  if ((list && list.length) || item.domain_by) return 'select';
  if (item.type === 'integer' || item.type === 'number') return 'number';
  if (item.format === 'date' || item.type === 'date') return 'date';
  const english = item.label?.en ?? '';
  const plain = !item.format && !item.pattern;
  if (plain && ((item.max_length ?? 0) >= 250 || (english.length >= 30 && LONG_TEXT_WORDS.test(english)))) return 'textarea';
  return 'text';
}

export function requirementField(item: RequirementItem, language: string): SchemaField {
  const isFact = item.kind === 'fact';
  const list = item.domain ?? item.enum ?? null;
  const validation: SchemaField['validation'] = {};
  if (item.pattern && compiles(item.pattern)) validation.pattern = item.pattern;
  if (typeof item.max_length === 'number' && item.max_length > 0) validation.maxLength = item.max_length;
  if (typeof item.minimum === 'number') validation.minimum = item.minimum;
  if (typeof item.maximum === 'number') validation.maximum = item.maximum;
  const field: SchemaField = {
    id: isFact ? factItemKey(item) : requirementItemKey(item),
    name: (isFact ? item.fact : item.ref) ?? '',
    label: pick(item.label, language) || ((isFact ? item.fact : item.ref) ?? ''),
    englishLabel: item.label?.en ?? '',
    type: fieldKindOf(item),
    validation,
    required: item.status !== 'inactive' && !item.optional,
    readOnly: isFact,
    allowsNone: !!item.allows_none,
    group: item.group ?? null,
    actions: item.shown_when ? [{ type: 'show', when: item.shown_when }] : [],
    item,
  };
  if (item.domain_by) {
    field.dependentOptions = {
      trigger_field: item.domain_by.ref,
      options_map: Object.fromEntries(
        Object.entries(item.domain_by.cases).map(([value, values]) => [
          value,
          { input_type: 'select' as const, options: optionsOf(values, item.value_names, language) },
        ]),
      ),
      off_action: { input_type: 'select', options: null },
    };
  } else if (list) {
    field.options = optionsOf(list, item.value_names, language);
  }
  const help = pick(item.note, language);
  if (help) field.helpText = help;
  if (item.value !== undefined && item.value !== null) field.defaultValue = item.value;
  return field;
}

/** The requirement items of a case as a schema: one section per participant ("application" for the case's own). */
export function requirementsSchema(
  items: readonly RequirementItem[],
  titleOf: (sectionId: string) => string,
  language: string,
): RequirementsSchema {
  const sections = new Map<string, SchemaSection>();
  for (const item of items) {
    const id = owner(item);
    let section = sections.get(id);
    if (!section) {
      section = { id, title: titleOf(id), fields: [] };
      sections.set(id, section);
    }
    section.fields.push(requirementField(item, language));
  }
  return { id: 'requirements', name: 'requirements', version: 'v0', sections: [...sections.values()] };
}

/** The requirement behind a schema field. */
export const issueRequirement = (field: SchemaField) => field.item;

const YES = new Set(['yes', 'true', 'y']);
const NO = new Set(['no', 'false', 'n']);
const norm = (v: string) => v.trim().toLowerCase();

interface ChoiceLike {
  type: string;
  options?: readonly SchemaOption[] | null;
  allowsNone?: boolean;
  dependentOptions?: unknown;
}

const isChoiceField = (f: ChoiceLike) => f.type === 'select' || f.type === 'radio';

export function isYesNoField(field: ChoiceLike): boolean {
  if (!isChoiceField(field) || field.options?.length !== 2) return false;
  const values = field.options.map((o) => norm(o.value));
  return values.some((v) => YES.has(v)) && values.some((v) => NO.has(v));
}

/** The yes or the no option of a yes/no field. */
export function yesNoOption(field: ChoiceLike, which: 'yes' | 'no'): SchemaOption | null {
  const set = which === 'yes' ? YES : NO;
  return field.options?.find((o) => set.has(norm(o.value))) ?? null;
}

const isTrigger = (field: { name?: string }, all: readonly SchemaField[]) =>
  all.some((f) => f.dependentOptions?.trigger_field === field.name);

export function isSegmentedChoiceField(field: SchemaField, all: readonly SchemaField[] = []): boolean {
  if (!isChoiceField(field) || isYesNoField(field) || field.allowsNone || field.dependentOptions || isTrigger(field, all)) return false;
  const options = field.options ?? [];
  return (
    options.length >= 2 &&
    options.length <= 4 &&
    options.every((o) => o.label.length <= 18 && !o.label.includes('(') && !o.label.includes('—'))
  );
}

export function isYesNoToggleField(field: SchemaField, all: readonly SchemaField[] = []): boolean {
  return isYesNoField(field) && !field.allowsNone && !field.dependentOptions && !isTrigger(field, all);
}

export type FieldPresentation = 'full' | 'wide' | 'compact' | 'radio' | 'checklist' | 'details';

export interface FieldLayoutEntry {
  field: SchemaField;
  presentation: FieldPresentation;
  /** For a "details" item: the yes/no item it sits under. */
  parentId?: string;
  /** For a "checklist" item: the first item of its run. */
  checklistId?: string;
}

export interface FieldLayout {
  columns: 3 | 4;
  entries: FieldLayoutEntry[];
}

const WIDE_WORDS = /address|explanation|explain|details?|desc(ription)?|duties|comments?|reasons?|summary|narrative|notes?/i;

function isWide(field: SchemaField): boolean {
  if (field.type === 'textarea') return true;
  if (field.type !== 'text') return false;
  return (
    (field.validation.maxLength ?? 0) > 120 ||
    WIDE_WORDS.test(field.name) ||
    WIDE_WORDS.test(field.label) ||
    WIDE_WORDS.test(field.englishLabel)
  );
}

/** The yes/no item a field is shown under: its only show condition names a yes/no field by its yes value. */
function parentYesNo(field: SchemaField, byName: ReadonlyMap<string, SchemaField>): SchemaField | null {
  const when = field.actions[0]?.when as { field?: string; values?: unknown[] } | undefined;
  if (!when?.field || !Array.isArray(when.values) || when.values.length !== 1) return null;
  const parent = byName.get(when.field);
  if (!parent || !isYesNoField(parent)) return null;
  return YES.has(norm(String(when.values[0]))) ? parent : null;
}

/** The layout of a section's fields. */
export function fieldLayout(fields: readonly SchemaField[]): FieldLayout {
  const byName = new Map(fields.map((f) => [f.name, f]));
  const entries: FieldLayoutEntry[] = fields.map((field) => {
    const parent = parentYesNo(field, byName);
    if (parent) return { field, presentation: 'details', parentId: parent.id };
    if (field.type === 'array' || field.type === 'info') return { field, presentation: 'full' };
    if (isWide(field)) return { field, presentation: 'wide' };
    if (
      isChoiceField(field) &&
      !isYesNoField(field) &&
      !field.allowsNone &&
      !field.dependentOptions &&
      (field.options?.length ?? 0) >= 2 &&
      (field.options?.length ?? 0) <= 4
    ) {
      return { field, presentation: 'radio' };
    }
    return { field, presentation: 'compact' };
  });

  // Runs of yes/no items (details in between do not break a run) become check lists.
  const grouped = fields.some((f) => f.group);
  let run: FieldLayoutEntry[] = [];
  const flush = () => {
    const min = grouped && !run.every((e) => e.field.group && e.field.group === run[0]!.field.group) ? 3 : 2;
    if (run.length >= min) for (const entry of run) Object.assign(entry, { presentation: 'checklist', checklistId: run[0]!.field.id });
    run = [];
  };
  for (const entry of entries) {
    if (entry.presentation === 'details') continue;
    if (
      isYesNoField(entry.field) &&
      entry.presentation === 'compact' &&
      (!run.length || run[0]!.field.group === entry.field.group || !grouped)
    )
      run.push(entry);
    else {
      flush();
      if (isYesNoField(entry.field) && entry.presentation === 'compact') run.push(entry);
    }
  }
  flush();

  const compact = entries.filter((e) => e.presentation === 'compact' || e.presentation === 'radio');
  const anyWide = entries.some((e) => e.presentation === 'wide');
  const longLabel = entries.some((e) => e.presentation === 'compact' && e.field.label.length > 36);
  return { columns: compact.length >= 8 && !anyWide && !longLabel ? 4 : 3, entries };
}
