// Several family members entered one after another, one row each: the relationship, the name, the
// basic facts, the address and whether they are alive. Saving a row creates the person and every
// link and fact it needs, step by step; after a failure a retry starts at the step that failed.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';
import type { TFunction } from 'i18next';
import { useFactTypes, usePersonBundles } from '../../core/data/records';
import { usePersonActions } from '../api/record-writes';
import { describeError, failureFromError, type FailureRecord } from '../../core/failures/failure';
import { FailureAlert } from '../../core/reporting/failure-notice';
import { randomUuid } from '../../core/services/service-requester';
import { Button } from '../../design/button';
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '../../design/card';
import { bundleDisplayName } from '../../design/display-names';
import { Input } from '../../design/input';
import { Label } from '../../design/label';
import { useRecordLock } from '../../design/record-lock';
import { localizedLabel, listText } from '../../i18n/i18n';
import {
  emptySectionState,
  resolveSections,
  sectionTitle,
  sectionTouched,
  sectionValidation,
  type ResolvedSection,
  type SectionState,
} from '../choosers/basic-sections';
import { SectionFields } from '../choosers/section-fields';
import { ALIVE_ABSENCE_KIND, ABSENCE_FACT_TYPE } from '../facts/absence';
import { rowFormValues } from '../facts/row-values';
import { ChoiceGroup } from '../fields/choice-group';
import { conditionText } from '../form-engine/conditions';
import { createFields, type FactRowData, type FactTypeDescriptor, type FormValues } from '../form-engine/types';
import { buildFactValues } from '../form-engine/values';
import { personRefField, relationshipKindLabel, RELATIONSHIP_FACT_TYPE, type RelationshipBundle } from '../rules/relationships';
import {
  currentPartners,
  maritalValues,
  partnerStartDate,
  planQuickSteps,
  quickAskedSections,
  quickDeathSection,
  quickFamilyBasicSections,
  quickFamilyBasics,
  quickProfileSections,
  quickResidenceSection,
  QuickStepError,
  runQuickSteps,
  siblingsOfNewChild,
  type FieldNeeds,
  type QuickStep,
} from './quick-family';

export interface QuickFamilyEntryProps {
  personId: string;
  bundle: RelationshipBundle & Record<string, unknown>;
  /** What the person's cases ask of relatives (by fact group), or null when they state nothing. */
  needs: FieldNeeds | null;
}

interface QuickRow {
  id: number;
  kind: string;
  family: string;
  given: string;
  basics: Record<string, SectionState>;
  sections: Record<string, SectionState>;
  alsoChild: Record<string, 'yes' | 'no'>;
  sameAddress: boolean;
  residence: SectionState;
  life: 'alive' | 'deceased';
  death: SectionState;
  done: ReadonlySet<string>;
  personId: string | null;
  creation: { body: string; key: string } | null;
  busy: boolean;
  problem: { message: string; failure: FailureRecord | null } | null;
  saved: boolean;
}

const emptyRow = (id: number): QuickRow => ({
  id,
  kind: '',
  family: '',
  given: '',
  basics: {},
  sections: {},
  alsoChild: {},
  sameAddress: false,
  residence: emptySectionState(),
  life: 'alive',
  death: emptySectionState(),
  done: new Set(),
  personId: null,
  creation: null,
  busy: false,
  problem: null,
  saved: false,
});

const rowTyped = (row: QuickRow) =>
  row.kind !== '' ||
  row.family.trim() !== '' ||
  row.given.trim() !== '' ||
  [...Object.values(row.basics), ...Object.values(row.sections), row.residence, row.death].some((s) =>
    Object.values(s.values).some((v) => v !== ''),
  );

/** The holder's current home address, or null. */
export function currentHome(rows: readonly FactRowData[]): FactRowData | null {
  return (
    rows.find(
      (r) =>
        r.fact_type === 'residence' &&
        (r.residence?.kind ?? conditionText(r.fields?.address_kind)) === 'residential' &&
        conditionText(r.fields?.valid_to) === '' &&
        !r.residence?.to_date,
    ) ?? null
  );
}

interface RowParts {
  basics: readonly ResolvedSection[];
  asked: readonly ResolvedSection[];
  residence: ResolvedSection | undefined;
  death: ResolvedSection | undefined;
  kindLabel: string;
  partnerNames: ReadonlyMap<string, string>;
}

/** What still keeps a row from being saved, as the items of "Still to fill". */
export function quickRowLacking(row: QuickRow, partners: readonly string[], parts: RowParts, t: TFunction, language: string): string[] {
  const items: string[] = [];
  if (!row.kind) items.push(parts.kindLabel);
  if (!row.family.trim() && !row.given.trim()) items.push(t('persons.quick.name'));
  if (row.kind === 'child') {
    for (const p of partners) if (!row.alsoChild[p]) items.push(t('persons.quick.alsoChildOf', { name: parts.partnerNames.get(p) ?? '—' }));
  }
  const check = (section: ResolvedSection | undefined, state: SectionState, always = false) => {
    if (!section || row.done.has(`basic:${section.key}`) || row.done.has(`section:${section.key}`)) return;
    if (!always && !sectionTouched(section, state)) return;
    const missing = sectionValidation(section, state)
      .issues.filter((i) => i.kind === 'required')
      .map((i) => ('key' in i ? i.key : ''));
    if (missing.length) {
      const names = missing.map((k) => localizedLabel(section.fields.find((f) => f.key === k)?.display_name, language) || k);
      items.push(t('persons.basic.incompleteItem', { section: sectionTitle(t, section), fields: listText(names, language) }));
    }
  };
  for (const s of parts.basics) check(s, row.basics[s.key] ?? emptySectionState());
  if (row.kind) for (const s of parts.asked) check(s, row.sections[s.key] ?? emptySectionState());
  if (!row.sameAddress) check(parts.residence, row.residence);
  if (row.life === 'deceased') check(parts.death, row.death, true);
  return items;
}

export function QuickFamilyEntry({ personId, bundle, needs }: QuickFamilyEntryProps) {
  const { t, i18n } = useTranslation();
  const language = i18n.language;
  const { locked } = useRecordLock();
  const factTypes = useFactTypes();
  const actions = usePersonActions();
  const counter = useRef(1);
  const [rows, setRows] = useState<QuickRow[]>(() => [emptyRow(1)]);
  const live = useRef(rows);
  live.current = rows;
  const container = useRef<HTMLDivElement>(null);

  const types = useMemo(() => (factTypes.data as FactTypeDescriptor[] | undefined) ?? [], [factTypes.data]);
  const relationship = types.find((d) => d.fact_type === RELATIONSHIP_FACT_TYPE);
  const absence = types.find((d) => d.fact_type === ABSENCE_FACT_TYPE);
  const deathType = types.find((d) => d.fact_type === 'death');
  const holderRows = useMemo(() => (bundle.fact_rows as FactRowData[] | undefined) ?? [], [bundle.fact_rows]);
  const holderName = bundleDisplayName(bundle as Parameters<typeof bundleDisplayName>[0]);
  const partners = useMemo(() => currentPartners(bundle), [bundle]);
  const partnerBundles = usePersonBundles(partners);
  const home = currentHome(holderRows);

  const basics = useMemo(() => quickFamilyBasics(resolveSections(quickFamilyBasicSections, types), needs), [types, needs]);
  const asked = useMemo(() => quickAskedSections(resolveSections(quickProfileSections, types), needs), [types, needs]);
  const residence = useMemo(() => resolveSections([quickResidenceSection], types)[0], [types]);
  const death = useMemo(() => resolveSections([quickDeathSection], types)[0], [types]);
  const kindField = createFields(relationship ?? { fact_type: RELATIONSHIP_FACT_TYPE }).find((f) => f.key === 'kind');
  const partnerNames = useMemo(
    () =>
      new Map(
        partners.map((p) => {
          const b = partnerBundles.get(p);
          return [p, b ? bundleDisplayName(b as Parameters<typeof bundleDisplayName>[0]) : '—'];
        }),
      ),
    [partners, partnerBundles],
  );

  const update = (id: number, change: (row: QuickRow) => QuickRow) => {
    const next = live.current.map((r) => (r.id === id ? change(r) : r));
    live.current = next;
    setRows(next);
  };

  const focusRow = (id: number) =>
    setTimeout(
      () => container.current?.querySelector<HTMLElement>(`[data-quick-row="${id}"] select, [data-quick-row="${id}"] input`)?.focus(),
      0,
    );

  // A new empty row once every row is saved.
  useEffect(() => {
    if (rows.length > 0 && rows.every((r) => r.saved)) {
      counter.current += 1;
      const id = counter.current;
      setRows((current) => [...current, emptyRow(id)]);
      focusRow(id);
    }
  }, [rows]);

  if (!relationship || !kindField) return null;

  const stepName = (step: QuickStep): string => {
    const relationshipName = localizedLabel(relationship.display_name, language) || RELATIONSHIP_FACT_TYPE;
    switch (step.kind) {
      case 'person':
        return t('persons.basic.name');
      case 'relationship':
        return relationshipName;
      case 'partner':
        return `${relationshipName}: ${partnerNames.get(step.target!) ?? '—'}`;
      case 'sibling':
        return `${relationshipName}: ${localizedLabel(kindField.value_names?.sibling, language) || 'sibling'}`;
      case 'basic':
      case 'section': {
        const section = [...basics, ...asked].find((s) => s.key === step.target);
        return section ? sectionTitle(t, section) : (step.target ?? '');
      }
      case 'residence':
        return t('records.newRecord.sections.residence');
      case 'life':
        return t('persons.quick.life');
    }
    return step.id;
  };

  const save = async (rowId: number) => {
    const row = live.current.find((r) => r.id === rowId);
    if (!row || row.busy || row.saved || locked) return;
    const otherName = [row.given.trim(), row.family.trim()].filter(Boolean).join(' ');
    const kindLabel =
      relationshipKindLabel(t, relationship, holderName, otherName).kind ?? localizedLabel(kindField.display_name, language);
    if (quickRowLacking(row, partners, { basics, asked, residence, death, kindLabel, partnerNames }, t, language).length) return;
    update(rowId, (r) => ({ ...r, busy: true, problem: null }));

    const yesPartners = row.kind === 'child' ? partners.filter((p) => row.alsoChild[p] === 'yes') : [];
    const start = partnerStartDate(row.kind, holderRows);
    const touchedBasics = basics.filter((s) => sectionTouched(s, row.basics[s.key] ?? emptySectionState()));
    const touchedAsked = asked.filter((s) => sectionTouched(s, row.sections[s.key] ?? emptySectionState()));
    const typedHome = !row.sameAddress && !!residence && sectionTouched(residence, row.residence);
    const siblings =
      row.kind === 'child'
        ? siblingsOfNewChild(
            bundle,
            yesPartners.map((p) => partnerBundles.get(p) as RelationshipBundle | undefined),
            row.personId,
          )
        : [];
    const steps = planQuickSteps({
      partners: yesPartners,
      siblings,
      basics: touchedBasics.map((s) => s.key),
      sections: touchedAsked.map((s) => s.key),
      residence: (row.sameAddress && !!home) || typedHome,
    });
    const refKey = personRefField(relationship)?.key ?? 'other_person_id';
    const newId = () => live.current.find((r) => r.id === rowId)!.personId!;
    const sectionValues = (section: ResolvedSection, state: SectionState, values: FormValues = state.values) =>
      buildFactValues(
        { ...section.descriptor, create: createFields(section.descriptor).filter((f) => !f.refers_to) },
        values,
        section.fixed,
      );

    const exec = async (step: QuickStep) => {
      switch (step.kind) {
        case 'person': {
          const body = { family_name: row.family.trim() || null, given_name: row.given.trim() || null };
          const text = JSON.stringify(body);
          const current = live.current.find((r) => r.id === rowId)!;
          const creation = current.creation?.body === text ? current.creation : { body: text, key: randomUuid() };
          update(rowId, (r) => ({ ...r, creation }));
          const reply = await actions.createPerson(body, creation.key);
          update(rowId, (r) => ({ ...r, personId: reply.person_id }));
          return;
        }
        case 'relationship':
          await actions.addFact(personId, RELATIONSHIP_FACT_TYPE, {
            [refKey]: newId(),
            kind: row.kind,
            ...(start ? { valid_from: start } : {}),
          });
          return;
        case 'partner':
          await actions.addFact(step.target!, RELATIONSHIP_FACT_TYPE, { [refKey]: newId(), kind: 'child' });
          return;
        case 'sibling':
          await actions.addFact(newId(), RELATIONSHIP_FACT_TYPE, { [refKey]: step.target!, kind: 'sibling' });
          return;
        case 'basic': {
          const section = basics.find((s) => s.key === step.target)!;
          const state = row.basics[section.key]!;
          const values = section.factType === 'marital_status' ? maritalValues(state.values, holderRows, start !== null) : state.values;
          await actions.addFact(newId(), section.factType, sectionValues(section, state, values));
          return;
        }
        case 'section': {
          const section = asked.find((s) => s.key === step.target)!;
          await actions.addFact(newId(), section.factType, sectionValues(section, row.sections[section.key]!));
          return;
        }
        case 'residence': {
          if (!residence) return;
          if (row.sameAddress && home) {
            const { valid_from: _from, valid_to: _to, also_mailing: _mailing, ...copy } = rowFormValues(home);
            await actions.addFact(newId(), 'residence', sectionValues(residence, row.residence, copy));
          } else await actions.addFact(newId(), 'residence', sectionValues(residence, row.residence));
          return;
        }
        case 'life':
          if (row.life === 'deceased' && death) await actions.addFact(newId(), 'death', sectionValues(death, row.death));
          else await actions.addFact(newId(), ABSENCE_FACT_TYPE, { kind: ALIVE_ABSENCE_KIND });
          return;
      }
    };

    try {
      await runQuickSteps(steps, row.done, exec, (step) => update(rowId, (r) => ({ ...r, done: new Set([...r.done, step.id]) })));
      update(rowId, (r) => ({ ...r, busy: false, saved: true }));
    } catch (error) {
      const failed = error instanceof QuickStepError ? error : null;
      const cause = failed ? failed.cause : error;
      update(rowId, (r) => ({
        ...r,
        busy: false,
        problem: {
          message: t('persons.quick.refused', { step: failed ? stepName(failed.step) : '', message: describeError(t, cause) }),
          failure: failureFromError(cause, 'save'),
        },
      }));
    } finally {
      const made = live.current.find((r) => r.id === rowId)?.personId;
      actions.refresh(personId);
      if (made) actions.refresh(made);
      for (const p of yesPartners) actions.refresh(p);
      for (const s of siblings) actions.refresh(s);
    }
  };

  const addRow = () => {
    counter.current += 1;
    const id = counter.current;
    setRows((current) => [...current, emptyRow(id)]);
    focusRow(id);
  };

  const hint = needs && needs.size > 0 ? t('persons.quick.hintNeeded') : t('persons.quick.hint');
  const aliveName = localizedLabel((absence?.create ?? []).find((f) => f.key === 'kind')?.value_names?.[ALIVE_ABSENCE_KIND], language);
  const deceasedName = deathType?.display_name?.en || 'Deceased';

  return (
    <Card role="region" aria-label={t('persons.quick.title')} id="family-quick">
      <CardHeader>
        <CardTitle level={2}>{t('persons.quick.title')}</CardTitle>
        <CardDescription>{hint}</CardDescription>
      </CardHeader>
      <CardContent ref={container} className="flex flex-col gap-4">
        {rows.map((row, index) => {
          const otherName = [row.given.trim(), row.family.trim()].filter(Boolean).join(' ');
          const kindLabel =
            relationshipKindLabel(t, relationship, holderName, otherName).kind ?? localizedLabel(kindField.display_name, language);
          const lacking = quickRowLacking(row, partners, { basics, asked, residence, death, kindLabel, partnerNames }, t, language);
          const started = row.done.size > 0;
          const off = locked || row.busy || row.saved;
          const sexOf = row.basics.sex?.values.sex ?? '';
          const byKind = (kindField as { value_names_by_sex?: Record<string, Record<string, { en?: string; zh?: string }>> })
            .value_names_by_sex?.[sexOf];
          const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
            const target = event.target as HTMLElement;
            if (event.key !== 'Enter' || event.nativeEvent.isComposing || target.tagName === 'TEXTAREA' || target.tagName === 'BUTTON')
              return;
            if (target.getAttribute('aria-expanded') === 'true') return;
            event.preventDefault();
            void save(row.id);
          };
          const kindId = `quick-${row.id}-kind`;
          return (
            <div
              key={row.id}
              data-quick-row={row.id}
              role="group"
              aria-label={`${t('persons.quick.title')} ${index + 1}`}
              className="flex flex-col gap-3 rounded-md border border-border p-3"
              onKeyDown={onKeyDown}
            >
              <div className="grid grid-cols-1 gap-3 sm:grid-cols-3">
                <div className="flex flex-col gap-1">
                  <Label htmlFor={kindId}>{kindLabel}</Label>
                  <select
                    id={kindId}
                    value={row.kind}
                    disabled={off || row.done.has('relationship')}
                    onChange={(e) => update(row.id, (r) => ({ ...r, kind: e.target.value }))}
                    className="block h-9 w-full rounded-md border border-border-strong bg-background-elevated px-2 text-sm"
                  >
                    <option value="">{t('form.selectPlaceholder')}</option>
                    {(kindField.enum ?? []).map((value) => (
                      <option key={value} value={value}>
                        {localizedLabel(byKind?.[value] ?? kindField.value_names?.[value], language) || value}
                      </option>
                    ))}
                  </select>
                </div>
                <div className="flex flex-col gap-1">
                  <Label htmlFor={`quick-${row.id}-family`}>{t('persons.familyName')}</Label>
                  <Input
                    id={`quick-${row.id}-family`}
                    value={row.family}
                    disabled={off || started}
                    autoComplete="off"
                    onChange={(e) => update(row.id, (r) => ({ ...r, family: e.target.value }))}
                  />
                </div>
                <div className="flex flex-col gap-1">
                  <Label htmlFor={`quick-${row.id}-given`}>{t('persons.givenName')}</Label>
                  <Input
                    id={`quick-${row.id}-given`}
                    value={row.given}
                    disabled={off || started}
                    autoComplete="off"
                    onChange={(e) => update(row.id, (r) => ({ ...r, given: e.target.value }))}
                  />
                </div>
              </div>
              {row.kind === 'child' &&
                partners.map((p) => (
                  <div key={p} className="flex flex-wrap items-center gap-3">
                    <span className="text-sm font-medium">{t('persons.quick.alsoChildOf', { name: partnerNames.get(p) ?? '—' })}</span>
                    <ChoiceGroup
                      ariaLabel={t('persons.quick.alsoChildOf', { name: partnerNames.get(p) ?? '—' })}
                      value={row.alsoChild[p] ?? ''}
                      disabled={off || row.done.has(`partner:${p}`) || started}
                      options={[
                        { value: 'yes', label: t('records.choice.yes') },
                        { value: 'no', label: t('records.choice.no') },
                      ]}
                      onChange={(value) => update(row.id, (r) => ({ ...r, alsoChild: { ...r.alsoChild, [p]: value as 'yes' | 'no' } }))}
                    />
                  </div>
                ))}
              <div className="grid grid-cols-1 gap-3 md:grid-cols-2">
                {basics.map((section) => (
                  <SectionFields
                    key={section.key}
                    section={section}
                    state={row.basics[section.key] ?? emptySectionState()}
                    onState={(next) => update(row.id, (r) => ({ ...r, basics: { ...r.basics, [section.key]: next } }))}
                    saved={row.done.has(`basic:${section.key}`)}
                    showErrors={false}
                    disabled={off}
                  />
                ))}
                {row.kind &&
                  asked.map((section) => (
                    <SectionFields
                      key={section.key}
                      section={section}
                      state={row.sections[section.key] ?? emptySectionState()}
                      onState={(next) => update(row.id, (r) => ({ ...r, sections: { ...r.sections, [section.key]: next } }))}
                      saved={row.done.has(`section:${section.key}`)}
                      showErrors={false}
                      disabled={off}
                    />
                  ))}
              </div>
              <label className="flex items-center gap-2 text-sm" title={home ? undefined : t('persons.quick.noHome')}>
                <input
                  type="checkbox"
                  checked={row.sameAddress}
                  disabled={off || !home || row.done.has('residence')}
                  onChange={(e) => update(row.id, (r) => ({ ...r, sameAddress: e.target.checked }))}
                />
                {t('persons.quick.sameAddress')}
              </label>
              {!row.sameAddress && residence && (
                <SectionFields
                  section={residence}
                  state={row.residence}
                  onState={(next) => update(row.id, (r) => ({ ...r, residence: next }))}
                  saved={row.done.has('residence')}
                  showErrors={false}
                  disabled={off}
                />
              )}
              <div className="flex flex-wrap items-center gap-3">
                <span className="text-sm font-medium">{t('persons.quick.life')}</span>
                <ChoiceGroup
                  ariaLabel={t('persons.quick.life')}
                  value={row.life}
                  disabled={off || row.done.has('life')}
                  options={[
                    { value: 'alive', label: aliveName || 'Living' },
                    { value: 'deceased', label: deceasedName },
                  ]}
                  onChange={(value) => update(row.id, (r) => ({ ...r, life: value as 'alive' | 'deceased' }))}
                />
              </div>
              {row.life === 'deceased' && death && (
                <SectionFields
                  section={death}
                  state={row.death}
                  onState={(next) => update(row.id, (r) => ({ ...r, death: next }))}
                  saved={row.done.has('life')}
                  showErrors={false}
                  disabled={off}
                />
              )}
              {row.problem && (
                <FailureAlert about={row.problem.message} failure={row.problem.failure}>
                  {row.problem.message}
                </FailureAlert>
              )}
              <div className="flex flex-wrap items-center gap-3">
                {row.saved ? (
                  <>
                    <span className="text-sm text-success-600">{t('persons.basic.saved')}</span>
                    {row.personId && (
                      <Link
                        to={`/persons/${encodeURIComponent(row.personId)}`}
                        className="text-sm text-accent-ink underline-offset-4 hover:underline"
                      >
                        {t('persons.quick.open')}
                      </Link>
                    )}
                  </>
                ) : (
                  <>
                    <Button
                      type="button"
                      size="sm"
                      loading={row.busy}
                      disabled={off || lacking.length > 0}
                      onClick={() => void save(row.id)}
                    >
                      {t('common.save')}
                    </Button>
                    {lacking.length > 0 && rowTyped(row) && (
                      <span className="text-sm text-foreground-muted">{t('persons.quick.lacking', { items: lacking.join('; ') })}</span>
                    )}
                  </>
                )}
              </div>
            </div>
          );
        })}
        <Button type="button" size="sm" variant="secondary" className="self-start" disabled={locked} onClick={addRow}>
          {t('persons.quick.addRow')}
        </Button>
      </CardContent>
    </Card>
  );
}
