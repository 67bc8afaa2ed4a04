import { useTranslation } from 'react-i18next';
import { Badge } from '../../design/badge';
import type { PlanIssue } from './import-plan';
import { serviceText } from './service-text';

/** The name of the fact type, and of its field, an issue is about. */
export function issueField(field: string, typeName: (type: string) => string, fieldName: (type: string, key: string) => string) {
  const dot = field.indexOf('.');
  if (dot < 0) return typeName(field);
  const type = field.slice(0, dot);
  return `${typeName(type)} · ${fieldName(type, field.slice(dot + 1))}`;
}

/** One issue of the plan; one to confirm carries its tick box. */
export function ImportIssueRow({
  issue,
  fieldName,
  ticked,
  onTick,
}: {
  issue: PlanIssue;
  fieldName: string;
  ticked: boolean;
  onTick: (on: boolean) => void;
}) {
  const { t } = useTranslation();
  const severity = issue.severity === 'error' ? 'error' : issue.severity === 'confirm' ? 'confirm' : 'warning';
  return (
    <li className="grid gap-1 rounded-md border border-border px-3 py-2 text-sm">
      <span className="flex flex-wrap items-center gap-2">
        <Badge variant={severity === 'error' ? 'error' : severity === 'confirm' ? 'info' : 'warning'}>
          {t(`import.issueSeverity.${severity}`)}
        </Badge>
        <span className="text-foreground-secondary">
          {issue.row != null
            ? t('import.issueLocation', { sheet: issue.sheet, row: issue.row })
            : t('import.issueLocationSheetOnly', { sheet: issue.sheet })}
        </span>
        {fieldName && <span>{fieldName}</span>}
      </span>
      <span>{serviceText(issue.message)}</span>
      {issue.guidance && <span className="text-xs text-foreground-secondary">{serviceText(issue.guidance)}</span>}
      {severity === 'confirm' && (
        <label className="flex items-center gap-2">
          <input type="checkbox" checked={ticked} onChange={(e) => onTick(e.target.checked)} />
          {t('import.confirmCheckbox')}
        </label>
      )}
    </li>
  );
}
