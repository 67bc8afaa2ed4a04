// Which of a fact's open entries are worth asking for.
import type { RequirementEntry } from '../case-types';

interface DescriptorField {
  key: string;
  required?: boolean;
  required_when?: unknown;
}

/** The entries worth asking for: not derived, no presence indicator, and for a new row only required fields. */
export function neededItems(
  entries: readonly RequirementEntry[],
  descriptor: { fact_type?: string; create?: DescriptorField[] } | null | undefined,
  newRowOnly = false,
): RequirementEntry[] {
  const required = new Set((descriptor?.create ?? []).filter((f) => f.required || f.required_when).map((f) => f.key));
  return entries.filter((e) => {
    if (e.derived || e.presence_indicator) return false;
    if (!newRowOnly || e.item.fact_type !== descriptor?.fact_type) return true;
    const fields = e.item.field ? [e.item.field] : (e.item.fields ?? []);
    return fields.some((f) => required.has(f));
  });
}
