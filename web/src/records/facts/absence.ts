// Declarations that a person has none of a kind of fact ("fact_absence"), the rows that contradict
// each kind, and the kind a requirement key stands for.
import { conditionText } from '../form-engine/conditions';
import type { FactRowData } from '../form-engine/types';

export const ABSENCE_FACT_TYPE = 'fact_absence';

/**
 * The kind recorded to say that a person is alive: the absence of a death record. Older records
 * may carry "living" for the same statement; both are read as this kind.
 */
export const ALIVE_ABSENCE_KIND = 'death';
const ALIVE_ALIASES = new Set(['death', 'living']);

export const isAliveKind = (kind: string) => ALIVE_ALIASES.has(kind);

/** One kind as recorded, with "living" read as the alive kind. */
export const canonicalAbsenceKind = (kind: string) => (isAliveKind(kind) ? ALIVE_ABSENCE_KIND : kind);

const partnerKinds = new Set(['spouse', 'common_law', 'conjugal_partner']);
const filled = (v: unknown) => conditionText(v) !== '';

interface Contradiction {
  factType: string;
  when?: (fields: Record<string, unknown>) => boolean;
}

const sameType = (factType: string): Contradiction => ({ factType });

export const absenceKindFactTypes: Readonly<Record<string, Contradiction>> = {
  alias: sameType('alias'),
  national_id: { factType: 'travel_document', when: (f) => f.document_kind === 'national_id' },
  us_pr_card: { factType: 'travel_document', when: (f) => f.document_kind === 'us_pr_card' },
  fax: { factType: 'contact_method', when: (f) => f.phone_kind === 'fax' },
  former_partner: { factType: 'relationship', when: (f) => partnerKinds.has(conditionText(f.kind)) && filled(f.valid_to) },
  relative_child: { factType: 'relationship', when: (f) => f.kind === 'child' },
  relative_sibling: { factType: 'relationship', when: (f) => f.kind === 'sibling' },
  death: sameType('death'),
  membership: sameType('organization_membership'),
  government_position: sameType('government_position'),
  military_service: sameType('military_service'),
  sponsorship_undertaking: sameType('sponsorship_undertaking'),
  trip: sameType('trip'),
  canada_absence: sameType('canada_absence'),
  employment: sameType('employment'),
  language_test: sameType('language_test'),
};

/** The fact type a kind stands for (what "Record {{type}} instead" opens). */
export const absenceFactType = (kind: string): string | null => absenceKindFactTypes[canonicalAbsenceKind(kind)]?.factType ?? null;

/** The rows that contradict a declaration of that kind. */
export function absenceClashes(kind: string, rows: readonly FactRowData[]): FactRowData[] {
  const rule = absenceKindFactTypes[canonicalAbsenceKind(kind)];
  if (!rule) return [];
  return rows.filter((row) => row.fact_type === rule.factType && (!rule.when || rule.when(row.fields ?? {})));
}

/** The declared kinds of a person's rows (alive read as one kind). */
export function declaredAbsenceKinds(rows: readonly FactRowData[]): Set<string> {
  return new Set(
    rows
      .filter((r) => r.fact_type === ABSENCE_FACT_TYPE)
      .map((r) => canonicalAbsenceKind(conditionText(r.fields?.kind)))
      .filter(Boolean),
  );
}

const KEY_KINDS: Record<string, string> = {
  alias: 'alias',
  national_id: 'national_id',
  us_pr_card: 'us_pr_card',
  fax: 'fax',
  relative_former_spouse: 'former_partner',
  relative_child: 'relative_child',
  relative_sibling: 'relative_sibling',
  employment: 'employment',
  language_test: 'language_test',
};

const PRESENCE_TYPES: Record<string, string> = {
  organization_membership: 'membership',
  government_position: 'government_position',
  military_service: 'military_service',
  trip: 'trip',
  sponsorship_undertaking: 'sponsorship_undertaking',
  canada_absence: 'canada_absence',
  employment: 'employment',
  language_test: 'language_test',
};

/** The absence kind of a requirement key's kind, or of a presence field of a fact type; null when none. */
export function absenceKindOf(input: { kind?: string | null; factType?: string | null; field?: string | null }): string | null {
  if (input.kind && KEY_KINDS[input.kind]) return KEY_KINDS[input.kind]!;
  const type = input.factType ?? '';
  const field = input.field ?? '';
  const kind = PRESENCE_TYPES[type];
  if (kind && (field.endsWith('rec1_present') || (type === 'employment' && field.endsWith('activity_rec2_present')))) return kind;
  return null;
}
