// The page of one employer: their fact ledger by fact type, their portal logins and deleting them.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Link, useParams, useSearchParams } from 'react-router';
import { useTemplates } from '../../core/data/applications';
import { useEmployerBundle, useFactTypes } from '../../core/data/records';
import { forgetEmployerBundle, useDeleteEmployer } from '../api/record-writes';
import { isNotFoundError } from '../../core/failures/failure';
import { RecordNotFound } from '../../core/failures/record-not-found';
import { PageLoading } from '../../core/reporting/crash';
import { FailureNotice } from '../../core/reporting/failure-notice';
import { TovaneError } from '../../core/services/service-requester';
import { Button } from '../../design/button';
import { Card, CardContent, CardHeader, CardTitle } from '../../design/card';
import { PageHeader } from '../../design/page-header';
import { AiImportDialog } from '../ai-import/ai-import-dialog';
import { caseLinks, DeleteRecordButton, type RefusalLink } from '../deleting/delete-record-button';
import { FactEditorSheet, type FactEditorTarget } from '../facts/fact-editor-sheet';
import { FactTypeCards } from '../facts/fact-type-cards';
import { correctFields, createFields, type FactRowData, type FactTypeDescriptor } from '../form-engine/types';
import { portalName, portalSitesOf } from '../rules/login-holders';
import { PortalLoginEditor } from '../portal-login/portal-login-editor';
import { caseRouteOf, parseFocus, recordFactTypes } from '../person/person-page';

type Templates = Parameters<typeof portalSitesOf>[0];

/** The legal_name value, else the legal or operating name of the profile row, else "—". */
export function employerDisplayName(bundle: Record<string, unknown> | undefined, rows: readonly FactRowData[]): string {
  const legal = (bundle?.legal_name as { value?: string | null } | null | undefined)?.value?.trim();
  if (legal) return legal;
  const profile = rows.find((r) => r.fact_type === 'employer_profile')?.fields ?? {};
  const pick = (key: string) => (typeof profile[key] === 'string' ? (profile[key] as string).trim() : '');
  return pick('legal_name') || pick('operating_name') || '—';
}

interface Refusal {
  cases: { id: string; name?: string | null }[];
  persons: { id?: string; person_id?: string; name?: string | null }[];
}

/** The cases and people an `employer_referenced` refusal names; null for any other failure. */
export function employerRefusal(error: unknown): Refusal | null {
  if (!(error instanceof TovaneError) || error.code !== 'employer_referenced') return null;
  const details = (error.details ?? {}) as { cases?: Refusal['cases']; persons?: Refusal['persons']; job_offers?: Refusal['persons'] };
  return { cases: details.cases ?? [], persons: details.persons ?? details.job_offers ?? [] };
}

/** A link to each case, then each person, a refusal names. */
export const employerRefusalLinks = (refusal: Refusal, unnamedCase: string): RefusalLink[] => [
  ...caseLinks(refusal.cases, unnamedCase),
  ...refusal.persons.map((p) => {
    const id = p.person_id ?? p.id ?? '';
    return { key: `person-${id}`, to: `/persons/${encodeURIComponent(id)}`, label: p.name || id };
  }),
];

export function EmployerPage() {
  const { employerId = '' } = useParams();
  const { t, i18n } = useTranslation();
  const bundle = useEmployerBundle(employerId);
  const factTypes = useFactTypes();
  const templates = useTemplates();
  const remove = useDeleteEmployer();
  const [params] = useSearchParams();
  const focus = params.get('focus');
  const openParam = params.get('open') === '1';
  const backToCase = caseRouteOf(params.get('from'));
  const [target, setTarget] = useState<(FactEditorTarget & { refusal?: TovaneError }) | null>(null);
  const [importing, setImporting] = useState(false);
  const linkActedOn = useRef<string | null>(null);
  const holder = useMemo(() => ({ kind: 'employer' as const, id: employerId }), [employerId]);
  const rows = useMemo(() => (bundle.data?.fact_rows as FactRowData[] | undefined) ?? [], [bundle.data]);
  const types = useMemo(
    () => recordFactTypes((factTypes.data as FactTypeDescriptor[] | undefined) ?? [], 'employer', rows),
    [factTypes.data, rows],
  );
  const sites = portalSitesOf(templates.data as Templates, 'employer');

  const ready = !bundle.isPending && !factTypes.isPending && !bundle.error;
  useEffect(() => {
    const wanted = parseFocus(focus);
    const key = `${employerId}|${focus}|${openParam}`;
    if (!ready || !wanted || linkActedOn.current === key) return;
    const timer = setTimeout(() => {
      linkActedOn.current = key;
      const descriptor = types.find((d) => d.fact_type === wanted.factType);
      const ofType = rows.filter((r) => r.fact_type === wanted.factType);
      const row = wanted.factId ? (ofType.find((r) => r.fact_id === wanted.factId) ?? null) : null;
      const element =
        (row && document.querySelector<HTMLElement>(`[data-fact-id="${CSS.escape(row.fact_id)}"]`)) ||
        document.getElementById(`fact-type/${wanted.factType}`);
      element?.scrollIntoView?.({ behavior: 'smooth', block: 'center' });
      if (!descriptor) return;
      if (row) {
        if (correctFields(descriptor).length > 0) setTarget({ descriptor, row });
      } else if (!wanted.factId) {
        if (openParam && descriptor.single_row && ofType.length === 1) setTarget({ descriptor, row: ofType[0]! });
        else if (openParam || (ofType.length === 0 && createFields(descriptor).length > 0)) setTarget({ descriptor, row: null });
      }
    }, 0);
    return () => clearTimeout(timer);
  }, [ready, focus, openParam, employerId, rows, types]);

  if (bundle.isPending || factTypes.isPending) return <PageLoading />;
  if (bundle.error && isNotFoundError(bundle.error)) {
    return <RecordNotFound message={t('notFound.employer')} backTo="/employers" backLabel={t('nav.employers')} />;
  }
  if (bundle.error || factTypes.error) return <FailureNotice error={bundle.error ?? factTypes.error} operation="load" />;

  const name = employerDisplayName(bundle.data as Record<string, unknown>, rows);
  return (
    <div className="flex flex-col gap-4">
      <Link to={backToCase ?? '/employers'} className="text-sm text-accent-ink underline-offset-4 hover:underline">
        {backToCase ? t('persons.detail.backToApplication') : t('nav.employers')}
      </Link>
      <PageHeader
        title={name}
        actions={
          <>
            <Button type="button" variant="outline" onClick={() => setImporting(true)}>
              {t('peopleView.importIntoProfile')}
            </Button>
            <DeleteRecordButton
              id={employerId}
              remove={remove.mutateAsync}
              forget={forgetEmployerBundle}
              refusalLinks={(error) => {
                const refusal = employerRefusal(error);
                return refusal && employerRefusalLinks(refusal, t('employers.deleteEmployer.unnamedApplication'));
              }}
              texts={{
                action: t('employers.deleteEmployer.action'),
                title: t('employers.deleteEmployer.title', { name }),
                body: t('employers.deleteEmployer.body'),
                deleted: t('employers.deleteEmployer.deleted'),
                referencedTitle: t('employers.deleteEmployer.referencedTitle'),
                referencedBody: t('employers.deleteEmployer.referencedBody'),
              }}
              after="/employers"
            />
          </>
        }
      />
      <AiImportDialog open={importing} onOpenChange={setImporting} target={holder} />
      {types.map((descriptor) => (
        <div key={descriptor.fact_type} id={`fact-type/${descriptor.fact_type}`}>
          <FactTypeCards
            holder={holder}
            descriptor={descriptor}
            rows={rows.filter((r) => r.fact_type === descriptor.fact_type)}
            onOpenSheet={(d, row, values, refusal) => setTarget({ descriptor: d, row, preset: values, refusal })}
          />
        </div>
      ))}
      {sites.length > 0 && (
        <Card role="region" aria-label={t('portalLogin.ownTitle')} id="portal-login">
          <CardHeader>
            <CardTitle level={2}>{t('portalLogin.ownTitle')}</CardTitle>
          </CardHeader>
          <CardContent className="flex flex-col gap-4">
            {sites.map((portal) => {
              const site = portalName(templates.data as Templates, portal.site, i18n.language);
              return (
                <section key={portal.site} aria-label={site} className="flex flex-col gap-2">
                  <h3 className="text-sm font-semibold">{t('portalLogin.accountTitle', { portal: site })}</h3>
                  <PortalLoginEditor holder={holder} site={portal.site} />
                </section>
              );
            })}
          </CardContent>
        </Card>
      )}
      {target && (
        <FactEditorSheet holder={holder} holderName={name} target={target} refusal={target.refusal} onClose={() => setTarget(null)} />
      )}
    </div>
  );
}
