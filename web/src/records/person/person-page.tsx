// The page of one person: their fact ledger by fact type, their cases and their own portal logins.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Link, useParams, useSearchParams } from 'react-router';
import { usePersonApplications, useRequirements, useTemplates } from '../../core/data/applications';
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
import type { FactRowData, FactTypeDescriptor, FormValues } from '../form-engine/types';
import { FactEditorSheet, type FactEditorTarget } from '../facts/fact-editor-sheet';
import { FactTypeCards } from '../facts/fact-type-cards';
import type { TovaneError } from '../../core/services/service-requester';
import { PortalLoginEditor } from '../portal-login/portal-login-editor';
import { AddFamilyMemberSheet } from '../ledger/add-family-member-sheet';
import { personRefField } from '../rules/relationships';
import { portalName, portalSitesOf } from '../rules/login-holders';
import { ageFromBirthDate } from './persons-list-page';
import { PersonCases, type CaseTemplate, type PersonCase } from './person-cases';
import { ABSENCE_FACT_TYPE, absenceFactType } from '../facts/absence';
import { relativeFieldNeeds, type RelationshipBundle, type RequirementFactItem } from '../rules/relationships';
import { AbsenceSwitches, absenceKindsFor, orphanAbsenceKinds } from './absence-switches';
import { FamilyMembersTable } from './family-members-table';
import { HistoryTable } from './history-table';
import { HISTORY_TYPES } from './history-columns';
import { QuickFamilyEntry } from './quick-family-entry';
import { localizedLabel } from '../../i18n/i18n';
import { createFields } from '../form-engine/types';
import { PeopleRail } from './people-rail';
import { PersonHeaderActions } from './person-header-actions';
import { ALL_INFO, CaseViewingBar, factTypesAskedOf } from './case-viewing-bar';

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

const PROFILE_TYPES = [
  'name',
  'birth_date',
  'person_sex',
  'marital_status',
  'citizenship',
  'travel_document',
  'person_uci',
  'immigration_status',
  'contact_method',
  'residence',
];
const RELATIONSHIP_TYPE = 'relationship';
/** Profile types drawn in the right column. */
const RIGHT_TYPES = ['travel_document'];
/** Profile types with several rows, drawn below the grid of single-row cards. */
const LIST_TYPES = ['contact_method', 'residence'];

export interface PageLayout {
  /** Single-row profile types: the grid of compact cards. */
  grid: FactTypeDescriptor[];
  /** contact_method and residence, below the grid. */
  lists: FactTypeDescriptor[];
  history: FactTypeDescriptor[];
  /** Every other type, in the service's order. */
  rest: FactTypeDescriptor[];
  /** The right column's types (travel_document). */
  right: FactTypeDescriptor[];
  relationship: FactTypeDescriptor | null;
}

/** Where each fact type goes: profile types first (in their order), history tables, the rest; the family below. */
export function pageLayout(types: readonly FactTypeDescriptor[]): PageLayout {
  const profile = PROFILE_TYPES.flatMap((name) => types.filter((d) => d.fact_type === name));
  return {
    grid: profile.filter((d) => !RIGHT_TYPES.includes(d.fact_type) && !LIST_TYPES.includes(d.fact_type)),
    lists: profile.filter((d) => LIST_TYPES.includes(d.fact_type)),
    right: profile.filter((d) => RIGHT_TYPES.includes(d.fact_type)),
    history: HISTORY_TYPES.flatMap((name) => types.filter((d) => d.fact_type === name)),
    relationship: types.find((d) => d.fact_type === RELATIONSHIP_TYPE) ?? null,
    rest: types.filter(
      (d) =>
        !PROFILE_TYPES.includes(d.fact_type) &&
        !(HISTORY_TYPES as readonly string[]).includes(d.fact_type) &&
        d.fact_type !== RELATIONSHIP_TYPE,
    ),
  };
}

/** A `focus` parameter: a fact type, or a fact type, a colon and a fact id. */
export function parseFocus(focus: string | null): { factType: string; factId: string | null } | null {
  if (!focus) return null;
  const colon = focus.indexOf(':');
  if (colon < 0) return { factType: focus, factId: null };
  return { factType: focus.slice(0, colon), factId: focus.slice(colon + 1) || null };
}

/** A `from` parameter that names a case route, else null. */
export function caseRouteOf(from: string | null): string | null {
  return from && /^\/applications\/[^/?#]+/.test(from) && !from.startsWith('/applications/new') ? from : null;
}

/** The birth date of a bundle: date_of_birth, else the born_on of its birth_date row. */
export function bundleBirthDate(bundle: Record<string, unknown> | undefined, rows: readonly FactRowData[]): string | null {
  const direct = (bundle?.date_of_birth as { value?: string | null } | null | undefined)?.value;
  if (direct) return direct;
  const born = rows.find((r) => r.fact_type === 'birth_date')?.fields?.born_on;
  return typeof born === 'string' && born ? born : null;
}

/** Brings the element into view and focuses its first field. */
function scrollAndFocus(element: HTMLElement) {
  element.scrollIntoView?.({ behavior: 'smooth', block: 'center' });
  const field = element.querySelector<HTMLElement>(
    'input:not([disabled]), select:not([disabled]), textarea:not([disabled]), button:not([disabled])',
  );
  (field ?? element).focus({ preventScroll: true });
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
  const [params] = useSearchParams();
  const focus = params.get('focus');
  const openParam = params.get('open') === '1';
  const backToCase = caseRouteOf(params.get('from'));
  const cases = usePersonApplications(personId);
  const linkActedOn = useRef<string | null>(null);
  const [chosenCase, setChosenCase] = useState<string | null>(null);
  const personCases = useMemo(() => (cases.data as PersonCase[] | undefined) ?? [], [cases.data]);
  // The case in view: the one chosen, else the one named by `from`, else the first open one; a
  // `focus` link shows all info.
  const fromCase = backToCase ? decodeURIComponent(backToCase.split(/[/?#]/)[2] ?? '') : null;
  const openCases = personCases.filter((c) => c.status === 'open');
  const viewing = chosenCase ?? (focus ? ALL_INFO : (openCases.find((c) => c.id === fromCase)?.id ?? openCases[0]?.id ?? ALL_INFO));
  const requirements = useRequirements(viewing || null);
  const [showOptional, setShowOptional] = useState(false);

  const rows = useMemo(() => (bundle.data?.fact_rows as FactRowData[] | undefined) ?? [], [bundle.data]);
  const allTypes = useMemo(
    () => recordFactTypes((factTypes.data as FactTypeDescriptor[] | undefined) ?? [], 'person', rows),
    [factTypes.data, rows],
  );
  // While a case is in view and its requirements are read, only what it asks of this person.
  const types = useMemo(() => {
    if (!viewing || !requirements.data) return allTypes;
    const asked = factTypesAskedOf(requirements.data, personId);
    return allTypes.filter((d) => asked.has(d.fact_type));
  }, [allTypes, viewing, requirements.data, personId]);
  const layout = useMemo(() => pageLayout(types), [types]);
  // What the case in view asks of this person's relatives (by fact group); null when it states nothing.
  const needs = useMemo(() => {
    const items = (requirements.data as { items?: { item?: RequirementFactItem }[] } | undefined)?.items;
    if (!viewing || !items) return null;
    const found = relativeFieldNeeds([{ items: items.map((e) => e.item ?? {}) }]);
    return found.size ? found : null;
  }, [viewing, requirements.data]);
  const sites = portalSitesOf(templates.data as Templates, 'person');

  // A deep link is acted on once per person, focus and open: scroll to the row or section, focus
  // its first field, and open the sheet when asked to (or when the type has nothing to show yet).
  const ready = !bundle.isPending && !factTypes.isPending && !bundle.error;
  useEffect(() => {
    const wanted = parseFocus(focus);
    const key = `${personId}|${focus}|${openParam}`;
    if (!ready || !wanted || linkActedOn.current === key) return;
    const row = wanted.factId ? (rows.find((r) => r.fact_id === wanted.factId) ?? null) : null;
    const descriptor = types.find((d) => d.fact_type === (row?.fact_type ?? wanted.factType));
    const ofType = rows.filter((r) => r.fact_type === descriptor?.fact_type);
    const timer = setTimeout(() => {
      linkActedOn.current = key;
      // An absence row stands for the type it declares none of.
      const standsFor = row?.fact_type === ABSENCE_FACT_TYPE ? absenceFactType(String(row.fields?.kind ?? '')) : null;
      const element =
        (row &&
          !standsFor &&
          document.querySelector<HTMLElement>(
            `[data-fact-id="${CSS.escape(row.fact_id)}"], [data-row-key="${CSS.escape(row.fact_id)}"]`,
          )) ||
        document.getElementById(`fact-type/${standsFor ?? descriptor?.fact_type ?? wanted.factType}`);
      if (element) scrollAndFocus(element);
      if (!descriptor) return;
      if (row && openParam) setTarget({ descriptor, row });
      else if (!row && !wanted.factId && (openParam || ofType.length === 0)) {
        if (personRefField(descriptor)) setFamily(descriptor);
        else if (openParam) setTarget({ descriptor, row: null });
      }
    }, 0);
    return () => clearTimeout(timer);
  }, [ready, focus, openParam, personId, rows, types]);

  if (bundle.isPending || factTypes.isPending) return <PageLoading />;
  if (bundle.error && isNotFoundError(bundle.error)) {
    return <RecordNotFound message={t('notFound.person')} backTo="/persons" backLabel={t('nav.persons')} />;
  }
  if (bundle.error || factTypes.error) return <FailureNotice error={bundle.error ?? factTypes.error} operation="load" />;

  const name = bundleDisplayName(bundle.data as Parameters<typeof bundleDisplayName>[0]);
  const born = bundleBirthDate(bundle.data as Record<string, unknown>, rows);
  const age = ageFromBirthDate(born);
  const openCase = openCases.find((c) => c.id === viewing) ?? openCases[0] ?? null;
  const minor = age !== null && age < 18;
  // Under 18, with no case in view, the empty history types and an empty family table wait behind
  // the optional sections (a `focus` link shows them).
  const relationships = (bundle.data as { relationships?: unknown[] } | undefined)?.relationships ?? [];
  const foldOptional = minor && !viewing && !showOptional && !focus;
  const folded = new Set(
    foldOptional
      ? [...layout.history, ...(layout.relationship ? [layout.relationship] : [])]
          .filter((d) =>
            d.fact_type === RELATIONSHIP_TYPE
              ? relationships.length === 0 &&
                !rows.some(
                  (r) =>
                    r.fact_type === RELATIONSHIP_TYPE ||
                    (r.fact_type === ABSENCE_FACT_TYPE && absenceFactType(String(r.fields?.kind ?? '')) === RELATIONSHIP_TYPE),
                )
              : !rows.some((r) => r.fact_type === d.fact_type),
          )
          .map((d) => d.fact_type)
      : [],
  );
  const openSheet = (d: FactTypeDescriptor, row: FactRowData | null, values?: FormValues, refusal?: TovaneError) =>
    !row && personRefField(d) ? setFamily(d) : setTarget({ descriptor: d, row, preset: values, refusal });
  const typeName = (d: FactTypeDescriptor) => localizedLabel(d.display_name, i18n.language) || d.fact_type;
  const switches = (d: FactTypeDescriptor, kinds = absenceKindsFor(d.fact_type)) =>
    kinds.length > 0 && <AbsenceSwitches holder={holder} kinds={kinds} rows={rows} types={allTypes} label={typeName(d)} />;
  const ofType = (d: FactTypeDescriptor) => rows.filter((r) => r.fact_type === d.fact_type);
  const section = (descriptor: FactTypeDescriptor) => {
    // The absence type shows only the kinds that stand for no type of their own, as switches.
    if (descriptor.fact_type === ABSENCE_FACT_TYPE) {
      const orphans = orphanAbsenceKinds(descriptor, allTypes);
      if (!orphans.length) return null;
      return (
        <div key={descriptor.fact_type} id={`fact-type/${descriptor.fact_type}`} className="flex flex-col gap-2">
          <h2 className="text-sm font-semibold">{typeName(descriptor)}</h2>
          {switches(descriptor, orphans)}
        </div>
      );
    }
    return (
      <div key={descriptor.fact_type} id={`fact-type/${descriptor.fact_type}`} className="flex flex-col gap-2">
        <FactTypeCards holder={holder} descriptor={descriptor} rows={ofType(descriptor)} onOpenSheet={openSheet} />
        {switches(descriptor)}
      </div>
    );
  };
  const history = (descriptor: FactTypeDescriptor) => (
    <div key={descriptor.fact_type} id={`fact-type/${descriptor.fact_type}`} className="flex flex-col gap-2">
      <HistoryTable holder={holder} descriptor={descriptor} rows={ofType(descriptor)} onOpenSheet={openSheet} />
      {switches(descriptor)}
    </div>
  );
  const relationship = layout.relationship && !folded.has(RELATIONSHIP_TYPE) ? layout.relationship : null;
  const canAddFamily = !!relationship && createFields(relationship).length > 0;
  return (
    <div className="grid gap-4 lg:grid-cols-[14rem_minmax(0,1fr)]">
      <PeopleRail personId={personId} currentName={name} />
      <div id="person-details" className="flex min-w-0 flex-col gap-4">
        {backToCase ? (
          <Link to={backToCase} className="text-sm text-accent-ink underline-offset-4 hover:underline">
            {t('persons.detail.backToApplication')}
          </Link>
        ) : (
          <Link to="/persons" className="text-sm text-accent-ink underline-offset-4 hover:underline">
            {t('nav.persons')}
          </Link>
        )}
        <PageHeader
          title={name}
          description={born ? (age === null ? born : `${born} (${t('peopleView.yrs', { age })})`) : undefined}
          actions={
            <>
              <Button type="button" variant="outline" onClick={() => setImporting(true)}>
                {t('aiImport.action')}
              </Button>
              <PersonHeaderActions personId={personId} name={name} openCaseId={openCase?.id ?? null} />
            </>
          }
        />
        <AiImportDialog open={importing} onOpenChange={setImporting} target={importTarget} />
        {cases.data && (
          <CaseViewingBar
            cases={personCases}
            templates={(templates.data as CaseTemplate[] | undefined) ?? []}
            viewing={viewing}
            onViewingChange={setChosenCase}
            age={age}
          />
        )}
        <div className="grid gap-4 xl:grid-cols-[minmax(0,1fr)_20rem]">
          <div className="flex min-w-0 flex-col gap-4" data-column="left">
            {layout.grid.length > 0 && <div className="grid gap-4 md:grid-cols-2">{layout.grid.map(section)}</div>}
            {layout.lists.map(section)}
            {minor && (
              <Card role="region" aria-label={t('peopleView.workHistory')}>
                <CardHeader>
                  <CardTitle level={2}>{t('peopleView.workHistory')}</CardTitle>
                  <CardDescription>{t('peopleView.simplifiedView')}</CardDescription>
                </CardHeader>
                <CardContent className="flex flex-col items-start gap-2">
                  <p className="text-sm text-foreground-secondary">{t('peopleView.under18Notice')}</p>
                  {(folded.size > 0 || (foldOptional && sites.length > 0)) && (
                    <>
                      <p className="text-sm font-medium">{t('peopleView.optionalSections')}</p>
                      <Button type="button" size="sm" variant="secondary" onClick={() => setShowOptional(true)}>
                        {t('peopleView.addOptionalSection')}
                      </Button>
                    </>
                  )}
                </CardContent>
              </Card>
            )}
            {layout.history.filter((d) => !folded.has(d.fact_type)).map(history)}
            {layout.rest.map(section)}
          </div>
          <div className="flex min-w-0 flex-col gap-4" data-column="right">
            {layout.right.map(section)}
            {cases.data && <PersonCases cases={personCases} templates={(templates.data as CaseTemplate[] | undefined) ?? []} />}
            {sites.length > 0 && !foldOptional && (
              <Card role="region" aria-label={t('portalLogin.ownTitle')} id="portal-login">
                <CardHeader>
                  <CardTitle level={2}>{t('portalLogin.ownTitle')}</CardTitle>
                  <CardDescription>{t('portalLogin.ownHint')}</CardDescription>
                </CardHeader>
                <CardContent className="flex flex-col gap-4">
                  {sites.map((portal) => (
                    <section
                      key={portal.site}
                      aria-label={portalName(templates.data as Templates, portal.site, i18n.language)}
                      className="flex flex-col gap-2"
                    >
                      <h3 className="text-sm font-semibold">
                        {t('portalLogin.accountTitle', { portal: portalName(templates.data as Templates, portal.site, i18n.language) })}
                      </h3>
                      <PortalLoginEditor holder={holder} site={portal.site} />
                    </section>
                  ))}
                </CardContent>
              </Card>
            )}
          </div>
        </div>
        {relationship && (
          <div id={`fact-type/${RELATIONSHIP_TYPE}`} className="flex flex-col gap-2">
            <FamilyMembersTable
              personId={personId}
              bundle={bundle.data as RelationshipBundle}
              descriptor={relationship}
              rows={ofType(relationship)}
              onAdd={() => setFamily(relationship)}
              onOpenSheet={openSheet}
            />
            {switches(relationship)}
          </div>
        )}
        {canAddFamily && cases.data && (
          <QuickFamilyEntry personId={personId} bundle={bundle.data as RelationshipBundle & Record<string, unknown>} needs={needs} />
        )}
        {family && <AddFamilyMemberSheet personId={personId} descriptor={family} onClose={() => setFamily(null)} />}
        {target && (
          <FactEditorSheet holder={holder} holderName={name} target={target} refusal={target.refusal} onClose={() => setTarget(null)} />
        )}
      </div>
    </div>
  );
}
