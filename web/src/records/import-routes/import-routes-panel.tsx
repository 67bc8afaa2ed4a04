import { FileSpreadsheet, FileText, X } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { useApplication, useApplications, useTemplates } from '../../core/data/applications';
import { useLocalizedValues } from '../../core/data/localized';
import { describeError } from '../../core/failures/failure';
import { ReportErrorButton } from '../../core/reporting/report-dialog';
import { TovaneError } from '../../core/services/service-requester';
import { Button } from '../../design/button';
import { SearchableSelect } from '../../design/searchable-select';
import { templateEnglishName } from '../record-helpers';
import {
  idList,
  openImportRouteInCase,
  openImportRouteInNewCase,
  removeImportRoute,
  useImportRoutes,
  type ImportRoute,
  type ImportRouteStore,
} from './import-routes';

type Json = Record<string, unknown>;

export interface ImportRoutesPanelProps {
  /** Called just before the panel navigates away; the dialog that shows it closes itself there. */
  onLeave?: () => void;
  /** Opens the route by itself when the list holds one export of exactly one case. */
  autoOpen?: boolean;
  /** The store to show; the interface's own by default. */
  store?: ImportRouteStore;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

function sourceCases(route: ImportRoute): string[] {
  return route.to.kind === 'quillet_workbook' ? idList(route.to.application_ids) : [];
}

/** The name of a case on its button: its name, else its template's English name, else the template id. */
function useCaseNaming() {
  const { t } = useTranslation();
  const templates = useTemplates();
  const unnamed = t('common.unnamed');
  return useMemo(() => {
    const templateName = (app: Json) => templateEnglishName(templates.data, app.template_id, unnamed);
    return {
      name: (app: Json) => text(app.name) || templateName(app) || text(app.template_id),
      /** The case name (or template name), its people, then the template name when the case has a name. */
      choice: (app: Json) => {
        const template = templateName(app) ?? '';
        const people = idList(app.people).join(', ');
        const name = text(app.name);
        return [name || template || text(app.template_id), people, name ? template : ''].filter(Boolean).join(' · ');
      },
    };
  }, [templates.data, unnamed]);
}

/**
 * The files waiting to be opened in a case, each with the way to its case: the cases an export came
 * from, or a choice among the cases of its templates, or a new case.
 */
export function ImportRoutesPanel({ onLeave, autoOpen = false, store }: ImportRoutesPanelProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const routes = useImportRoutes(store);

  const openInCase = (route: ImportRoute, caseId: string) => {
    onLeave?.();
    openImportRouteInCase(route, caseId, navigate, store);
  };
  const openInNewCase = (route: ImportRoute) => {
    onLeave?.();
    openImportRouteInNewCase(route, navigate, store);
  };

  // One export of exactly one case goes straight to that case once the case is known to exist.
  const only = routes.length === 1 ? routes[0]! : null;
  const onlySources = only ? sourceCases(only) : [];
  const autoTarget = autoOpen && only && onlySources.length === 1 ? onlySources[0]! : null;
  const autoCase = useApplication(autoTarget);
  const autoOpened = useRef(false);
  useEffect(() => {
    if (!autoTarget || !only || !autoCase.data || autoOpened.current) return;
    autoOpened.current = true;
    openInCase(only, autoTarget);
  });

  if (routes.length === 0) return null;
  return (
    <section aria-labelledby="import-routes-title" className="flex flex-col gap-2">
      <h3 id="import-routes-title" className="text-sm font-semibold text-foreground-primary">
        {t('aiImport.routes.title')}
      </h3>
      <p className="text-xs text-foreground-secondary">{t('aiImport.routes.hint')}</p>
      <ul className="flex flex-col gap-2">
        {routes.map((route) => (
          <RouteEntry key={route.id} route={route} store={store} onOpenInCase={openInCase} onOpenInNewCase={openInNewCase} />
        ))}
      </ul>
    </section>
  );
}

interface RouteEntryProps {
  route: ImportRoute;
  store?: ImportRouteStore;
  onOpenInCase(route: ImportRoute, caseId: string): void;
  onOpenInNewCase(route: ImportRoute): void;
}

function RouteEntry({ route, store, onOpenInCase, onOpenInNewCase }: RouteEntryProps) {
  const { t } = useTranslation();
  const values = useLocalizedValues();
  const workbook = route.to.kind === 'quillet_workbook';
  const sources = sourceCases(route);
  const Icon = workbook ? FileSpreadsheet : FileText;
  let description: string;
  if (!workbook) description = t('aiImport.routes.form', { form: values.of(route.to.form_name) });
  else description = sources.length > 0 ? t('aiImport.routes.export') : t('aiImport.routes.blank');
  const name = route.file.name;

  return (
    <li className="flex flex-col gap-2 rounded-md border border-border-light p-3" aria-label={name}>
      <div className="flex items-start gap-2">
        <Icon className="mt-0.5 size-4 shrink-0 text-foreground-muted" aria-hidden="true" />
        <div className="min-w-0 flex-1">
          <p className="truncate text-sm font-medium text-foreground-primary" title={name}>
            {name}
          </p>
          <p className="text-xs text-foreground-secondary">{description}</p>
        </div>
        <Button
          variant="ghost"
          size="sm"
          aria-label={t('aiImport.routes.dismiss', { name })}
          title={t('aiImport.routes.dismiss', { name })}
          onClick={() => (store ? store.remove(route.id) : removeImportRoute(route.id))}
        >
          <X className="size-4" aria-hidden="true" />
        </Button>
      </div>
      {sources.length > 0 ? (
        <div className="flex flex-wrap gap-2">
          {sources.map((caseId) => (
            <SourceCaseButton key={caseId} caseId={caseId} onOpen={() => onOpenInCase(route, caseId)} />
          ))}
        </div>
      ) : (
        <CaseChoice route={route} onOpen={(caseId) => onOpenInCase(route, caseId)} onNewCase={() => onOpenInNewCase(route)} />
      )}
    </li>
  );
}

function SourceCaseButton({ caseId, onOpen }: { caseId: string; onOpen(): void }) {
  const { t } = useTranslation();
  const naming = useCaseNaming();
  const query = useApplication(caseId);
  if (query.isPending) return <p className="text-xs text-foreground-muted">{t('messages.loading.page')}</p>;
  if (query.error) {
    if (query.error instanceof TovaneError && query.error.status === 404) {
      return <p className="text-xs text-foreground-secondary">{t('aiImport.routes.caseGone')}</p>;
    }
    return <LoadFailure error={query.error} />;
  }
  return (
    <Button variant="outline" size="sm" onClick={onOpen}>
      {t('aiImport.routes.openIn', { name: naming.name(query.data ?? {}) })}
    </Button>
  );
}

function LoadFailure({ error }: { error: unknown }) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-wrap items-center gap-2">
      <p role="alert" className="text-xs text-error-600">
        {describeError(t, error)}
      </p>
      <ReportErrorButton error={error} operation="load" />
    </div>
  );
}

function CaseChoice({ route, onOpen, onNewCase }: { route: ImportRoute; onOpen(caseId: string): void; onNewCase(): void }) {
  const { t } = useTranslation();
  const naming = useCaseNaming();
  const applications = useApplications();
  const [picked, setPicked] = useState('');

  const candidates = useMemo(() => {
    const templates = new Set(idList(route.to.template_ids));
    return (applications.data ?? []).filter(
      (app) =>
        typeof app.template_id === 'string' && templates.has(app.template_id) && (typeof app.id === 'string' || typeof app.id === 'number'),
    );
  }, [applications.data, route.to.template_ids]);
  const options = useMemo(() => candidates.map((app) => ({ value: String(app.id), label: naming.choice(app) })), [candidates, naming]);
  // A single candidate is chosen from the start; a choice whose case left the list counts as none.
  const chosen = options.some((o) => o.value === picked) ? picked : options.length === 1 ? options[0]!.value : '';

  let chooser;
  if (applications.error) chooser = <LoadFailure error={applications.error} />;
  else if (applications.isPending) chooser = <p className="text-xs text-foreground-muted">{t('messages.loading.page')}</p>;
  else if (options.length === 0) chooser = <p className="text-xs text-foreground-secondary">{t('aiImport.routes.noCase')}</p>;
  else {
    chooser = (
      <>
        <div className="min-w-48 flex-1">
          <SearchableSelect
            ariaLabel={t('aiImport.routes.whichCase')}
            options={options}
            value={chosen}
            onValueChange={setPicked}
            placeholder={t('aiImport.routes.chooseCase')}
          />
        </div>
        <Button variant="primary" size="sm" disabled={!chosen} onClick={() => chosen && onOpen(chosen)}>
          {t('aiImport.routes.open')}
        </Button>
      </>
    );
  }
  return (
    <div className="flex flex-wrap items-center gap-2">
      {chooser}
      <Button variant="outline" size="sm" onClick={onNewCase}>
        {t('aiImport.routes.newCase')}
      </Button>
    </div>
  );
}
