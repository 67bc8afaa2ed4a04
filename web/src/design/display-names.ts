const NO_NAME = '—';

function text(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

function joinNames(given: unknown, family: unknown): string {
  return [text(given), text(family)].filter(Boolean).join(' ');
}

interface PersonSummaryNames {
  name_text?: unknown;
  given_name?: unknown;
  family_name?: unknown;
}

/** A person summary's name_text, else given and family name joined by a blank, else "—". */
export function personDisplayName(person: PersonSummaryNames | null | undefined): string {
  if (!person) return NO_NAME;
  return text(person.name_text) || joinNames(person.given_name, person.family_name) || NO_NAME;
}

interface NameFact {
  value?: unknown;
}

interface PersonBundleNames {
  given_name?: NameFact | null;
  family_name?: NameFact | null;
}

/** The same rule over the values of a person bundle's given-name and family-name facts. */
export function bundleDisplayName(bundle: PersonBundleNames | null | undefined): string {
  return joinNames(bundle?.given_name?.value, bundle?.family_name?.value) || NO_NAME;
}
