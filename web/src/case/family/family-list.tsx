// "Other family members": the family links on file that no member card shows, or that conflict,
// each with its period typed in place where the kind has one, and a way to open it.
import { useTranslation } from 'react-i18next';
import {
  conditionText,
  FactLedgerTable,
  kindCanEnd,
  personRefValue,
  useFactLedgerSave,
  type FactRowData,
  type FactTypeDescriptor,
  type LedgerColumn,
  type LedgerRowValues,
  valueNameOf,
} from '../../records';
import { Button } from '../../design/button';

const WITH_BIRTH_DATE = new Set(['parent', 'mother', 'father', 'child']);

export interface FamilyListProps {
  personId: string;
  /** The person's relationships on file that no member card shows, or that conflict. */
  rows: readonly FactRowData[];
  /** The other people's rows, for "Born {{date}}". */
  factRows: (personId: string) => readonly FactRowData[];
  /** Relationship id → what is wrong with it. */
  problems?: Readonly<Record<string, string>>;
  descriptor: FactTypeDescriptor;
  personName: (id: string) => string;
  onOpen: (row: FactRowData) => void;
  onEditBirthDate?: (otherPersonId: string) => void;
}

export function FamilyList({ personId, rows, factRows, problems = {}, descriptor, personName, onOpen, onEditBirthDate }: FamilyListProps) {
  const { t, i18n } = useTranslation();
  const save = useFactLedgerSave({ entity: { kind: 'person', id: personId } });
  const canEnd = kindCanEnd(descriptor);
  const kindName = (kind: string) => valueNameOf(descriptor, 'kind', kind, i18n.language) ?? kind;
  const own = (r: FactRowData) => !r.inverse;
  const withDates = rows.some((r) => canEnd(conditionText(r.fields?.kind)));
  const summary = (r: FactRowData) => {
    const kind = conditionText(r.fields?.kind);
    const other = personRefValue(r, descriptor);
    const from = conditionText(r.fields?.valid_from);
    const to = conditionText(r.fields?.valid_to);
    const born = other ? conditionText(factRows(other).find((x) => x.fact_type === 'birth_date')?.fields?.born_on) : '';
    const parts = [
      other ? personName(other) : '—',
      kind ? kindName(kind) : '',
      from || to ? `${from || '…'} – ${to || '…'}` : '',
      canEnd(kind) && !to ? t('applications.familyOnFile.noEnd') : '',
      born ? t('applications.familyOnFile.born', { date: born }) : '',
    ].filter(Boolean);
    return parts.join(' · ');
  };
  const ledgerRows: LedgerRowValues[] = rows.map((r) => ({
    id: r.fact_id,
    kind: conditionText(r.fields?.kind),
    valid_from: conditionText(r.fields?.valid_from),
    valid_to: conditionText(r.fields?.valid_to),
  }));
  const rowOf = (id: string | undefined) => rows.find((r) => r.fact_id === id) ?? null;
  const datesOff = (values: LedgerRowValues) => {
    const r = rowOf(values.id);
    return !r || !own(r) || !canEnd(values.kind ?? '');
  };
  const columns: LedgerColumn[] = [
    {
      key: 'summary',
      label: t('applications.familyOnFile.title'),
      type: 'static',
      render: (values) => {
        const r = rowOf(values.id);
        if (!r) return null;
        const other = personRefValue(r, descriptor);
        const problem = problems[r.fact_id];
        return (
          <span className="flex flex-wrap items-center gap-2">
            <span>{summary(r)}</span>
            {problem && <span className="text-error-600">{problem}</span>}
            <Button size="sm" variant="ghost" onClick={() => onOpen(r)}>
              {t('applications.editRecord')}
            </Button>
            {problem && other && WITH_BIRTH_DATE.has(conditionText(r.fields?.kind)) && onEditBirthDate && (
              <Button size="sm" variant="ghost" onClick={() => onEditBirthDate(other)}>
                {t('applications.familyOnFile.editBirthDate')}
              </Button>
            )}
          </span>
        );
      },
    },
    ...(withDates
      ? ([
          { key: 'valid_from', label: t('applications.history.from'), type: 'date', width: 124, isCellHidden: datesOff, hiddenText: '—' },
          {
            key: 'valid_to',
            label: t('applications.history.to'),
            type: 'date',
            width: 160,
            allowPresent: true,
            isCellHidden: datesOff,
            hiddenText: '—',
          },
        ] as LedgerColumn[])
      : []),
  ];
  if (!rows.length) return null;
  return (
    <section className="grid gap-2" aria-label={t('applications.familyOnFile.title')} data-testid="family-list">
      <h3 className="text-sm font-semibold">{t('applications.familyOnFile.title')}</h3>
      <p className="text-xs text-foreground-secondary">{t('applications.familyOnFile.hint')}</p>
      <FactLedgerTable
        columns={columns}
        rows={ledgerRows}
        allowInlineAdd={false}
        rowCue={(values) => {
          const problem = values.id ? problems[values.id] : undefined;
          // The problem is told in the row itself; the cue only tints it.
          return problem ? { text: '', isError: true } : null;
        }}
        onSaveRow={async (rowId, values) => {
          const existing = rowOf(rowId);
          if (!existing) return;
          const edited = {
            ...Object.fromEntries(Object.entries(existing.fields ?? {}).map(([k, v]) => [k, conditionText(v)])),
            valid_from: values.valid_from ?? '',
            valid_to: values.valid_to ?? '',
          };
          return save({ rowId, isNew: false, descriptor, existingRow: existing, editedValues: edited });
        }}
        minWidth={withDates ? 720 : 540}
      />
    </section>
  );
}
