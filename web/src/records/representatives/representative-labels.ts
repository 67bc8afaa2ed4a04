// How representatives are named wherever they are listed: by their label, and when two or more
// carry the same label, the label followed by a detail that tells them apart.
import type { TFunction } from 'i18next';
import { useCallback, useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { usePersonBundles } from '../../core/data/records';
import type { FactRowData } from '../form-engine/types';

/** A representative as the records service lists it. */
export interface Representative {
  id: string;
  representative_id?: string;
  person_id: string;
  label: string;
  is_default: boolean;
  active: boolean;
  revision: number;
  identifier?: string | null;
  is_compensated?: boolean | null;
  licence_fact_id?: string | null;
  organization_id?: string | null;
  office_fact_id?: string | null;
  [key: string]: unknown;
}

type RepresentativeLike = Readonly<Record<string, unknown>>;

const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');

export const representativeId = (r: RepresentativeLike): string => text(r.representative_id) || text(r.id);
export const isActiveRepresentative = (r: RepresentativeLike): boolean => r.active !== false && r.is_active !== false;

/** What can tell two same-labelled representatives apart, read from the person behind each. */
export interface LabelDetails {
  licence?: string | null;
  born?: string | null;
}

interface BundleLike {
  date_of_birth?: { value?: unknown } | null;
  fact_rows?: readonly FactRowData[] | null;
}

/** The row a representative uses for cases: the one it names when that still exists, else the first. */
export function rowUsedForCases(rows: readonly FactRowData[], chosenId: string | null | undefined): FactRowData | null {
  return rows.find((r) => r.fact_id === chosenId) ?? rows[0] ?? null;
}

export function labelDetailsOf(rep: RepresentativeLike, bundle: BundleLike | null | undefined): LabelDetails | undefined {
  if (!bundle) return undefined;
  const rows = bundle.fact_rows ?? [];
  const licence = rowUsedForCases(
    rows.filter((r) => r.fact_type === 'professional_licence'),
    text(rep.licence_fact_id) || null,
  );
  const birthRow = rows.find((r) => r.fact_type === 'birth_date');
  return {
    licence: text(licence?.fields?.membership_id) || null,
    born: text(bundle.date_of_birth?.value) || text(birthRow?.fields?.born_on) || null,
  };
}

const labelKey = (label: string) => label.toLocaleLowerCase();
const baseLabel = (r: RepresentativeLike, t: TFunction) => text(r.label) || t('common.unnamed');

/** The representatives whose label (in any letter case) another one shares. */
export function withSharedLabels<T extends RepresentativeLike>(reps: readonly T[]): T[] {
  const counts = new Map<string, number>();
  for (const r of reps) counts.set(labelKey(text(r.label)), (counts.get(labelKey(text(r.label))) ?? 0) + 1);
  return reps.filter((r) => (counts.get(labelKey(text(r.label))) ?? 0) > 1);
}

/**
 * The shown label of each representative by id: its label, and for a label shared with another
 * one, " · " and its licence number, else its birth date, else the start of its person id.
 */
export function representativeLabelsOf(
  reps: readonly RepresentativeLike[],
  detailsOf: (rep: RepresentativeLike) => LabelDetails | undefined,
  t: TFunction,
): Map<string, string> {
  const shared = new Set(withSharedLabels(reps));
  const labels = new Map<string, string>();
  for (const r of reps) {
    const base = baseLabel(r, t);
    const personId = text(r.person_id);
    if (!shared.has(r)) {
      labels.set(representativeId(r), base);
      continue;
    }
    const details = detailsOf(r);
    const detail = details?.licence
      ? t('representatives.licenceNumber', { number: details.licence })
      : details?.born
        ? t('persons.bornOn', { date: details.born })
        : t('representatives.ref', { ref: personId.slice(0, 8) });
    labels.set(representativeId(r), `${base} · ${detail}`);
  }
  return labels;
}

/**
 * A function from a representative to its shown label among `reps`, in the interface language or
 * in the one given. Reads the people behind same-labelled representatives for their details.
 */
export function useRepresentativeLabels(
  reps: readonly RepresentativeLike[] | null | undefined,
  language?: string,
): (rep: RepresentativeLike) => string {
  const { t, i18n } = useTranslation();
  const translate = useMemo(() => (language ? i18n.getFixedT(language) : t), [language, i18n, t]);
  const list = useMemo(() => reps ?? [], [reps]);
  const idsKey = withSharedLabels(list)
    .map((r) => text(r.person_id))
    .filter(Boolean)
    .join('\n');
  const ids = useMemo(() => (idsKey ? idsKey.split('\n') : []), [idsKey]);
  const bundles = usePersonBundles(ids);
  const labels = useMemo(
    () => representativeLabelsOf(list, (r) => labelDetailsOf(r, bundles.get(text(r.person_id)) as BundleLike | undefined), translate),
    [list, bundles, translate],
  );
  return useCallback((rep) => labels.get(representativeId(rep)) ?? baseLabel(rep, translate), [labels, translate]);
}
