// What a row of the quick family entry saves, step by step, and which steps are left after an
// interruption: the person, the link on the holder, the links on partners and siblings, the
// basic facts, the asked sections, the address and the life record.
import { conditionText } from '../form-engine/conditions';
import type { FactRowData, FormValues } from '../form-engine/types';
import type { BasicSection, ResolvedSection } from '../choosers/basic-sections';
import type { BundleRelationship, RelationshipBundle } from '../rules/relationships';

export const PARTNER_KINDS = ['spouse', 'common_law', 'conjugal_partner'];

export const quickFamilyBasicSections: readonly BasicSection[] = [
  { key: 'birth', factType: 'birth_date' },
  { key: 'sex', factType: 'person_sex' },
  { key: 'marital', factType: 'marital_status' },
  { key: 'citizenship', factType: 'citizenship' },
];

/** The profile sections a row offers only when the cases ask for them, with the need group each answers. */
export const quickProfileSections: readonly (BasicSection & { group: string })[] = [
  { key: 'passport', factType: 'travel_document', fixed: { document_kind: 'passport' }, group: 'passport' },
  { key: 'language', factType: 'language_profile', group: 'language_profile' },
  { key: 'phone', factType: 'contact_method', fixed: { method_kind: 'phone' }, group: 'phone' },
  { key: 'email', factType: 'contact_method', fixed: { method_kind: 'email' }, group: 'email' },
];

export const quickResidenceSection: BasicSection = {
  key: 'residence',
  factType: 'residence',
  fixed: { address_kind: 'residential' },
  skip: ['line', 'valid_from', 'also_mailing', 'po_box', 'district'],
};

export const quickDeathSection: BasicSection = { key: 'death', factType: 'death' };

export type FieldNeeds = ReadonlyMap<string, 'all' | ReadonlySet<string>>;

/**
 * The basic sections as the cases narrow them: with needs stated, only the types asked, each with
 * the fields asked and the required ones; the sex is always shown. Without needs, all of them.
 */
export function quickFamilyBasics(sections: readonly ResolvedSection[], needs: FieldNeeds | null): ResolvedSection[] {
  if (!needs || needs.size === 0) return [...sections];
  return sections.flatMap((section) => {
    if (section.factType === 'person_sex') return [section];
    const asked = needs.get(section.factType);
    if (!asked) return [];
    if (asked === 'all') return [section];
    return [{ ...section, fields: section.fields.filter((f) => asked.has(f.key) || f.required) }];
  });
}

/** The profile sections the cases ask of relatives. */
export function quickAskedSections(sections: readonly ResolvedSection[], needs: FieldNeeds | null): ResolvedSection[] {
  if (!needs) return [];
  return sections.filter((s) => {
    const group = quickProfileSections.find((p) => p.key === s.key)?.group;
    return !!group && needs.has(group);
  });
}

const valueOf = (v: { value?: unknown } | null | undefined) => conditionText(v?.value);

/** The person's current partners: spouse, common-law or conjugal links without an end, either way round. */
export function currentPartners(bundle: RelationshipBundle | null | undefined): string[] {
  return [
    ...new Set(
      (bundle?.relationships ?? [])
        .filter((r) => PARTNER_KINDS.includes(valueOf(r.kind)) && valueOf(r.to_date) === '' && r.other_person_id)
        .map((r) => r.other_person_id!),
    ),
  ];
}

/** The person's children: their own child links, and links on others that name the person as a parent. */
export function childrenOf(bundle: RelationshipBundle | null | undefined): string[] {
  const isChild = (r: BundleRelationship) => (r.inverse ? valueOf(r.kind) === 'parent' : valueOf(r.kind) === 'child');
  return [...new Set((bundle?.relationships ?? []).filter((r) => isChild(r) && r.other_person_id).map((r) => r.other_person_id!))];
}

/** The brothers and sisters of a new child: every other child of the holder and of the partners it is also a child of. */
export function siblingsOfNewChild(
  holder: RelationshipBundle | null | undefined,
  partners: readonly (RelationshipBundle | null | undefined)[],
  newPersonId: string | null,
): string[] {
  const ids = new Set([holder, ...partners].flatMap(childrenOf));
  if (newPersonId) ids.delete(newPersonId);
  for (const p of partners) if (p?.person_id) ids.delete(p.person_id);
  if (holder?.person_id) ids.delete(holder.person_id);
  return [...ids];
}

/**
 * The start of a new partner link: the since date of the holder's one current marital status row,
 * for a partner kind only; null otherwise.
 */
export function partnerStartDate(kind: string, holderRows: readonly FactRowData[]): string | null {
  if (!PARTNER_KINDS.includes(kind)) return null;
  const current = holderRows.filter((r) => r.fact_type === 'marital_status' && conditionText(r.fields?.valid_to) === '');
  if (current.length !== 1) return null;
  return conditionText(current[0]!.fields?.valid_from) || null;
}

/**
 * The new person's marital status as saved: when the link took the holder's marriage date and the
 * status typed is the holder's, the holder's since date and "married in person" come with it.
 */
export function maritalValues(typed: FormValues, holderRows: readonly FactRowData[], tookHolderDate: boolean): FormValues {
  if (!tookHolderDate) return typed;
  const holder = holderRows.find((r) => r.fact_type === 'marital_status');
  if (!holder || conditionText(holder.fields?.status) !== (typed.status ?? '')) return typed;
  const copied: FormValues = { ...typed };
  const since = conditionText(holder.fields?.valid_from);
  const inPerson = conditionText(holder.fields?.married_in_person);
  if (since) copied.valid_from = since;
  if (inPerson) copied.married_in_person = inPerson;
  return copied;
}

export type QuickStepKind = 'person' | 'relationship' | 'partner' | 'sibling' | 'basic' | 'section' | 'residence' | 'life';

export interface QuickStep {
  /** Unique within a row: the kind, and for several of a kind the partner, sibling or section. */
  id: string;
  kind: QuickStepKind;
  target?: string;
}

export interface QuickPlanInput {
  /** Partners the new person is also a child of. */
  partners: readonly string[];
  siblings: readonly string[];
  /** Touched basic sections, in order. */
  basics: readonly string[];
  /** Touched asked sections, in order. */
  sections: readonly string[];
  residence: boolean;
}

const step = (kind: QuickStepKind, target?: string): QuickStep => ({ id: target ? `${kind}:${target}` : kind, kind, target });

/** Every step of a row, in the order they are saved. */
export function planQuickSteps(input: QuickPlanInput): QuickStep[] {
  return [
    step('person'),
    step('relationship'),
    ...input.partners.map((p) => step('partner', p)),
    ...input.siblings.map((s) => step('sibling', s)),
    ...input.basics.map((b) => step('basic', b)),
    ...input.sections.map((s) => step('section', s)),
    ...(input.residence ? [step('residence')] : []),
    step('life'),
  ];
}

export class QuickStepError extends Error {
  constructor(
    readonly step: QuickStep,
    readonly cause: unknown,
  ) {
    super(cause instanceof Error ? cause.message : String(cause));
  }
}

/**
 * Runs the steps not done yet, one after another, reporting each one done; the first failure stops
 * the run with that step, so that the next run starts there.
 */
export async function runQuickSteps(
  steps: readonly QuickStep[],
  done: ReadonlySet<string>,
  exec: (step: QuickStep) => Promise<void>,
  onDone: (step: QuickStep) => void,
): Promise<void> {
  for (const s of steps) {
    if (done.has(s.id)) continue;
    try {
      await exec(s);
    } catch (error) {
      throw new QuickStepError(s, error);
    }
    onDone(s);
  }
}
