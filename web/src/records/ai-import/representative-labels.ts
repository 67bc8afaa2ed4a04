// How representatives are named in lists: their label, told apart when two carry the same one.
export interface RepresentativeEntry {
  id?: unknown;
  representative_id?: unknown;
  person_id?: unknown;
  label?: unknown;
  identifier?: unknown;
  active?: unknown;
  is_active?: unknown;
}

export interface RepresentativeLabel {
  id: string;
  personId: string | null;
  label: string;
  active: boolean;
}

const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');

/** The representatives by id, in list order, each with a label no other one shares. */
export function representativeLabels(list: readonly RepresentativeEntry[]): Map<string, RepresentativeLabel> {
  const entries = list
    .map((r) => ({
      id: text(r.representative_id) || text(r.id),
      personId: text(r.person_id) || null,
      base: text(r.label) || '—',
      identifier: text(r.identifier),
      active: r.active !== false && r.is_active !== false,
    }))
    .filter((r) => r.id !== '');
  const counts = new Map<string, number>();
  for (const r of entries) counts.set(r.base, (counts.get(r.base) ?? 0) + 1);
  const seen = new Map<string, number>();
  const labels = new Map<string, RepresentativeLabel>();
  for (const r of entries) {
    let label = r.base;
    if ((counts.get(r.base) ?? 0) > 1) {
      const n = (seen.get(r.base) ?? 0) + 1;
      seen.set(r.base, n);
      label = r.identifier ? `${r.base} · ${r.identifier}` : `${r.base} (${n})`;
    }
    labels.set(r.id, { id: r.id, personId: r.personId, label, active: r.active });
  }
  return labels;
}
