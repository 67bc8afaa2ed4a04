// The optional first facts of a new record, section by section: which fields each shows, when a
// section counts as touched, and what keeps the record from being created.
import type { TFunction } from 'i18next';
import { localizedLabel, listText } from '../../i18n/i18n';
import { conditionText, isFieldShown } from '../form-engine/conditions';
import { createFields, isCheckboxField, type FactField, type FactTypeDescriptor, type FormValues } from '../form-engine/types';
import { isSkippedField, validateFactValues, type ValidationResult } from '../form-engine/validate';

export interface BasicSection {
  key: string;
  factType: string;
  /** Values the section's fact is fixed to (a kind). */
  fixed?: Record<string, string>;
  /** Keys not offered. */
  skip?: string[];
  /** Only these keys are offered. */
  only?: string[];
}

export const personBasicSections: readonly BasicSection[] = [
  { key: 'birth', factType: 'birth_date' },
  { key: 'sex', factType: 'person_sex' },
  { key: 'marital', factType: 'marital_status' },
  { key: 'citizenship', factType: 'citizenship' },
  { key: 'passport', factType: 'travel_document', fixed: { document_kind: 'passport' } },
  { key: 'uci', factType: 'person_uci' },
  { key: 'language', factType: 'language_profile' },
  { key: 'phone', factType: 'contact_method', fixed: { method_kind: 'phone' } },
  { key: 'email', factType: 'contact_method', fixed: { method_kind: 'email' } },
  { key: 'residence', factType: 'residence', fixed: { address_kind: 'residential' }, skip: ['line'] },
  { key: 'status', factType: 'immigration_status', only: ['country', 'status', 'status_other', 'valid_from'] },
];

export const representativeBasicSections: readonly BasicSection[] = [
  { key: 'licence', factType: 'professional_licence' },
  { key: 'organization', factType: 'organization' },
  { key: 'office', factType: 'office_address' },
  { key: 'phone', factType: 'contact_method', fixed: { method_kind: 'phone' } },
  { key: 'email', factType: 'contact_method', fixed: { method_kind: 'email' } },
];

export const employerBasicSections: readonly BasicSection[] = [
  { key: 'profile', factType: 'employer_profile', skip: ['legal_name', 'operating_name'] },
  { key: 'business', factType: 'employer_address', fixed: { address_kind: 'business' } },
  { key: 'mailing', factType: 'employer_address', fixed: { address_kind: 'mailing' } },
  { key: 'contact', factType: 'employer_contact', fixed: { contact_kind: 'primary' } },
];

export interface ResolvedSection extends BasicSection {
  descriptor: FactTypeDescriptor;
  fields: FactField[];
}

/** The sections whose fact type the service describes, each with the fields it offers. */
export function resolveSections(sections: readonly BasicSection[], factTypes: readonly FactTypeDescriptor[]): ResolvedSection[] {
  const out: ResolvedSection[] = [];
  for (const section of sections) {
    const descriptor = factTypes.find((d) => d.fact_type === section.factType);
    if (!descriptor) continue;
    const fields = createFields(descriptor).filter(
      (f) =>
        !f.refers_to &&
        !(section.fixed && f.key in section.fixed) &&
        !section.skip?.includes(f.key) &&
        (!section.only || section.only.includes(f.key)),
    );
    out.push({ ...section, descriptor, fields });
  }
  return out;
}

export interface SectionState {
  values: FormValues;
  touchedKeys: ReadonlySet<string>;
  invalidDates: ReadonlySet<string>;
}

export const emptySectionState = (): SectionState => ({ values: {}, touchedKeys: new Set(), invalidDates: new Set() });

/** A section is touched when a shown field holds a value (a check box only when ticked) or a date in it is invalid. */
export function sectionTouched(section: ResolvedSection, state: SectionState): boolean {
  if (state.invalidDates.size > 0) return true;
  const merged = { ...section.fixed, ...state.values };
  return section.fields.some((f) => {
    if (isSkippedField(section.descriptor, f, section.fields, merged) || !isFieldShown(f, merged, { context: section.fixed })) return false;
    const value = conditionText(state.values[f.key]);
    return isCheckboxField(f) ? value === 'true' : value !== '';
  });
}

export function sectionValidation(section: ResolvedSection, state: SectionState): ValidationResult {
  return validateFactValues(section.descriptor, section.fields, state.values, {
    context: section.fixed,
    touchedKeys: state.touchedKeys,
    invalidDates: state.invalidDates,
  });
}

export const sectionTitle = (t: TFunction, section: BasicSection) => t(`records.newRecord.sections.${section.key}`);

/** What keeps the record from being created: touched sections with missing required fields, or with other issues. */
export function creationBlock(
  sections: readonly ResolvedSection[],
  states: Readonly<Record<string, SectionState>>,
  saved: ReadonlySet<string>,
  t: TFunction,
  language: string,
  prefix: 'persons' | 'employers',
): string | null {
  const incomplete: string[] = [];
  const invalid: string[] = [];
  for (const section of sections) {
    if (saved.has(section.key)) continue;
    const state = states[section.key] ?? emptySectionState();
    if (!sectionTouched(section, state)) continue;
    const result = sectionValidation(section, state);
    const missing = result.issues.filter((i) => i.kind === 'required').map((i) => ('key' in i ? i.key : ''));
    const others = result.issues.filter((i) => i.kind !== 'required');
    if (missing.length) {
      const names = missing.map((k) => localizedLabel(section.fields.find((f) => f.key === k)?.display_name, language) || k);
      incomplete.push(t(`${prefix}.basic.incompleteItem`, { section: sectionTitle(t, section), fields: listText(names, language) }));
    } else if (others.length) invalid.push(sectionTitle(t, section));
  }
  if (incomplete.length) return t(`${prefix}.basic.incomplete`, { sections: incomplete.join('; ') });
  if (invalid.length) return t('persons.basic.invalid', { sections: listText(invalid, language) });
  return null;
}

const UK_PARTS = new Set(['ENG', 'SCT', 'WLS', 'NIR']);
const nation = (country: string) => (UK_PARTS.has(country.trim().toUpperCase()) ? 'GBR' : country.trim().toUpperCase());

/** The status section's start: the residence country, and "citizen" when it is the citizenship country. */
export function statusPreset(residenceCountry: string, citizenshipCountry: string): FormValues {
  if (!residenceCountry.trim()) return {};
  const preset: FormValues = { country: residenceCountry.trim() };
  if (citizenshipCountry.trim() && nation(residenceCountry) === nation(citizenshipCountry)) preset.status = 'citizen';
  return preset;
}
