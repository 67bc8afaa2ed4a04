// A row's fields as name and value pairs, in display order, leaving out what says nothing.
import { useTranslation } from 'react-i18next';
import { localizedLabel } from '../../i18n/i18n';
import { conditionText, conditionFields, isFieldShown } from '../form-engine/conditions';
import { orderFields } from '../form-engine/order';
import { correctFields, isBooleanField, type FactRowData, type FactTypeDescriptor } from '../form-engine/types';
import { rowFormValues } from './row-values';

export interface SummaryPair {
  key: string;
  name: string;
  value: string;
}

export function summaryPairs(
  row: FactRowData,
  descriptor: FactTypeDescriptor,
  language: string,
  yesNo: (b: boolean) => string,
): SummaryPair[] {
  const values = rowFormValues(row);
  const fields = orderFields(correctFields(descriptor), descriptor.date_order ?? []);
  const pairs: SummaryPair[] = [];
  for (const field of fields) {
    if (field.refers_to) continue;
    const raw = row.fields?.[field.key];
    const text = conditionText(raw);
    if (text === '') continue;
    // A condition that reads only fields of the row can be judged here; one that reads anything else is given the benefit.
    const reads = conditionFields(field.shown_when);
    if (
      reads.every((k) => descriptor.create?.some((f) => f.key === k) || descriptor.correct?.some((f) => f.key === k)) &&
      !isFieldShown(field, values)
    )
      continue;
    let value = text;
    if (isBooleanField(field)) value = yesNo(text === 'true');
    else if (field.value_names?.[text]) value = localizedLabel(field.value_names[text], language) || text;
    pairs.push({ key: field.key, name: localizedLabel(field.display_name, language) || field.key, value });
  }
  return pairs;
}

export function FactRowSummary({ row, descriptor }: { row: FactRowData; descriptor: FactTypeDescriptor }) {
  const { t, i18n } = useTranslation();
  const pairs = summaryPairs(row, descriptor, i18n.language, (b) => (b ? t('records.choice.yes') : t('records.choice.no')));
  return (
    <dl className="grid grid-cols-[max-content_1fr] gap-x-4 gap-y-1 text-sm" data-testid="fact-row-summary">
      {pairs.map((pair) => (
        <div key={pair.key} className="contents">
          <dt className="text-foreground-muted">{pair.name}</dt>
          <dd className="text-foreground-primary">{pair.value}</dd>
        </div>
      ))}
    </dl>
  );
}
