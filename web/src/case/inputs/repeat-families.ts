// Questions that repeat by row ("trip_row1_city", "trip_row2_city" …): their families, whether a
// family is drawn as rows, and which rows stay hidden until needed.

export interface FamilyRef {
  family: string;
  row: number;
  box: string;
  explicit: boolean;
}

const EXPLICIT = /^(.*(?:_row|_rec))(\d+)_(.+)$/;
const IMPLICIT = /^(.*[A-Za-z]{4})(\d+)_(.+)$/;

/** The family, row and box of a ref, or null when it is no repeated question. */
export function parseFamilyRef(ref: string): FamilyRef | null {
  const explicit = EXPLICIT.exec(ref);
  if (explicit) return { family: explicit[1]!, row: Number(explicit[2]), box: explicit[3]!, explicit: true };
  const implicit = IMPLICIT.exec(ref);
  if (implicit) return { family: implicit[1]!, row: Number(implicit[2]), box: implicit[3]!, explicit: false };
  return null;
}

export interface FamilyMember {
  ref: string;
  yesNo: boolean;
  grouped: boolean;
  optional: boolean;
}

export interface RepeatFamily<M extends FamilyMember> {
  family: string;
  explicit: boolean;
  /** Rows in ascending order, each with its members in the given order. */
  rows: { row: number; members: M[] }[];
}

/** The families that are drawn as rows: explicit ones, or two or more rows that are not only yes/no boxes. */
export function repeatFamilies<M extends FamilyMember>(members: readonly M[]): RepeatFamily<M>[] {
  const byFamily = new Map<string, { explicit: boolean; rows: Map<number, M[]>; boxes: Set<string> }>();
  for (const m of members) {
    const parsed = parseFamilyRef(m.ref);
    if (!parsed) continue;
    const f = byFamily.get(parsed.family) ?? { explicit: parsed.explicit, rows: new Map(), boxes: new Set() };
    f.explicit ||= parsed.explicit;
    f.rows.set(parsed.row, [...(f.rows.get(parsed.row) ?? []), m]);
    f.boxes.add(parsed.box);
    byFamily.set(parsed.family, f);
  }
  const out: RepeatFamily<M>[] = [];
  for (const [family, f] of byFamily) {
    const all = [...f.rows.values()].flat();
    const oneBoxYesNo = f.boxes.size === 1 && all.every((m) => m.yesNo);
    const groupedYesNo = all.every((m) => m.yesNo && m.grouped);
    if (!f.explicit && (f.rows.size < 2 || oneBoxYesNo || groupedYesNo)) continue;
    out.push({
      family,
      explicit: f.explicit,
      rows: [...f.rows.entries()].sort((a, b) => a[0] - b[0]).map(([row, list]) => ({ row, members: list })),
    });
  }
  return out;
}

/** Rows from the second on stay hidden while not revealed, all optional and empty, and the row before is empty. */
export function hiddenRows<M extends FamilyMember>(
  family: RepeatFamily<M>,
  filled: (ref: string) => boolean,
  revealed: ReadonlySet<number>,
): Set<number> {
  const hidden = new Set<number>();
  family.rows.forEach(({ row, members }, i) => {
    if (i === 0 || revealed.has(row)) return;
    const empty = members.every((m) => m.optional && !filled(m.ref));
    const previousFilled = family.rows[i - 1]!.members.some((m) => filled(m.ref));
    if (empty && !previousFilled) hidden.add(row);
  });
  return hidden;
}
