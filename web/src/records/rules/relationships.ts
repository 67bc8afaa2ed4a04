// How a person's family links are read and edited: the relationship fact type, the field naming
// the other person, links recorded on the other person, end dates, and a case's new-row rule.
import type { TFunction } from 'i18next';
import { conditionText, isFieldShown } from '../form-engine/conditions';
import { correctFields, createFields, type FactField, type FactRowData, type FactTypeDescriptor } from '../form-engine/types';

export const RELATIONSHIP_FACT_TYPE = 'relationship';
const NO_NAME = '—';

const INVERSE_KIND: Readonly<Record<string, string>> = { child: 'parent', parent: 'child' };

/**
 * A link recorded on the other person, read from this person's side: "this person is their child"
 * is "they are this person's parent"; the other kinds read the same both ways.
 */
export const kindSeenFromHere = (kind: string) => INVERSE_KIND[kind] ?? kind;

/** The first field (create fields first) that names another person. */
export function personRefField(descriptor: FactTypeDescriptor | null | undefined): FactField | null {
  if (!descriptor) return null;
  return [...createFields(descriptor), ...(descriptor.correct ?? [])].find((f) => f.refers_to === 'person') ?? null;
}

/** The other person a row names, or null. */
export function personRefValue(row: FactRowData | null | undefined, descriptor: FactTypeDescriptor | null | undefined): string | null {
  const field = personRefField(descriptor);
  if (!field || !row) return null;
  return conditionText(row.fields?.[field.key]) || null;
}

/** The label of the kind field of a relationship: "{{other}} is {{holder}}'s …". */
export function relationshipKindLabel(
  t: TFunction,
  descriptor: FactTypeDescriptor | null | undefined,
  holderName: string,
  otherName?: string | null,
): Record<string, string> {
  if (!descriptor || descriptor.fact_type !== RELATIONSHIP_FACT_TYPE) return {};
  if (!holderName || holderName === NO_NAME) return {};
  const other = otherName && otherName !== NO_NAME ? otherName : null;
  return {
    kind: other ? t('persons.family.kindOf', { other, holder: holderName }) : t('persons.family.kindOfUnnamed', { holder: holderName }),
  };
}

interface Valued {
  value?: unknown;
  revision?: number | string | null;
  source?: string | null;
}

export interface BundleRelationship {
  id: string;
  other_person_id?: string | null;
  inverse?: boolean;
  kind?: Valued | null;
  from_date?: Valued | null;
  to_date?: Valued | null;
  detail?: Valued | null;
  kind_other?: Valued | null;
  place?: Valued | null;
  dissolution_kind?: Valued | null;
}

export interface RelationshipBundle {
  person_id?: string;
  fact_rows?: FactRowData[] | null;
  relationships?: BundleRelationship[] | null;
}

const val = (v: Valued | null | undefined) => (v && v.value !== undefined ? v.value : null);

/** The person's links recorded on other people, as relationship rows. */
export function inverseRelationshipRows(
  bundle: RelationshipBundle | null | undefined,
  descriptor: FactTypeDescriptor | null | undefined,
): FactRowData[] {
  const refKey = personRefField(descriptor)?.key ?? 'other_person_id';
  return (bundle?.relationships ?? [])
    .filter((r) => r.inverse)
    .map((r) => ({
      fact_type: RELATIONSHIP_FACT_TYPE,
      fact_id: r.id,
      revision: r.kind?.revision ?? 0,
      source: r.kind?.source ?? '',
      fields: {
        [refKey]: r.other_person_id ?? null,
        kind: val(r.kind),
        valid_from: val(r.from_date),
        valid_to: val(r.to_date),
        detail: val(r.detail),
        kind_other: val(r.kind_other),
        place: val(r.place),
        dissolution_kind: val(r.dissolution_kind),
      },
      residence: null,
    }));
}

/** The other person's page, opened on this link. */
export function relationshipLink(row: FactRowData, descriptor: FactTypeDescriptor | null | undefined): string | null {
  const other = personRefValue(row, descriptor);
  if (!other) return null;
  return `/persons/${encodeURIComponent(other)}?focus=${encodeURIComponent(`${RELATIONSHIP_FACT_TYPE}:${row.fact_id}`)}&open=1`;
}

export interface NewRowRule {
  values: Record<string, unknown>;
  required: string[];
  empty: string[];
  choices: Record<string, string[]>;
}

export interface NewRowItem {
  new_row_values?: Record<string, unknown> | null;
  new_row_required?: string[] | null;
  new_row_empty?: string[] | null;
  new_row_choices?: Record<string, string[]> | null;
}

/** The new-row rule of a requirement item, or null when it gives none. */
export function newRowRule(item: NewRowItem | null | undefined): NewRowRule | null {
  if (!item) return null;
  const { new_row_values, new_row_required, new_row_empty, new_row_choices } = item;
  if (new_row_values == null && new_row_required == null && new_row_empty == null && new_row_choices == null) return null;
  return {
    values: new_row_values ?? {},
    required: new_row_required ?? [],
    empty: new_row_empty ?? [],
    choices: new_row_choices ?? {},
  };
}

/** The descriptor as a new-row rule narrows it: fields left out, made required, or limited in choice. */
export function narrowDescriptor(descriptor: FactTypeDescriptor, rule: NewRowRule | null | undefined): FactTypeDescriptor {
  if (!rule) return descriptor;
  const narrow = (fields: FactField[] | undefined) =>
    fields
      ?.filter((f) => !rule.empty.includes(f.key))
      .map((f) => {
        let next: FactField = f;
        if (rule.required.includes(f.key)) next = { ...next, required: true };
        const choices = rule.choices[f.key];
        if (choices) {
          const { enum_by: _dropped, ...rest } = next;
          next = { ...rest, enum: (f.enum ?? choices).filter((v) => choices.includes(v)) };
        }
        return next;
      });
  return { ...descriptor, create: narrow(descriptor.create), correct: narrow(descriptor.correct) };
}

/** The end keys of the descriptor's date pairs (required when a rule asks for an end), or null. */
export function endDateRule(descriptor: FactTypeDescriptor | null | undefined): { required: string[] } | null {
  const ends = (descriptor?.date_order ?? []).map((p) => p.end);
  return ends.length ? { required: ends } : null;
}

/** Whether a relationship of that kind can end (one of its end-date fields is shown for it). */
export function kindCanEnd(descriptor: FactTypeDescriptor): (kind: string) => boolean {
  const fields = [...createFields(descriptor), ...correctFields(descriptor)];
  const endFields = (descriptor.date_order ?? [])
    .map((p) => fields.find((f) => f.key === p.end))
    .filter((f): f is FactField => !!f && f.shown_when !== undefined && f.shown_when !== null);
  return (kind: string) => endFields.some((f) => isFieldShown(f, { kind }));
}

const requireKeys = (descriptor: FactTypeDescriptor, keys: readonly string[]): FactTypeDescriptor => {
  if (!keys.length) return descriptor;
  const mark = (fields: FactField[] | undefined) => fields?.map((f) => (keys.includes(f.key) ? { ...f, required: true } : f));
  return { ...descriptor, create: mark(descriptor.create), correct: mark(descriptor.correct) };
};

/**
 * While the person has another relationship (not this row, not with the same other person) whose
 * kind can end and which has no end date, every end-date field becomes required: the service
 * refuses two present partners.
 */
export function requireEndWhileCurrentPartner(
  descriptor: FactTypeDescriptor,
  bundle: RelationshipBundle | null | undefined,
  row: FactRowData | null | undefined,
  otherPersonId?: string | null,
): FactTypeDescriptor {
  if (descriptor.fact_type !== RELATIONSHIP_FACT_TYPE) return descriptor;
  const rule = endDateRule(descriptor);
  if (!rule) return descriptor;
  const canEnd = kindCanEnd(descriptor);
  const other = otherPersonId ?? personRefValue(row, descriptor);
  const current = (bundle?.relationships ?? []).some((r) => {
    if (row && r.id === row.fact_id) return false;
    if (other && r.other_person_id === other) return false;
    const kind = conditionText(val(r.kind));
    return kind !== '' && canEnd(kind) && conditionText(val(r.to_date)) === '';
  });
  return current ? requireKeys(descriptor, rule.required) : descriptor;
}

/** For an existing row: an end date that holds a value, and every key the rule requires, stays required. */
export function keepFilledEndDatesRequired(
  descriptor: FactTypeDescriptor,
  row: FactRowData | null | undefined,
  rule: NewRowRule | null | undefined,
): FactTypeDescriptor {
  if (!row) return descriptor;
  const ends = endDateRule(descriptor)?.required ?? [];
  const keys = [...ends.filter((k) => conditionText(row.fields?.[k]) !== ''), ...(rule?.required ?? [])];
  return requireKeys(descriptor, [...new Set(keys)]);
}

export interface RelativePreset {
  descriptor: FactTypeDescriptor;
  preset: Record<string, string>;
}

export const hasRelativePreset = (descriptor: FactTypeDescriptor | null | undefined) => !!descriptor && createFields(descriptor).length > 0;

/** Values for a new fact about a relative: the given values, the other person, and the country when the type has one. */
export function relativePreset(
  descriptor: FactTypeDescriptor | null | undefined,
  input: { values?: Record<string, string>; other_person_id?: string | null; country?: string | null },
): RelativePreset | null {
  if (!descriptor || !hasRelativePreset(descriptor)) return null;
  const preset: Record<string, string> = { ...(input.values ?? {}) };
  const ref = personRefField(descriptor);
  if (ref && input.other_person_id) preset[ref.key] = input.other_person_id;
  if (input.country && createFields(descriptor).some((f) => f.key === 'country')) preset.country = input.country;
  return { descriptor, preset };
}

export interface RequirementFactItem {
  kind?: string;
  fact?: string;
  fact_type?: string;
  field?: string | null;
  relative?: unknown;
}

export interface RequirementSection {
  items?: RequirementFactItem[] | null;
}

function factGroup(item: RequirementFactItem): string | null {
  const type = item.fact_type ?? '';
  const name = item.fact ?? '';
  if (!type) return null;
  if (type === 'travel_document' && name.startsWith('passport_')) return 'passport';
  if (type === 'contact_method' && name.startsWith('phone_')) return 'phone';
  if (type === 'contact_method' && (name === 'email' || name.startsWith('email_'))) return 'email';
  return type;
}

/** Which fields of each fact group the cases ask of relatives: "all" or a set of keys. */
export function relativeFieldNeeds(sections: readonly RequirementSection[] | null | undefined): Map<string, 'all' | Set<string>> {
  const needs = new Map<string, 'all' | Set<string>>();
  for (const section of sections ?? []) {
    for (const item of section.items ?? []) {
      if (!item.relative || (item.kind && item.kind !== 'fact')) continue;
      const group = factGroup(item);
      if (!group) continue;
      const current = needs.get(group);
      if (current === 'all') continue;
      if (!item.field) needs.set(group, 'all');
      else needs.set(group, new Set([...(current ?? []), item.field]));
    }
  }
  return needs;
}

export interface RelationshipSelectionItem {
  fact_type?: string;
  fact_id?: string | null;
  relationship_id?: string | null;
  new_row_values?: Record<string, unknown> | null;
}

/** The relationship ids that a case's items or selections already use. */
export function relationshipIdsInUse(
  items: readonly RelationshipSelectionItem[] | null | undefined,
  selections: readonly RelationshipSelectionItem[] | null | undefined,
): Set<string> {
  const ids = new Set<string>();
  for (const entry of [...(items ?? []), ...(selections ?? [])]) {
    const id = entry.relationship_id ?? (entry.fact_type === RELATIONSHIP_FACT_TYPE ? entry.fact_id : null);
    if (id) ids.add(id);
  }
  return ids;
}

/** The item whose relationship is that one, for the new-row rule it carries. */
export function newRowForRelationship(
  items: readonly RelationshipSelectionItem[] | null | undefined,
  relationshipId: string,
): RelationshipSelectionItem | null {
  return (
    (items ?? []).find(
      (i) => i.relationship_id === relationshipId || (i.fact_type === RELATIONSHIP_FACT_TYPE && i.fact_id === relationshipId),
    ) ?? null
  );
}

/** The person's relationships that are not in use yet. */
export function otherRelationships(bundle: RelationshipBundle | null | undefined, used: ReadonlySet<string>): BundleRelationship[] {
  return (bundle?.relationships ?? []).filter((r) => !used.has(r.id));
}
