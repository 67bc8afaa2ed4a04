// The order of the question blocks on a page and the grouping of single questions by the first part
// of their labels ("Address: street", "Address: city").

/** The text before ": " (or a full-width colon), or null when the label has none. */
export function labelPrefix(label: string): string | null {
  const m = /^(.+?)(?:: |：)/u.exec(label);
  return m ? m[1]!.trim() : null;
}

/** What follows the prefix, first letter in upper case; the whole label without a prefix. */
export function labelRest(label: string): string {
  const m = /^(.+?)(?:: |：)(.*)$/su.exec(label);
  if (!m) return label;
  const rest = m[2]!.trim();
  return rest ? rest[0]!.toUpperCase() + rest.slice(1) : label;
}

const END_SUFFIX = /^(.*)_(to|end)(_date)?$/;
const END_LABEL = /^(.*?)\s*\b(to|end)$/i;

/**
 * The start date an end date pairs with: by ref (…_to / …_end, optionally followed by "_date",
 * against …_from / …_start) or by label (… to / … end against … from / … start).
 */
export function startDateOf(field: { ref: string; label: string }, all: readonly { ref: string; label: string }[]): string | null {
  const byRef = END_SUFFIX.exec(field.ref);
  if (byRef) {
    const [, stem, , date = ''] = byRef;
    for (const start of ['from', 'start']) {
      const ref = `${stem}_${start}${date}`;
      if (all.some((f) => f.ref === ref)) return ref;
    }
  }
  const byLabel = END_LABEL.exec(field.label.trim());
  if (byLabel) {
    const stem = byLabel[1]!.toLowerCase();
    const start = all.find((f) => {
      const m = /^(.*?)\s*\b(from|start)$/i.exec(f.label.trim());
      return f.ref !== field.ref && m && m[1]!.toLowerCase() === stem;
    });
    if (start) return start.ref;
  }
  return null;
}

/**
 * Blocks in their order, each moved after the block that holds the field it depends on (`linkOf`
 * of any of its refs), within its section; links that would loop, leave the section or stay in the
 * block are ignored. Dependants follow their block in their own order.
 */
export function orderBlocks<B>(
  blocks: readonly B[],
  refsOf: (block: B) => readonly string[],
  sectionOf: (block: B) => string | null,
  linkOf: (ref: string) => string | null,
): B[] {
  const home = new Map<string, number>();
  blocks.forEach((b, i) => refsOf(b).forEach((r) => home.set(r, i)));
  const parent = blocks.map((b, i) => {
    for (const ref of refsOf(b)) {
      const link = linkOf(ref);
      const at = link === null ? undefined : home.get(link);
      if (at !== undefined && at !== i && sectionOf(blocks[at]!) === sectionOf(b)) return at;
    }
    return -1;
  });
  // A link that leads back to its own block through others is dropped.
  for (let i = 0; i < blocks.length; i += 1) {
    const seen = new Set([i]);
    for (let p = parent[i]!; p >= 0; p = parent[p]!) {
      if (seen.has(p)) {
        parent[i] = -1;
        break;
      }
      seen.add(p);
    }
  }
  const children = blocks.map(() => [] as number[]);
  parent.forEach((p, i) => p >= 0 && children[p]!.push(i));
  const out: B[] = [];
  const emit = (i: number) => {
    out.push(blocks[i]!);
    children[i]!.forEach(emit);
  };
  parent.forEach((p, i) => p < 0 && emit(i));
  return out;
}

export type PrefixRun<F> = { kind: 'field'; field: F } | { kind: 'prefix'; prefix: string; fields: { field: F; label: string }[] };

/**
 * A run of single questions: with five or more, those of which at least three share a label prefix
 * (ignoring case) are gathered under it at the place of the first, labelled by the rest.
 */
export function groupByPrefix<F>(fields: readonly F[], labelOf: (field: F) => string): PrefixRun<F>[] {
  if (fields.length < 5) return fields.map((field) => ({ kind: 'field', field }));
  const counts = new Map<string, number>();
  for (const f of fields) {
    const p = labelPrefix(labelOf(f))?.toLowerCase();
    if (p) counts.set(p, (counts.get(p) ?? 0) + 1);
  }
  const out: PrefixRun<F>[] = [];
  const groups = new Map<string, Extract<PrefixRun<F>, { kind: 'prefix' }>>();
  for (const field of fields) {
    const label = labelOf(field);
    const prefix = labelPrefix(label);
    const key = prefix?.toLowerCase();
    if (!prefix || !key || (counts.get(key) ?? 0) < 3) {
      out.push({ kind: 'field', field });
      continue;
    }
    let group = groups.get(key);
    if (!group) {
      group = { kind: 'prefix', prefix, fields: [] };
      groups.set(key, group);
      out.push(group);
    }
    group.fields.push({ field, label: labelRest(label) });
  }
  return out;
}

/** Blocks gathered by their section, in the order each section first appears; blocks keep their order within it. */
export function groupBySection<B>(blocks: readonly B[], sectionOf: (block: B) => string | null): { key: string | null; blocks: B[] }[] {
  const out: { key: string | null; blocks: B[] }[] = [];
  const bySection = new Map<string | null, { key: string | null; blocks: B[] }>();
  for (const block of blocks) {
    const key = sectionOf(block);
    let run = bySection.get(key);
    if (!run) {
      run = { key, blocks: [] };
      bySection.set(key, run);
      out.push(run);
    }
    run.blocks.push(block);
  }
  return out;
}

/** The columns of a grid of single questions: one for one, two for two, else the layout's. */
export const gridColumns = (count: number, layoutColumns: number) => (count <= 1 ? 1 : count === 2 ? 2 : layoutColumns);
