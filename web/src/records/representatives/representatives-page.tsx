// "My representatives": the people who represent clients, the default that new cases take, each
// with their practice details and portal logins.
import { Trash2 } from 'lucide-react';
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';
import { toast } from 'sonner';
import { useRepresentativeMutations, useRepresentatives, useTemplates } from '../../core/data/applications';
import { useFactTypes, usePersonBundles } from '../../core/data/records';
import { PageLoading } from '../../core/reporting/crash';
import { FailureNotice, showFailureToast } from '../../core/reporting/failure-notice';
import { TovaneError } from '../../core/services/service-requester';
import { Badge } from '../../design/badge';
import { Button } from '../../design/button';
import { Card, CardContent, CardHeader, CardTitle } from '../../design/card';
import { ConfirmDialog } from '../../design/confirm-dialog';
import { EmptyState } from '../../design/empty-state';
import { PageHeader } from '../../design/page-header';
import { Switch } from '../../design/switch';
import { AiImportDialog, type ImportTarget } from '../ai-import/ai-import-dialog';
import type { FactRowData, FactTypeDescriptor } from '../form-engine/types';
import { AddRepresentativePicker } from './add-representative-picker';
import { DefaultRepresentativeNudge } from './default-representative-nudge';
import { RepresentativeDetails, type RepresentativeDetailsProps } from './representative-details';
import {
  isActiveRepresentative,
  representativeId,
  rowUsedForCases,
  useRepresentativeLabels,
  type Representative,
} from './representative-labels';
import { useRepresentativeUpdate } from './use-representative-update';

type Bundle = RepresentativeDetailsProps['bundle'];

/** Whose details are open before anyone toggles them: the only active one, else the default, else the first active. */
export function openByDefault(reps: readonly Representative[]): string | null {
  const active = reps.filter(isActiveRepresentative);
  const pick = active.length === 1 ? active[0] : (active.find((r) => r.is_default) ?? active[0]);
  return pick ? representativeId(pick) : null;
}

/** The text a `representative_referenced` refusal is answered with; null for any other failure. */
export function removalRefusalText(error: unknown, t: (key: string) => string): string | null {
  if (!(error instanceof TovaneError) || error.code !== 'representative_referenced') return null;
  const cases = (error.details as { cases?: unknown[] } | null)?.cases;
  return Array.isArray(cases) && cases.length > 0 ? t('representatives.inUse') : t('representatives.loginStored');
}

export function RepresentativesPage() {
  const { t } = useTranslation();
  const reps = useRepresentatives(true);
  const list = useMemo(() => (reps.data ?? []) as unknown as Representative[], [reps.data]);
  const labelOf = useRepresentativeLabels(list);
  const idsKey = list.map((r) => r.person_id).join('\n');
  const personIds = useMemo(() => (idsKey ? idsKey.split('\n') : []), [idsKey]);
  const bundles = usePersonBundles(personIds);
  const factTypes = useFactTypes();
  const templates = useTemplates();
  const [toggled, setToggled] = useState<Record<string, boolean>>({});
  const [importing, setImporting] = useState<ImportTarget | null>(null);

  const activeCount = list.filter(isActiveRepresentative).length;
  const defaultOpen = openByDefault(list);
  const onlyActive = (r: Representative) => activeCount === 1 && isActiveRepresentative(r);
  const isOpen = (r: Representative) =>
    onlyActive(r) || (toggled[representativeId(r)] ?? (isActiveRepresentative(r) && representativeId(r) === defaultOpen));

  return (
    <div className="flex flex-col gap-4">
      <PageHeader title={t('representatives.title')} description={t('representatives.description')} />
      <DefaultRepresentativeNudge />
      <Card role="region" aria-label={t('representatives.add')}>
        <CardHeader className="flex flex-row flex-wrap items-center gap-2">
          <CardTitle level={2} className="flex-1">
            {t('representatives.add')}
          </CardTitle>
          <Button type="button" variant="outline" size="sm" onClick={() => setImporting({ kind: 'representative' })}>
            {t('peopleView.importIntoProfile')}
          </Button>
        </CardHeader>
        <CardContent>
          <AddRepresentativePicker onAdded={(id) => setToggled((current) => ({ ...current, [id]: true }))} />
        </CardContent>
      </Card>
      {reps.error && <FailureNotice error={reps.error} operation="load" />}
      {reps.isPending && <PageLoading />}
      {!reps.isPending && !reps.error && list.length === 0 && <EmptyState title={t('representatives.none')} />}
      {list.map((rep) => (
        <RepresentativeCard
          key={representativeId(rep)}
          rep={rep}
          label={labelOf(rep)}
          bundle={bundles.get(rep.person_id) as Bundle | undefined}
          factTypes={(factTypes.data as FactTypeDescriptor[] | undefined) ?? []}
          templates={templates.data as RepresentativeDetailsProps['templates']}
          open={isOpen(rep)}
          canToggle={!onlyActive(rep)}
          onToggle={(open) => setToggled((current) => ({ ...current, [representativeId(rep)]: open }))}
          onSwitchedOff={() =>
            setToggled((current) => {
              const { [representativeId(rep)]: _closed, ...rest } = current;
              return rest;
            })
          }
          onImport={() => setImporting({ kind: 'representative', id: representativeId(rep) })}
        />
      ))}
      {importing && (
        <AiImportDialog open onOpenChange={(value) => !value && setImporting(null)} target={importing} key={importing.id ?? 'new'} />
      )}
    </div>
  );
}

interface RepresentativeCardProps {
  rep: Representative;
  label: string;
  bundle: Bundle | undefined;
  factTypes: readonly FactTypeDescriptor[];
  templates: RepresentativeDetailsProps['templates'];
  open: boolean;
  canToggle: boolean;
  onToggle(open: boolean): void;
  onSwitchedOff(): void;
  onImport(): void;
}

function RepresentativeCard({
  rep,
  label,
  bundle,
  factTypes,
  templates,
  open,
  canToggle,
  onToggle,
  onSwitchedOff,
  onImport,
}: RepresentativeCardProps) {
  const { t } = useTranslation();
  const send = useRepresentativeUpdate(rep);
  const { remove } = useRepresentativeMutations();
  const [removing, setRemoving] = useState(false);
  const active = isActiveRepresentative(rep);
  const rows = bundle?.fact_rows ?? [];
  const pick = (factType: string, chosen: string | null | undefined): FactRowData | null =>
    rowUsedForCases(
      rows.filter((r) => r.fact_type === factType),
      chosen,
    );
  const str = (value: unknown) => (typeof value === 'string' ? value.trim() : '');
  const licence = str(pick('professional_licence', rep.licence_fact_id)?.fields?.membership_id);
  const licenceText = licence ? t('representatives.licenceNumber', { number: licence }) : '';
  const organization = pick('organization', rep.organization_id)?.fields;
  const organizationName = str(organization?.operating_name) || str(organization?.name);

  const change = async (body: Record<string, unknown>) => {
    try {
      await send(body);
      return true;
    } catch (error) {
      showFailureToast(t, error, 'save');
      return false;
    }
  };
  const confirmRemove = async () => {
    try {
      await remove.mutateAsync({ id: representativeId(rep), revision: rep.revision });
      toast.success(t('representatives.removed'));
    } catch (error) {
      const refusal = removalRefusalText(error, t);
      if (!refusal) {
        showFailureToast(t, error, 'delete');
        throw error;
      }
      setRemoving(false);
      toast.error(refusal);
    }
  };

  return (
    <Card role="region" aria-label={label} data-representative-id={representativeId(rep)}>
      <CardHeader className="flex flex-col gap-2">
        <div className="flex flex-wrap items-center gap-2">
          <CardTitle level={2} className="flex-1">
            <Link to={`/persons/${encodeURIComponent(rep.person_id)}`} className="text-accent-ink hover:underline">
              {label}
            </Link>
          </CardTitle>
          {rep.is_default && <Badge variant="active">{t('representatives.default')}</Badge>}
          {!active && <Badge variant="secondary">{t('representatives.inactive')}</Badge>}
        </div>
        {(licenceText && !label.includes(licenceText)) || organizationName ? (
          <p className="text-sm text-foreground-secondary">
            {[licenceText && !label.includes(licenceText) ? licenceText : '', organizationName].filter(Boolean).join(' · ')}
          </p>
        ) : null}
        <div className="flex flex-wrap items-center gap-2">
          <Button type="button" size="sm" variant="outline" onClick={onImport}>
            {t('peopleView.importIntoProfile')}
          </Button>
          {active && !rep.is_default && (
            <Button type="button" size="sm" variant="secondary" onClick={() => void change({ is_default: true })}>
              {t('representatives.makeDefault')}
            </Button>
          )}
          <label className="flex items-center gap-2 text-sm">
            <Switch
              checked={active}
              aria-label={t('representatives.active')}
              onCheckedChange={async (checked) => {
                if ((await change({ active: checked })) && !checked) onSwitchedOff();
              }}
            />
            {t('representatives.active')}
          </label>
          {canToggle && (
            <Button type="button" size="sm" variant="ghost" aria-expanded={open} onClick={() => onToggle(!open)}>
              {open ? t('representatives.hideDetails') : t('representatives.editDetails')}
            </Button>
          )}
          {!active && (
            <Button type="button" size="sm" variant="ghost" aria-label={t('common.delete')} onClick={() => setRemoving(true)}>
              <Trash2 className="size-4" aria-hidden />
            </Button>
          )}
        </div>
      </CardHeader>
      {open && (
        <CardContent>
          {bundle ? (
            <RepresentativeDetails rep={rep} bundle={bundle} factTypes={factTypes} templates={templates} send={send} />
          ) : (
            <p role="status" className="text-sm text-foreground-muted">
              {t('messages.loading.page')}
            </p>
          )}
        </CardContent>
      )}
      <ConfirmDialog
        open={removing}
        onOpenChange={setRemoving}
        title={t('representatives.removeTitle', { name: label })}
        description={t('representatives.removeBody')}
        confirmText={t('common.delete')}
        variant="destructive"
        onConfirm={confirmRemove}
      />
    </Card>
  );
}
