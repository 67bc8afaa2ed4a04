// Display order of a form's fields: a field shown after the fields it depends on.
import { conditionFields } from './conditions';
import type { DateOrderPair, FactField } from './types';

/** The keys (among the given ones) that a field depends on. */
function dependencies(field: FactField, pairs: readonly DateOrderPair[], keys: ReadonlySet<string>): string[] {
  const deps = new Set<string>([...conditionFields(field.shown_when), ...conditionFields(field.required_when)]);
  if (field.enum_by?.field) deps.add(field.enum_by.field);
  if (pairs.length) for (const pair of pairs) if (pair.end === field.key) deps.add(pair.start);
  if (!pairs.length && field.key === 'valid_to') deps.add('valid_from');
  deps.delete(field.key);
  return [...deps].filter((k) => keys.has(k));
}

export function orderFields<F extends FactField>(fields: readonly F[], pairs: readonly DateOrderPair[] = []): F[] {
  const keys = new Set(fields.map((f) => f.key));
  const index = new Map(fields.map((f, i) => [f.key, i]));
  const deps = new Map(fields.map((f) => [f.key, dependencies(f, pairs, keys)]));

  const depth = new Map<string, number>();
  const depthOf = (key: string, seen: Set<string> = new Set()): number => {
    const known = depth.get(key);
    if (known !== undefined) return known;
    if (seen.has(key)) return 0;
    seen.add(key);
    const list = deps.get(key) ?? [];
    const d = list.length ? 1 + Math.max(...list.map((k) => depthOf(k, seen))) : 0;
    seen.delete(key);
    depth.set(key, d);
    return d;
  };
  fields.forEach((f) => depthOf(f.key));

  const moved = new Set<string>();
  for (const f of fields) if ((deps.get(f.key) ?? []).some((k) => index.get(k)! > index.get(f.key)!)) moved.add(f.key);
  for (let changed = true; changed;) {
    changed = false;
    for (const f of fields) {
      if (moved.has(f.key)) continue;
      if ((deps.get(f.key) ?? []).some((k) => moved.has(k))) {
        moved.add(f.key);
        changed = true;
      }
    }
  }
  if (!moved.size) return [...fields];

  const anchorOf = (key: string) =>
    (deps.get(key) ?? []).reduce((best, k) => {
      const better = depth.get(k)! > depth.get(best)! || (depth.get(k) === depth.get(best) && index.get(k)! > index.get(best)!);
      return better ? k : best;
    });

  const result: F[] = fields.filter((f) => !moved.has(f.key));
  const lastAfter = new Map<string, string>();
  const pending = fields
    .filter((f) => moved.has(f.key))
    .sort((a, b) => depth.get(a.key)! - depth.get(b.key)! || index.get(a.key)! - index.get(b.key)!);
  // Anchors that are themselves moved are placed first (smaller depth); anything left over goes last.
  for (let guard = 0; pending.length && guard <= fields.length; guard += 1) {
    for (let i = 0; i < pending.length;) {
      const field = pending[i]!;
      const anchor = anchorOf(field.key);
      const after = lastAfter.get(anchor) ?? anchor;
      const at = result.findIndex((f) => f.key === after);
      if (at < 0) {
        i += 1;
        continue;
      }
      result.splice(at + 1, 0, field);
      lastAfter.set(anchor, field.key);
      pending.splice(i, 1);
    }
  }
  return [...result, ...pending];
}
