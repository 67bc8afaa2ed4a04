// The cases a person takes part in: case type and roles, name, status and last change.
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { formatDateTimeParts } from '../../design/date-time.utils';
import { Card, CardContent, CardHeader, CardTitle } from '../../design/card';
import { humanizeKey } from '../../core/data/localized';
import { listText, localizedLabel, type LocalizedLabel } from '../../i18n/i18n';

export interface PersonCase {
  id: string;
  template_id: string;
  name?: string | null;
  status?: string;
  updated_at?: string;
  roles?: string[];
}

export interface CaseTemplate {
  template_id: string;
  display_name?: unknown;
  roles?: readonly { role: string; display_name?: LocalizedLabel | null }[] | null;
}

/** The case type's name, " · " and the person's roles in it, each by the template's name for it. */
export function personCaseLabel(
  c: PersonCase,
  templates: readonly CaseTemplate[],
  t: (key: string, options?: Record<string, unknown>) => string,
  language: string,
): string {
  const template = templates.find((x) => x.template_id === c.template_id);
  const type = localizedLabel(template?.display_name as Parameters<typeof localizedLabel>[0], language) || c.template_id;
  const roleName = (role: string) =>
    localizedLabel(template?.roles?.find((r) => r.role === role)?.display_name, language) ||
    t(`persons.roles.${role}`, { defaultValue: humanizeKey(role) });
  const roles = listText((c.roles ?? []).map(roleName), language);
  return roles ? `${type} · ${roles}` : type;
}

export function PersonCases({ cases, templates }: { cases: readonly PersonCase[]; templates: readonly CaseTemplate[] }) {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  return (
    <Card role="region" aria-label={t('peopleView.pastFilings')} id="past-filings">
      <CardHeader>
        <CardTitle level={2}>{t('peopleView.pastFilings')}</CardTitle>
      </CardHeader>
      <CardContent>
        {cases.length === 0 ? (
          <p className="text-sm text-foreground-muted">{t('persons.detail.noRows')}</p>
        ) : (
          <ul className="flex flex-col gap-2">
            {cases.map((c) => (
              <li key={c.id}>
                <button
                  type="button"
                  className="flex w-full flex-col items-start rounded-md px-2 py-1 text-left hover:bg-background-hover"
                  onClick={() => navigate(`/applications/${encodeURIComponent(c.id)}`)}
                >
                  <span className="text-sm font-medium">{personCaseLabel(c, templates, t, i18n.language)}</span>
                  <span className="text-xs text-foreground-muted">
                    {[
                      c.name,
                      c.status ? t(`applications.statuses.${c.status}`, { defaultValue: c.status }) : null,
                      c.updated_at ? formatDateTimeParts(c.updated_at, i18n.language, 'date').local : null,
                    ]
                      .filter(Boolean)
                      .join(' · ')}
                  </span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </CardContent>
    </Card>
  );
}
