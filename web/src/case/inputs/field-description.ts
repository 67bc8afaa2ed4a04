// A case question as a field description: the form engine's field of its requirement, with the
// types the engine leaves to the page (password, info) and the few settings it carries in metadata.
import { localizedLabel } from '../../i18n/i18n';
import { requirementField, type RequirementItem as EngineItem, type SchemaField } from '../../records';
import type { RequirementEntry } from '../case-types';
import type { FieldDescription } from './requirement-field';

/** What a question entry of the requirements carries besides its item. */
export type QuestionEntry = RequirementEntry & {
  type?: string | null;
  format?: string | null;
  enum?: string[] | null;
  domain?: string[] | null;
  value_names?: Record<string, { en?: string | null; zh?: string | null }> | null;
  pattern?: string | null;
  pattern_note?: { en?: string | null; zh?: string | null } | null;
  max_length?: number | null;
  minimum?: number | null;
  maximum?: number | null;
  metadata?: { show_toggle?: boolean | null; style?: string | null; open_end?: boolean | null } | null;
};

// Value types the form engine reads itself; any other type names the control outright.
const ENGINE_TYPES = new Set(['string', 'integer', 'number', 'date', 'boolean', '']);

/** The requirement of a question as the form engine reads it. */
export function engineItem(entry: QuestionEntry): EngineItem {
  const note = typeof entry.note === 'string' ? { en: entry.note, zh: entry.note } : (entry.note ?? null);
  const group = entry.group;
  return {
    kind: 'input',
    participant_id: entry.item.participant_id ?? null,
    ref: entry.item.ref ?? null,
    label: (entry.display_name as EngineItem['label']) ?? null,
    type: entry.type ?? null,
    format: entry.format ?? null,
    domain: entry.domain ?? null,
    enum: entry.enum ?? null,
    value_names: (entry.value_names as EngineItem['value_names']) ?? null,
    domain_by: entry.domain_by?.ref ? { ref: entry.domain_by.ref, cases: entry.domain_by.cases ?? {} } : null,
    pattern: entry.pattern ?? null,
    max_length: entry.max_length ?? null,
    minimum: entry.minimum ?? null,
    maximum: entry.maximum ?? null,
    note: note as EngineItem['note'],
    value: entry.value,
    status: entry.status,
    optional: !!entry.optional,
    shown_when: (entry.shown_when ?? undefined) as EngineItem['shown_when'],
    group: typeof group === 'string' ? group : (group?.key ?? null),
    allows_none: !!entry.none_allowed,
  };
}

/** The type of control a question needs. */
export function questionType(entry: QuestionEntry, schema: Pick<SchemaField, 'type'>): string {
  const type = entry.type ?? '';
  if (type === 'info') return 'info';
  if (type === 'password' || entry.format === 'password') return 'password';
  if (!ENGINE_TYPES.has(type)) return type;
  return schema.type;
}

/** The field description of a question, labelled in the given language. */
export function describeQuestion(
  entry: QuestionEntry,
  language: string,
  schema: SchemaField = requirementField(engineItem(entry), language),
): FieldDescription {
  const v = schema.validation;
  return {
    id: schema.id,
    name: schema.name,
    label: localizedLabel(entry.display_name, language) || schema.name,
    type: questionType(entry, schema),
    required: schema.required,
    help_text: schema.helpText ?? null,
    default_value: schema.defaultValue,
    options: schema.options ?? null,
    validation: {
      min: v.minimum ?? null,
      max: v.maximum ?? null,
      max_length: v.maxLength ?? null,
      pattern: v.pattern ?? null,
      custom_message: localizedLabel(entry.pattern_note, language) || null,
    },
    depends_options: schema.dependentOptions ?? null,
    metadata: {
      open_end: entry.metadata?.open_end ?? null,
      show_toggle: entry.metadata?.show_toggle ?? null,
      style: entry.metadata?.style ?? null,
    },
  };
}
