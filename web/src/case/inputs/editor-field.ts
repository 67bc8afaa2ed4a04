// A question of the inputs editor as it is drawn: its field, its description and its options.
import { localizedLabel } from '../../i18n/i18n';
import { type SchemaField } from '../../records';
import { type QuestionEntry } from './field-description';
import { type FieldDescription } from './requirement-field';
import { type InputField } from './inputs-sync';

export const optionsOf = (entry: QuestionEntry, language: string) =>
  (entry.domain ?? entry.enum ?? []).map((value) => ({ value, label: localizedLabel(entry.value_names?.[value], language) || value }));
export const isYesNo = (entry: QuestionEntry) => {
  const values = entry.domain ?? entry.enum ?? [];
  return values.length === 2 && values.includes('yes') && values.includes('no') && !entry.none_allowed;
};

/** A question of the page with the description its drawing reads. */
export type EditorField = InputField & { description: FieldDescription; schema: SchemaField };

export const sectionKeyOf = (field: InputField) => field.entry.section?.key ?? null;
