// Names of people and employers by id, read through the batched bundle loaders.
import { useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { useEmployerBundles, usePersonBundles } from '../../core/data/records';
import { bundleDisplayName } from '../../design/display-names';
import { personSameNameDetails } from '../choosers/same-name';
import { employerDisplayName } from '../form-engine/rows';

const NO_NAME = '—';
type Bundle = Record<string, unknown>;

function birthOf(bundle: Bundle): string | null {
  const dob = (bundle.date_of_birth as { value?: unknown } | undefined)?.value;
  if (typeof dob === 'string' && dob) return dob;
  const row = (bundle.fact_rows as { fact_type: string; fields?: Record<string, unknown> }[] | undefined)?.find(
    (r) => r.fact_type === 'birth_date',
  );
  return typeof row?.fields?.born_on === 'string' ? row.fields.born_on : null;
}

/** id → display name ("—" while unknown). */
export function usePersonNameLookup(ids: readonly string[]): Map<string, string> {
  const unique = useMemo(() => [...new Set(ids.filter(Boolean))], [ids]);
  const bundles = usePersonBundles(unique);
  return useMemo(
    () =>
      new Map(
        unique.map((id) => [id, bundles.get(id) ? bundleDisplayName(bundles.get(id) as Parameters<typeof bundleDisplayName>[0]) : NO_NAME]),
      ),
    [unique, bundles],
  );
}

export interface PersonLabel {
  name: string;
  extras: string[];
  pending: boolean;
  born: string | null;
}

/** id → name with the details that tell same-named people apart. */
export function usePersonLabelLookup(ids: readonly string[]): Map<string, PersonLabel> {
  const { t, i18n } = useTranslation();
  const unique = useMemo(() => [...new Set(ids.filter(Boolean))], [ids]);
  const bundles = usePersonBundles(unique);
  return useMemo(() => {
    const entries = unique.map((id) => {
      const bundle = bundles.get(id) as Bundle | undefined;
      return {
        id,
        name: bundle ? bundleDisplayName(bundle as Parameters<typeof bundleDisplayName>[0]) : NO_NAME,
        born: bundle ? birthOf(bundle) : null,
        added: bundle ? (bundle.created_at as string | undefined) : null,
        pending: !bundle,
      };
    });
    const details = personSameNameDetails(entries, t, i18n.language);
    return new Map(entries.map((e) => [e.id, { ...details.get(e.id)!, born: e.born }]));
  }, [unique, bundles, t, i18n.language]);
}

/** id → employer display name ("—" while unknown). */
export function useEmployerNameLookup(ids: readonly string[]): Map<string, string> {
  const unique = useMemo(() => [...new Set(ids.filter(Boolean))], [ids]);
  const bundles = useEmployerBundles(unique);
  return useMemo(
    () =>
      new Map(
        unique.map((id) => [
          id,
          bundles.get(id) ? employerDisplayName(bundles.get(id) as Parameters<typeof employerDisplayName>[0]) : NO_NAME,
        ]),
      ),
    [unique, bundles],
  );
}
