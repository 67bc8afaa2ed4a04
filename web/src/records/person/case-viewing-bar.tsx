// "Viewing: All Info / one of the person's open cases", with the age badge beside it.
import { useTranslation } from 'react-i18next';
import { Badge } from '../../design/badge';
import { personCaseLabel, type CaseTemplate, type PersonCase } from './person-cases';

export const ALL_INFO = '';

/** The fact types a case's requirements ask of one person. */
export function factTypesAskedOf(requirements: unknown, personId: string): Set<string> {
  const items = (requirements as { items?: { item?: { kind?: string; person_id?: string | null; fact_type?: string | null } }[] } | null)
    ?.items;
  const asked = new Set<string>();
  for (const entry of items ?? []) {
    const item = entry.item;
    if (item?.kind === 'fact' && item.person_id === personId && item.fact_type) asked.add(item.fact_type);
  }
  return asked;
}

export interface CaseViewingBarProps {
  cases: readonly PersonCase[];
  templates: readonly CaseTemplate[];
  viewing: string;
  onViewingChange: (caseId: string) => void;
  age: number | null;
}

export function CaseViewingBar({ cases, templates, viewing, onViewingChange, age }: CaseViewingBarProps) {
  const { t, i18n } = useTranslation();
  const open = cases.filter((c) => c.status === 'open');
  // A new person has no open case and no birth date yet: no empty bar.
  if (open.length === 0 && age === null) return null;
  return (
    <div className="flex flex-wrap items-center gap-3 rounded-md border border-border-light bg-background-elevated px-3 py-2 text-sm">
      {open.length > 0 && (
        <label className="flex items-center gap-2">
          <span className="font-medium">{t('peopleView.viewing')}:</span>
          <select
            value={viewing}
            onChange={(event) => onViewingChange(event.target.value)}
            className="h-8 rounded-md border border-border-strong bg-background-elevated px-2 text-sm text-foreground-primary focus-visible:border-accent-500 focus-visible:shadow-focus focus-visible:outline-none"
          >
            <option value={ALL_INFO}>{t('peopleView.allInfo')}</option>
            {open.map((c) => (
              <option key={c.id} value={c.id}>
                {personCaseLabel(c, templates, t, i18n.language)}
              </option>
            ))}
          </select>
        </label>
      )}
      {age !== null && (
        <Badge data-testid="age-badge">
          {`${t('peopleView.age')} ${age} · `}
          {age < 18 ? `${t('peopleView.under18')} — ${t('peopleView.simplifiedView')}` : t('peopleView.adult')}
        </Badge>
      )}
    </div>
  );
}
