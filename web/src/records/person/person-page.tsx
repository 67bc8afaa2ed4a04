// The page of one person: their fact ledger by fact type and their own portal logins.
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Link, useParams } from 'react-router';
import { useTemplates } from '../../core/data/applications';
import { useFactTypes, usePersonBundle } from '../../core/data/records';
import { isNotFoundError } from '../../core/failures/failure';
import { RecordNotFound } from '../../core/failures/record-not-found';
import { PageLoading } from '../../core/reporting/crash';
import { FailureNotice } from '../../core/reporting/failure-notice';
import { Button } from '../../design/button';
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '../../design/card';
import { bundleDisplayName } from '../../design/display-names';
import { PageHeader } from '../../design/page-header';
import { AiImportDialog } from '../ai-import/ai-import-dialog';
import type { FactRowData, FactTypeDescriptor } from '../form-engine/types';
import { FactEditorSheet, type FactEditorTarget } from '../facts/fact-editor-sheet';
import { FactTypeCards } from '../facts/fact-type-cards';
import type { TovaneError } from '../../core/services/service-requester';
import { PortalLoginEditor } from '../portal-login/portal-login-editor';
import { AddFamilyMemberSheet } from '../ledger/add-family-member-sheet';
import { personRefField } from '../rules/relationships';
import { portalName, portalSitesOf } from '../rules/login-holders';

type Templates = Parameters<typeof portalSitesOf>[0];

/** The fact types of a record kind in the service's order, then any other type found among the rows. */
export function recordFactTypes(
  all: readonly FactTypeDescriptor[],
  kind: 'person' | 'employer',
  rows: readonly FactRowData[],
): FactTypeDescriptor[] {
  const own = all.filter((d) => d.entity_kind === kind);
  const extra = all.filter((d) => d.entity_kind !== kind && rows.some((r) => r.fact_type === d.fact_type) && !own.includes(d));
  return [...own, ...extra];
}

export function PersonPage() {
  const { personId = '' } = useParams();
  const { t, i18n } = useTranslation();
  const bundle = usePersonBundle(personId);
  const factTypes = useFactTypes();
  const templates = useTemplates();
  const [target, setTarget] = useState<(FactEditorTarget & { refusal?: TovaneError }) | null>(null);
  const [family, setFamily] = useState<FactTypeDescriptor | null>(null);
  const [importing, setImporting] = useState(false);
  const importTarget = useMemo(() => ({ kind: 'person' as const, id: personId }), [personId]);
  const holder = useMemo(() => ({ kind: 'person' as const, id: personId }), [personId]);

  const rows = useMemo(() => (bundle.data?.fact_rows as FactRowData[] | undefined) ?? [], [bundle.data]);
  const types = useMemo(
    () => recordFactTypes((factTypes.data as FactTypeDescriptor[] | undefined) ?? [], 'person', rows),
    [factTypes.data, rows],
  );
  const sites = portalSitesOf(templates.data as Templates, 'person');

  if (bundle.isPending || factTypes.isPending) return <PageLoading />;
  if (bundle.error && isNotFoundError(bundle.error)) {
    return <RecordNotFound message={t('notFound.person')} backTo="/persons" backLabel={t('nav.persons')} />;
  }
  if (bundle.error || factTypes.error) return <FailureNotice error={bundle.error ?? factTypes.error} operation="load" />;

  const name = bundleDisplayName(bundle.data as Parameters<typeof bundleDisplayName>[0]);
  return (
    <div className="flex flex-col gap-4">
      <Link to="/persons" className="text-sm text-accent-ink underline-offset-4 hover:underline">
        {t('nav.persons')}
      </Link>
      <PageHeader
        title={name}
        actions={
          <Button type="button" variant="outline" onClick={() => setImporting(true)}>
            {t('aiImport.action')}
          </Button>
        }
      />
      <AiImportDialog open={importing} onOpenChange={setImporting} target={importTarget} />
      {types.map((descriptor) => (
        <FactTypeCards
          key={descriptor.fact_type}
          holder={holder}
          descriptor={descriptor}
          rows={rows.filter((r) => r.fact_type === descriptor.fact_type)}
          onOpenSheet={(d, row, values, refusal) =>
            !row && personRefField(d) ? setFamily(d) : setTarget({ descriptor: d, row, preset: values, refusal })
          }
        />
      ))}
      {sites.length > 0 && (
        <Card role="region" aria-label={t('portalLogin.ownTitle')}>
          <CardHeader>
            <CardTitle>{t('portalLogin.ownTitle')}</CardTitle>
            <CardDescription>{t('portalLogin.ownHint')}</CardDescription>
          </CardHeader>
          <CardContent className="flex flex-col gap-4">
            {sites.map((portal) => (
              <section
                key={portal.site}
                aria-label={portalName(templates.data as Templates, portal.site, i18n.language)}
                className="flex flex-col gap-2"
              >
                <h4 className="text-sm font-semibold">
                  {t('portalLogin.accountTitle', { portal: portalName(templates.data as Templates, portal.site, i18n.language) })}
                </h4>
                <PortalLoginEditor holder={holder} site={portal.site} />
              </section>
            ))}
          </CardContent>
        </Card>
      )}
      {family && <AddFamilyMemberSheet personId={personId} descriptor={family} onClose={() => setFamily(null)} />}
      {target && (
        <FactEditorSheet holder={holder} holderName={name} target={target} refusal={target.refusal} onClose={() => setTarget(null)} />
      )}
    </div>
  );
}
