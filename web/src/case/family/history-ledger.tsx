// Histories and repeated records of a participant as ledger tables typed into directly: one table
// of all work, study and other activities with the gaps between them (HistoryLedger), and one table
// of a single kind of record (LedgerSection). Rows save themselves through the ledger row saver.
import { useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import type { FactHolder } from '../../core/data/records';
import { localizedLabel } from '../../i18n/i18n';
import {
  conditionText,
  createFields,
  correctFields,
  FactLedgerTable,
  useFactLedgerSave,
  type FactField,
  type FactRowData,
  type FactTypeDescriptor,
  type LedgerColumn,
  type LedgerGap,
  type LedgerRowValues,
} from '../../records';
import type { Gap } from './history-dates';

const ORGANIZATION_FIELDS = [
  'company',
  'employer_name',
  'employer',
  'organization',
  'organization_name',
  'school_name',
  'institution',
  'school',
];
const ROLE_FIELDS = [
  'job_title',
  'title',
  'position',
  'occupation',
  'field_of_study',
  'program',
  'study_field',
  'activity',
  'activity_kind',
  'description',
];

const fieldsOf = (d: FactTypeDescriptor) => [...createFields(d), ...correctFields(d)];
const hasField = (d: FactTypeDescriptor, key: string) => fieldsOf(d).some((f) => f.key === key);
/** The first of the candidates that the type has. */
export const firstFieldOf = (d: FactTypeDescriptor, candidates: readonly string[]) => candidates.find((k) => hasField(d, k)) ?? null;

/** A row's note: what its issues still need. */
export interface RowCue {
  text: string;
  isError?: boolean;
  anchors?: string[];
}

export interface HistoryLedgerProps {
  entity: FactHolder;
  participantId: string;
  rows: readonly FactRowData[];
  descriptors: readonly FactTypeDescriptor[];
  gaps: readonly Gap[];
  /** The anchor of the history's gaps ("gap/<participant>/history"). */
  gapAnchor: string;
  rowCue?: (row: FactRowData) => RowCue | null;
  today: string;
  anchors?: readonly string[];
}

const byStartNewest = (a: FactRowData, b: FactRowData) =>
  conditionText(b.fields?.valid_from).localeCompare(conditionText(a.fields?.valid_from)) ||
  String(a.fact_id).localeCompare(String(b.fact_id));

export function HistoryLedger({
  entity,
  participantId,
  rows,
  descriptors,
  gaps,
  gapAnchor,
  rowCue,
  today,
  anchors = [],
}: HistoryLedgerProps) {
  const { t, i18n } = useTranslation();
  const save = useFactLedgerSave({ entity });
  const creatable = descriptors.filter((d) => createFields(d).length > 0);
  const byType = (type: string) => descriptors.find((d) => d.fact_type === type) ?? null;
  const sorted = useMemo(() => [...rows].sort(byStartNewest), [rows]);
  const withPlace =
    descriptors.some((d) => hasField(d, 'city') || hasField(d, 'country')) || rows.some((r) => r.fields?.city || r.fields?.country);
  const countryField = descriptors.map((d) => fieldsOf(d).find((f) => f.key === 'country')).find(Boolean) as FactField | undefined;

  const value = (row: FactRowData, candidates: readonly string[]) => {
    const d = byType(row.fact_type);
    const key = d ? firstFieldOf(d, candidates) : null;
    return key ? conditionText(row.fields?.[key]) : '';
  };
  const ledgerRows: LedgerRowValues[] = sorted.map((r) => ({
    id: r.fact_id,
    type: r.fact_type,
    valid_from: conditionText(r.fields?.valid_from),
    valid_to: conditionText(r.fields?.valid_to),
    organization: value(r, ORGANIZATION_FIELDS),
    role: value(r, ROLE_FIELDS),
    city: conditionText(r.fields?.city),
    country: conditionText(r.fields?.country),
  }));

  const typeLabel = (type: string) => localizedLabel(byType(type)?.display_name, i18n.language) || type;
  const startLabel = localizedLabel(
    descriptors[0] && fieldsOf(descriptors[0]).find((f) => f.key === 'valid_from')?.display_name,
    i18n.language,
  );
  const placeholder = (row: LedgerRowValues, which: 'organization' | 'role') => {
    const type = row.type || creatable[0]?.fact_type;
    if (type === 'education') return which === 'organization' ? t('applications.history.school') : t('applications.history.field');
    if (type === 'personal_activity')
      return which === 'organization' ? t('applications.history.organizationOptional') : t('applications.history.activity');
    return which === 'organization' ? t('applications.history.company') : t('applications.history.jobTitle');
  };
  const columns: LedgerColumn[] = [
    { key: 'valid_from', label: startLabel || t('applications.history.from'), type: 'date', width: 104 },
    { key: 'valid_to', label: t('applications.history.to'), type: 'date', width: 144, allowPresent: true },
    {
      key: 'type',
      label: t('applications.history.type'),
      type: 'select',
      width: 112,
      options: descriptors.map((d) => ({ value: d.fact_type, label: typeLabel(d.fact_type) })),
      isCellReadOnly: (row) => !!row.id && !row.id.startsWith('__inline_draft_'),
    },
    {
      key: 'organization',
      label: t('applications.history.organization'),
      type: 'text',
      cellAriaLabel: (row) => placeholder(row, 'organization'),
    },
    { key: 'role', label: t('applications.history.role'), type: 'text', cellAriaLabel: (row) => placeholder(row, 'role') },
    ...(withPlace
      ? ([
          { key: 'city', label: t('applications.history.city'), type: 'text', width: 104, placeholder: t('applications.history.city') },
          countryField?.enum
            ? {
                key: 'country',
                label: t('applications.history.country'),
                type: 'select',
                width: 128,
                options: countryField.enum.map((v) => ({
                  value: v,
                  label: localizedLabel(countryField.value_names?.[v], i18n.language) || v,
                })),
              }
            : { key: 'country', label: t('applications.history.country'), type: 'text', width: 96 },
        ] as LedgerColumn[])
      : []),
  ];

  const ledgerGaps: LedgerGap[] = gaps.map((gap, i) => {
    // A gap stands before the row that ended before it (the rows run newest first).
    const before = sorted.findIndex((r) => conditionText(r.fields?.valid_from) < gap.from);
    return {
      id: `${gapAnchor}::gap=${i + 1}`,
      anchor: i === 0 ? gapAnchor : `${gapAnchor}::gap=${i + 1}`,
      from: gap.from,
      to: gap.to,
      label: t('applications.history.gap'),
      beforeRow: before >= 0 ? before : null,
    };
  });

  const onSave = async (rowId: string, values: LedgerRowValues, isNew: boolean) => {
    const existing = isNew ? null : (rows.find((r) => r.fact_id === rowId) ?? null);
    const type = existing?.fact_type ?? (values.type || creatable[0]?.fact_type || '');
    const descriptor = byType(type);
    if (!descriptor) throw new Error(t('applications.history.chooseType'));
    const edited: Record<string, string> = {
      ...Object.fromEntries(Object.entries(existing?.fields ?? {}).map(([k, v]) => [k, conditionText(v)])),
    };
    const put = (key: string | null, v: string | undefined) => {
      if (key && (hasField(descriptor, key) || existing?.fields?.[key] != null)) edited[key] = v ?? '';
    };
    put('valid_from', values.valid_from);
    put('valid_to', values.valid_to);
    put(firstFieldOf(descriptor, ORGANIZATION_FIELDS), values.organization);
    put(firstFieldOf(descriptor, ROLE_FIELDS), values.role);
    put('city', values.city);
    put('country', values.country);
    return save({ rowId, isNew, descriptor, existingRow: existing, editedValues: edited });
  };

  const openEnd = (type: string) => !!byType(type) && fieldsOf(byType(type)!).some((f) => f.key === 'valid_to' && !f.required);
  return (
    <div className="grid gap-2" data-field-name={anchors[0]} data-testid="history-ledger" data-participant={participantId}>
      <FactLedgerTable
        columns={columns}
        rows={ledgerRows}
        onSaveRow={onSave}
        gaps={ledgerGaps}
        kinds={creatable.map((d) => ({ key: d.fact_type, label: typeLabel(d.fact_type) }))}
        onAddInlineRow={(kind) => ({ type: kind ?? creatable[0]?.fact_type ?? '' })}
        onFillGapInline={(gap) => {
          const type = creatable[0]?.fact_type ?? '';
          return { type, valid_from: gap.from, valid_to: gap.to >= today && openEnd(type) ? '' : gap.to };
        }}
        rowCue={(row) => {
          const r = rows.find((x) => x.fact_id === row.id);
          return r ? (rowCue?.(r) ?? null) : null;
        }}
        minWidth={withPlace ? 920 : 720}
      />
    </div>
  );
}

// ---- one holder, one type ---------------------------------------------------------------------

const CHOICE_WIDTHS: Record<string, number> = { address_kind: 128, method_kind: 128, document_kind: 128 };
const MAX_COLUMNS = 7;

export interface LedgerSectionProps {
  entity: FactHolder;
  descriptor: FactTypeDescriptor;
  rows: readonly FactRowData[];
  /** Fields the case needs of this type. */
  needed: ReadonlySet<string>;
  /** Values a new row starts with. */
  defaults?: Record<string, string>;
  rowCue?: (row: FactRowData) => RowCue | null;
  anchors?: readonly string[];
  title: string;
}

/** The columns of a one-type ledger: at most seven, the address kind, dates and needed fields first. */
export function ledgerColumnKeys(descriptor: FactTypeDescriptor, needed: ReadonlySet<string>): string[] {
  const all: FactField[] = [];
  for (const f of fieldsOf(descriptor)) if (!all.some((x) => x.key === f.key) && f.refers_to !== 'person') all.push(f);
  const isDate = (f: FactField) => f.type === 'date' || f.format === 'date';
  const qualifies = (f: FactField) =>
    needed.has(f.key) || isDate(f) || !!f.enum || (f.type === 'string' && (f.max_length ?? 0) > 0 && (f.max_length ?? 0) <= 120);
  const pool = all.some(qualifies) ? all.filter(qualifies) : all;
  if (pool.length <= MAX_COLUMNS) return pool.map((f) => f.key);
  const rank = (f: FactField) =>
    descriptor.fact_type === 'residence' && f.key === 'address_kind' ? 0 : isDate(f) ? 1 : needed.has(f.key) ? 2 : f.required ? 4 : 5;
  const kept = new Set(
    pool
      .map((f, i) => ({ f, i }))
      .sort((a, b) => rank(a.f) - rank(b.f) || a.i - b.i)
      .slice(0, MAX_COLUMNS)
      .map(({ f }) => f.key),
  );
  return pool.filter((f) => kept.has(f.key)).map((f) => f.key);
}

export function LedgerSection({ entity, descriptor, rows, needed, defaults = {}, rowCue, anchors = [], title }: LedgerSectionProps) {
  const { i18n } = useTranslation();
  const save = useFactLedgerSave({ entity });
  const keys = ledgerColumnKeys(descriptor, needed);
  const fields = fieldsOf(descriptor);
  const fieldOf = (key: string) => fields.find((f) => f.key === key)!;
  const columns: LedgerColumn[] = keys.map((key) => {
    const f = fieldOf(key);
    const label = localizedLabel(f.display_name, i18n.language) || key;
    if (f.type === 'date' || f.format === 'date') {
      const open = key === 'valid_to' || !!f.open_end;
      return { key, label, type: 'date', width: open ? 160 : 124, allowPresent: open };
    }
    if (f.type === 'boolean') return { key, label, type: 'boolean', width: 100 };
    if (f.enum)
      return {
        key,
        label,
        type: 'select',
        width: CHOICE_WIDTHS[key] ?? 128,
        options: f.enum.map((v) => ({ value: v, label: localizedLabel(f.value_names?.[v], i18n.language) || v })),
        isCellReadOnly:
          descriptor.fact_type === 'residence' && key === 'address_kind'
            ? (row) => !!row.id && !row.id.startsWith('__inline_draft_')
            : undefined,
      };
    return { key, label, type: 'text' };
  });
  const ledgerRows: LedgerRowValues[] = rows.map((r) => ({
    id: r.fact_id,
    ...Object.fromEntries(keys.map((k) => [k, conditionText(r.fields?.[k])])),
  }));
  const creatable = createFields(descriptor).length > 0;
  return (
    <section className="grid gap-2" aria-label={title} data-field-name={anchors[0]} data-testid="ledger-section">
      <h3 className="text-sm font-medium">{title}</h3>
      <FactLedgerTable
        columns={columns}
        rows={ledgerRows}
        allowInlineAdd={creatable}
        onAddInlineRow={() => ({ ...defaults })}
        onSaveRow={async (rowId, values, isNew) => {
          const existing = isNew ? null : (rows.find((r) => r.fact_id === rowId) ?? null);
          const base = existing
            ? Object.fromEntries(Object.entries(existing.fields ?? {}).map(([k, v]) => [k, conditionText(v)]))
            : { ...defaults };
          const edited = { ...base, ...Object.fromEntries(keys.map((k) => [k, values[k] ?? ''])) };
          return save({ rowId, isNew, descriptor, existingRow: existing, editedValues: edited });
        }}
        rowCue={(row) => {
          const r = rows.find((x) => x.fact_id === row.id);
          return r ? (rowCue?.(r) ?? null) : null;
        }}
        minWidth={Math.max(540, 130 * columns.length)}
      />
    </section>
  );
}
