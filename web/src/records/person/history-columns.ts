// The columns of a history table (employment, education, other activities): the fields some row
// holds, the period, and an employer column first where the type names an employer.
import { localizedLabel } from '../../i18n/i18n';
import { isOpenEndedDate } from '../fields/array-date-input';
import { conditionText, fieldOptions, isFieldShown } from '../form-engine/conditions';
import {
  correctFields,
  createFields,
  isBooleanField,
  isDateField,
  type FactField,
  type FactRowData,
  type FactTypeDescriptor,
} from '../form-engine/types';
import { activityKindLabel } from '../form-engine/validate';
import type { LedgerColumn, LedgerRowValues } from '../ledger/fact-ledger-table';

export const HISTORY_TYPES = ['employment', 'education', 'personal_activity'] as const;
export const EMPLOYER_COLUMN = '__employer';

const DATE_WIDTH = 118;
const BOOLEAN_WIDTH = 112;
const NEW_ROW = (row: LedgerRowValues) => !row.id || row.id.startsWith('__inline_draft_');

/** Every field the type knows, create fields first, each key once. */
function allFields(descriptor: FactTypeDescriptor): FactField[] {
  const seen = new Set<string>();
  return [...createFields(descriptor), ...correctFields(descriptor)].filter((f) => !seen.has(f.key) && !!seen.add(f.key));
}

/** The keys shown: fields holding a value in some row, required ones, and the period; without rows the first five. */
export function historyColumnKeys(descriptor: FactTypeDescriptor, rows: readonly FactRowData[]): string[] {
  const fields = allFields(descriptor).filter((f) => !f.refers_to);
  const held = new Set(rows.flatMap((r) => Object.keys(r.fields ?? {}).filter((k) => conditionText(r.fields?.[k]) !== '')));
  const period = ['valid_from', 'valid_to'].filter((k) => fields.some((f) => f.key === k));
  let keys = fields.filter((f) => held.has(f.key) || (rows.length > 0 && f.required) || period.includes(f.key)).map((f) => f.key);
  if (keys.every((k) => period.includes(k))) {
    keys = [
      ...new Set([
        ...createFields(descriptor)
          .filter((f) => !f.refers_to)
          .slice(0, 5)
          .map((f) => f.key),
        ...period,
      ]),
    ];
  }
  // Keys a row holds that the descriptor does not know are shown as they are.
  const unknown = [...held].filter((k) => !allFields(descriptor).some((f) => f.key === k) && !k.endsWith('_id'));
  return [...keys, ...unknown];
}

export interface HistoryColumnOptions {
  language: string;
  /** The employer a row names, for the employer column. */
  employerName?: (row: LedgerRowValues) => string;
  employerLabel?: string;
}

/** The row as its fields in form text, for the conditions of its cells. */
const asValues = (row: LedgerRowValues): Record<string, unknown> => row;

export function historyColumns(
  descriptor: FactTypeDescriptor,
  rows: readonly FactRowData[],
  { language, employerName, employerLabel }: HistoryColumnOptions,
): LedgerColumn[] {
  const byKey = new Map(allFields(descriptor).map((f) => [f.key, f]));
  const createKeys = new Set(createFields(descriptor).map((f) => f.key));
  const correctKeys = new Set(correctFields(descriptor).map((f) => f.key));
  const employerRef = allFields(descriptor).find((f) => f.refers_to === 'employer');
  const columns: LedgerColumn[] = [];
  if (employerRef) {
    columns.push({
      key: EMPLOYER_COLUMN,
      label: employerLabel || localizedLabel(employerRef.display_name, language) || employerRef.key,
      type: 'static',
      render: (row) => employerName?.(row) || '—',
    });
  }
  for (const key of historyColumnKeys(descriptor, rows)) {
    const field = byKey.get(key);
    const label = (field && localizedLabel(field.display_name, language)) || key;
    if (!field) {
      columns.push({ key, label, type: 'static' });
      continue;
    }
    const disabled = (row: LedgerRowValues) => !(NEW_ROW(row) ? createKeys : correctKeys).has(key) || !isFieldShown(field, asValues(row));
    const base = { key, label, isCellDisabled: disabled };
    if (isDateField(field) || key.startsWith('valid_')) {
      columns.push({ ...base, type: 'date', width: DATE_WIDTH, allowPresent: isOpenEndedDate(field) });
    } else if (isBooleanField(field)) {
      columns.push({ ...base, type: 'boolean', width: BOOLEAN_WIDTH });
    } else if (field.enum || field.enum_by) {
      columns.push({
        ...base,
        type: 'select',
        getOptions: (row) =>
          (fieldOptions(field, asValues(row)) ?? []).map((value) => ({
            value,
            label: localizedLabel(field.value_names?.[value], language) || value,
          })),
      });
    } else if (descriptor.fact_type === 'personal_activity' && key === 'activity') {
      // A kind that names itself (retired, unemployed …) is the activity: the cell shows that name.
      const kindField = byKey.get('kind');
      const selfNamed = (row: LedgerRowValues) => activityKindLabel(row.kind ?? '') !== null;
      columns.push({
        ...base,
        type: 'text',
        isCellHidden: selfNamed,
        hiddenText: (row) => localizedLabel(kindField?.value_names?.[row.kind ?? ''], language) || activityKindLabel(row.kind ?? '') || '',
      });
    } else {
      columns.push({ ...base, type: 'text' });
    }
  }
  return columns;
}

/** At least max(480, 130 × columns) px wide. */
export const historyTableWidth = (columns: number) => Math.max(480, 130 * columns);

/** New rows are typed into the table unless a required field refers to another record. */
export const historyInlineAdd = (descriptor: FactTypeDescriptor) => !createFields(descriptor).some((f) => f.refers_to && f.required);
