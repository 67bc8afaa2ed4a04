// The check's issues grouped by person and section, each with its quick fix.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Badge } from '../../design/badge';
import { Button } from '../../design/button';
import { mergeClassNames } from '../../design/merge-class-names';
import { listText } from '../../i18n/i18n';

export type ValidationSeverity = 'error' | 'warning' | 'info';

export interface ValidationError {
  type: string;
  user_type: string[];
  severity: ValidationSeverity;
  field: string;
  section: string;
  message: string;
  quick_fix?: { action: 'navigate'; target: string; label?: string | null } | null;
  person_id?: string | null;
  person_label: string;
}

export interface ValidationErrorsPanelProps {
  errors: ValidationError[];
  onClose?: () => void;
  className?: string;
  onNavigateToField?: (anchor: string) => void;
}

interface Group {
  personId: string | null;
  label: string;
  errors: ValidationError[];
}

/** Errors by person in the order met, the errors without a person last. */
export function groupValidationErrors(errors: ValidationError[], applicationLabel: string): Group[] {
  const people = new Map<string, Group>();
  const application: Group = { personId: null, label: applicationLabel, errors: [] };
  for (const e of errors) {
    if (!e.person_id) {
      application.errors.push(e);
      continue;
    }
    let group = people.get(e.person_id);
    if (!group) people.set(e.person_id, (group = { personId: e.person_id, label: e.person_label, errors: [] }));
    group.errors.push(e);
  }
  return [...people.values(), ...(application.errors.length ? [application] : [])];
}

function bySection(errors: ValidationError[]): [string, ValidationError[]][] {
  const sections = new Map<string, ValidationError[]>();
  for (const e of errors) sections.set(e.section, [...(sections.get(e.section) ?? []), e]);
  return [...sections];
}

const BOX: Record<ValidationSeverity, string> = {
  error: 'border-error-border bg-error-bg',
  warning: 'border-warning-border bg-warning-bg',
  info: 'border-info-border bg-info-bg',
};

function ErrorRow({ error, onNavigateToField }: { error: ValidationError; onNavigateToField?: (anchor: string) => void }) {
  const { t, i18n } = useTranslation();
  return (
    <li className={mergeClassNames('grid gap-1 rounded-md border px-3 py-2 text-sm', BOX[error.severity] ?? BOX.info)}>
      <span className="flex flex-wrap items-center gap-2">
        {error.user_type.length > 0 && <Badge variant="outline">{listText(error.user_type, i18n.language)}</Badge>}
        <span className="min-w-0">{error.message}</span>
      </span>
      {error.field && (
        <span className="text-xs text-foreground-secondary">
          {t('validation.fieldLabel')} {error.field}
        </span>
      )}
      {error.quick_fix && onNavigateToField && (
        <span>
          <Button size="sm" variant="secondary" onClick={() => onNavigateToField(error.quick_fix!.target)}>
            {error.quick_fix.label || t('validation.navigateToField')}
          </Button>
        </span>
      )}
    </li>
  );
}

function Section({
  name,
  errors,
  onNavigateToField,
}: {
  name: string;
  errors: ValidationError[];
  onNavigateToField?: (a: string) => void;
}) {
  const [open, setOpen] = useState(true);
  return (
    <details open={open} onToggle={(e) => setOpen((e.target as HTMLDetailsElement).open)} className="grid gap-1">
      <summary className="cursor-pointer text-sm font-medium">
        {name} ({errors.length})
      </summary>
      <ul className="mt-1 grid gap-1">
        {errors.map((e, i) => (
          <ErrorRow key={i} error={e} onNavigateToField={onNavigateToField} />
        ))}
      </ul>
    </details>
  );
}

export function ValidationErrorsPanel({ errors, onClose, className, onNavigateToField }: ValidationErrorsPanelProps) {
  const { t, i18n } = useTranslation();
  if (!errors.length) return null;
  const groups = groupValidationErrors(errors, t('validation.applicationLevelIssues'));
  const withHeads = groups.length > 1 && groups.some((g) => g.personId);
  const toFix = errors.filter((e) => e.severity === 'error').length;
  const warnings = errors.filter((e) => e.severity === 'warning').length;
  const sections = (errs: ValidationError[]) =>
    bySection(errs).map(([name, list]) => <Section key={name} name={name} errors={list} onNavigateToField={onNavigateToField} />);
  return (
    <section
      aria-label={t('validation.foundIssues', { count: errors.length })}
      data-testid="validation-panel"
      className={mergeClassNames('grid gap-2 rounded-md border border-border p-3', className)}
    >
      <header className="flex items-start justify-between gap-2">
        <div>
          <h3 className="text-sm font-semibold">{t('validation.foundIssues', { count: errors.length })}</h3>
          <p className="text-xs text-foreground-secondary">
            {listText([t('validation.errors', { count: toFix }), t('validation.warnings', { count: warnings })], i18n.language)}
          </p>
        </div>
        {onClose && (
          <Button size="sm" variant="ghost" onClick={onClose}>
            {t('common.close')}
          </Button>
        )}
      </header>
      <div className="grid max-h-96 gap-2 overflow-y-auto">
        {withHeads
          ? groups.map((g) => {
              const only = bySection(g.errors);
              const direct = only.length === 1 && only[0]![0] === g.label;
              return (
                <div key={g.personId ?? ''} className="grid gap-1">
                  <h4 className="sticky top-0 flex justify-between bg-background-elevated py-1 text-sm font-semibold">
                    <span>{g.label}</span>
                    <span className="text-xs font-normal text-foreground-secondary">
                      {t('validation.issuesCount', { count: g.errors.length })}
                    </span>
                  </h4>
                  {direct ? (
                    <ul className="grid gap-1">
                      {g.errors.map((e, i) => (
                        <ErrorRow key={i} error={e} onNavigateToField={onNavigateToField} />
                      ))}
                    </ul>
                  ) : (
                    sections(g.errors)
                  )}
                </div>
              );
            })
          : sections(errors)}
      </div>
      <footer className="flex flex-wrap gap-3 text-xs text-foreground-secondary">
        <span className="flex items-center gap-1">
          <span className={mergeClassNames('inline-block size-3 rounded-sm border', BOX.error)} />
          {t('validation.errorMustFix')}
        </span>
        <span className="flex items-center gap-1">
          <span className={mergeClassNames('inline-block size-3 rounded-sm border', BOX.warning)} />
          {t('validation.warningCheckRecommended')}
        </span>
        <span className="flex items-center gap-1">
          <span className={mergeClassNames('inline-block size-3 rounded-sm border', BOX.info)} />
          {t('validation.infoOptional')}
        </span>
      </footer>
    </section>
  );
}
