// The person's family: their own relationship rows and the links other people recorded about them,
// as a table. Changing a kind saves at once; links recorded elsewhere are changed on that page.
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';
import { useFactMutations, usePersonBundles } from '../../core/data/records';
import { Button } from '../../design/button';
import { Card, CardContent, CardHeader, CardTitle } from '../../design/card';
import { localizedLabel } from '../../i18n/i18n';
import { FactDeleteQuestion } from '../facts/delete-fact-dialog';
import { rowFormValues } from '../facts/row-values';
import { conditionText } from '../form-engine/conditions';
import {
  createFields,
  correctFields,
  type FactField,
  type FactRowData,
  type FactTypeDescriptor,
  type FormValues,
} from '../form-engine/types';
import { FactLedgerTable, type LedgerColumn, type LedgerRowValues } from '../ledger/fact-ledger-table';
import { useFactLedgerSave } from '../ledger/use-fact-ledger-save';
import { usePersonLabelLookup } from '../rules/name-lookups';
import {
  inverseRelationshipRows,
  kindSeenFromHere,
  personRefField,
  relationshipLink,
  type RelationshipBundle,
} from '../rules/relationships';
import { ageFromBirthDate } from './persons-list-page';
import { ledgerCells } from './history-table';

type Names = Record<string, { en?: string | null; zh?: string | null }>;
type KindField = FactField & { value_names_by_sex?: Record<string, Names> };

const INVERSE = '__inverse';
const OTHER = '__other';

/** The names of the kinds for another person of that sex: the value names with the sex's own over them. */
export function kindNamesFor(field: KindField | undefined, sex: string | null | undefined): Names {
  return { ...(field?.value_names ?? {}), ...(sex ? (field?.value_names_by_sex?.[sex] ?? {}) : {}) };
}

/** "Field: value" pairs of a row's other filled fields (not the kind, references or ids), joined by " · ". */
export function relationshipDetails(row: FactRowData, descriptor: FactTypeDescriptor, language: string): string {
  const fields = [...createFields(descriptor), ...correctFields(descriptor)];
  const seen = new Set<string>();
  return fields
    .filter((f) => !seen.has(f.key) && !!seen.add(f.key))
    .filter((f) => f.key !== 'kind' && !f.refers_to && !f.key.endsWith('_id'))
    .flatMap((f) => {
      const value = conditionText(row.fields?.[f.key]);
      if (!value) return [];
      const shown = localizedLabel(f.value_names?.[value], language) || value;
      return [`${localizedLabel(f.display_name, language) || f.key}: ${shown}`];
    })
    .join(' · ');
}

export interface FamilyMembersTableProps {
  personId: string;
  bundle: RelationshipBundle;
  descriptor: FactTypeDescriptor;
  /** The person's own relationship rows. */
  rows: readonly FactRowData[];
  onAdd: () => void;
  onOpenSheet: (descriptor: FactTypeDescriptor, row: FactRowData | null, values?: FormValues) => void;
}

export function FamilyMembersTable({ personId, bundle, descriptor, rows, onAdd, onOpenSheet }: FamilyMembersTableProps) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const holder = useMemo(() => ({ kind: 'person' as const, id: personId }), [personId]);
  const mutations = useFactMutations(holder);
  const [deleting, setDeleting] = useState<FactRowData | null>(null);
  const refKey = personRefField(descriptor)?.key ?? 'other_person_id';
  const inverse = useMemo(() => inverseRelationshipRows(bundle, descriptor), [bundle, descriptor]);
  const all = useMemo(() => [...rows, ...inverse], [rows, inverse]);
  const otherIds = useMemo(() => all.map((r) => conditionText(r.fields?.[refKey])).filter(Boolean), [all, refKey]);
  const labels = usePersonLabelLookup(otherIds);
  const others = usePersonBundles(useMemo(() => [...new Set(otherIds)], [otherIds]));
  const kindField = [...createFields(descriptor), ...correctFields(descriptor)].find((f) => f.key === 'kind') as KindField | undefined;
  const save = useFactLedgerSave({
    entity: holder,
    onOpenConflict: (d, latest, merged) => onOpenSheet(d, latest, merged),
  });
  const byId = useMemo(() => new Map(all.map((r) => [r.fact_id, r])), [all]);
  const inverseIds = useMemo(() => new Set(inverse.map((r) => r.fact_id)), [inverse]);

  const tableRows = useMemo<LedgerRowValues[]>(
    () =>
      all.map((r) => ({
        ...rowFormValues(r),
        ...(inverseIds.has(r.fact_id) ? { kind: kindSeenFromHere(conditionText(r.fields?.kind)) } : {}),
        id: r.fact_id,
        [INVERSE]: inverseIds.has(r.fact_id) ? 'true' : '',
        [OTHER]: conditionText(r.fields?.[refKey]),
      })),
    [all, inverseIds, refKey],
  );

  const sexOf = (id: string) => conditionText((others.get(id) as { sex?: { value?: unknown } } | undefined)?.sex?.value) || null;
  const columns = useMemo<LedgerColumn[]>(
    () => [
      {
        key: OTHER,
        label: t('persons.columns.name'),
        type: 'static',
        render: (row) => {
          const other = row[OTHER] ?? '';
          const label = labels.get(other);
          const fact = byId.get(row.id ?? '');
          const details = fact ? relationshipDetails(fact, descriptor, language) : '';
          return (
            <div className="flex flex-col">
              <Link to={`/persons/${encodeURIComponent(other)}`} className="text-accent-ink underline-offset-4 hover:underline">
                {label?.name ?? '—'}
              </Link>
              {!!label?.extras.length && <span className="text-xs text-foreground-muted">{label.extras.join(' · ')}</span>}
              {details && <span className="text-xs text-foreground-muted">{details}</span>}
            </div>
          );
        },
      },
      {
        key: 'kind',
        label: localizedLabel(kindField?.display_name, language) || 'kind',
        type: 'select',
        getOptions: (row) => {
          const names = kindNamesFor(kindField, sexOf(row[OTHER] ?? ''));
          return (kindField?.enum ?? []).map((value) => ({ value, label: localizedLabel(names[value], language) || value }));
        },
        isCellDisabled: (row) => row[INVERSE] === 'true',
        cellAriaLabel: (row) => `${localizedLabel(kindField?.display_name, language)}: ${labels.get(row[OTHER] ?? '')?.name ?? '—'}`,
      },
      {
        key: '__born',
        label: t('records.newRecord.sections.birth'),
        type: 'static',
        render: (row) => {
          const born = labels.get(row[OTHER] ?? '')?.born ?? null;
          if (!born) return '—';
          const age = ageFromBirthDate(born);
          return age === null ? born : `${born} (${age})`;
        },
      },
    ],
    // sexOf reads the other people's bundles, which `others` stands for.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [t, labels, byId, descriptor, language, kindField, others],
  );

  return (
    <Card role="region" aria-label={t('peopleView.familyMembers')} data-section={descriptor.fact_type}>
      <CardHeader>
        <CardTitle level={2}>{t('peopleView.familyMembers')}</CardTitle>
      </CardHeader>
      <CardContent>
        <FactLedgerTable
          columns={columns}
          rows={tableRows}
          minWidth={480}
          allowInlineAdd={false}
          onAddRow={onAdd}
          onSaveRow={(rowId, values, isNew) => {
            const existingRow = rows.find((r) => r.fact_id === rowId) ?? null;
            const { [INVERSE]: _inverse, [OTHER]: _other, ...cells } = ledgerCells(values);
            return save({ rowId, isNew, descriptor, existingRow, editedValues: { ...rowFormValues(existingRow), ...cells } });
          }}
          canRemoveRow={(row) => row[INVERSE] !== 'true'}
          onRemoveRow={(_index, rowId) => setDeleting(rows.find((r) => r.fact_id === rowId) ?? null)}
          rowActions={(row) => {
            const fact = byId.get(row.id ?? '');
            if (!fact) return null;
            if (row[INVERSE] === 'true') {
              const link = relationshipLink(fact, descriptor);
              return link ? (
                <Link to={link} className="text-sm text-accent-ink underline-offset-4 hover:underline">
                  {t('peopleView.changeOnTheirPage', { name: labels.get(row[OTHER] ?? '')?.name ?? '—' })}
                </Link>
              ) : null;
            }
            return (
              <Button type="button" size="sm" variant="ghost" onClick={() => onOpenSheet(descriptor, fact)}>
                {t('persons.detail.edit')}
              </Button>
            );
          }}
        />
        {deleting && (
          <FactDeleteQuestion
            row={deleting}
            descriptor={descriptor}
            remove={mutations.remove}
            onOpenChange={(open) => !open && setDeleting(null)}
            onDeleted={() => setDeleting(null)}
          />
        )}
      </CardContent>
    </Card>
  );
}
