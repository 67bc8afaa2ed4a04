// The questions only the portal asks, and check issues that say the same thing once.
import { fixKind, gapKey } from '../case-items';
import { followedRefs, type Issue, type RequirementEntry } from '../case-types';
import { inputRefKey, pid } from './progress-refs';

/** The questions that only the portal tasks ask (participant + "/" + ref). */
export function portalOnlyInputs(items: readonly RequirementEntry[], portalTaskIds: ReadonlySet<string>): Set<string> {
  const inputs = items.filter((e) => e.item.kind === 'input' && e.item.ref);
  const set = new Set<string>();
  for (const e of inputs) {
    const targets = (e.targets ?? []).map((t) => t.task_id ?? '');
    if (targets.length && targets.every((id) => portalTaskIds.has(id))) set.add(inputRefKey(e));
  }
  for (let grew = true; grew;) {
    grew = false;
    for (const e of inputs) {
      const key = inputRefKey(e);
      if (set.has(key) || (e.targets ?? []).length) continue;
      const followers = items.filter(
        (f) => pid(f.item.participant_id) === pid(e.item.participant_id) && followedRefs(f).includes(e.item.ref!),
      );
      if (followers.length && followers.every((f) => f.item.kind === 'input' && set.has(inputRefKey(f)))) {
        set.add(key);
        grew = true;
      }
    }
  }
  return set;
}

export function issueDedupKey(issue: Issue): string {
  const fix = issue.fix ?? {};
  const base = `${issue.code}|${issue.detail ?? ''}|`;
  const p = pid(fix.participant_id);
  if (issue.code === 'history_gap' && fixKind(issue.fix) === 'fact') {
    const address = fix.fact === 'address_history' || fix.fact_type === 'residence';
    return base + gapKey(fix.participant_id, address ? 'address' : 'history') + '|' + (fix.relative?.role ?? '');
  }
  if (issue.fact_ids?.length) return base + 'partners:' + [...issue.fact_ids].sort().join(',');
  switch (fixKind(issue.fix)) {
    case 'input':
      return base + `input:${p}:${fix.ref ?? ''}`;
    case 'selection':
      return base + `selection:${p}:${fix.slot ?? ''}:${fix.ordinal ?? 1}`;
    case 'participant':
      return base + `participant:${fix.role ?? ''}:${fix.ordinal ?? 1}:${fix.person_id ?? ''}`;
    case 'fact': {
      if (fix.fact_id && fix.fact_type && issue.code !== 'fact_missing') return base + `row:${p}:${fix.fact_type}:${fix.fact_id}`;
      const newRowInSlot = issue.code === 'fact_missing' && !!fix.new_row && !!fix.slot;
      return (
        base +
        [
          'fact',
          p,
          fix.person_id,
          fix.employer_id,
          fix.relative?.role,
          newRowInSlot ? '' : fix.fact,
          fix.fact_type,
          fix.fact_id,
          fix.slot,
          fix.ordinal,
        ]
          .map((x) => x ?? '')
          .join(':')
      );
    }
    case 'portal_credential':
      return base + `portal:${fix.holder_kind ?? ''}:${fix.holder_id ?? ''}:${fix.site ?? ''}`;
    case 'representation':
      return base + 'representation';
    default:
      return base + `unknown:${fix.kind ?? ''}`;
  }
}

export function dedupeIssues(issues: readonly Issue[]): Issue[] {
  const seen = new Set<string>();
  return issues.filter((i) => {
    const key = issueDedupKey(i);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}
