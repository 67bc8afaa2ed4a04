import type { FactRowData } from '../../records';
import type { FamilyMember } from './family-members';

/** The relationship row of a member: the owner's own, or the reverse link stored on the relative's record. */
export function memberRelationship(
  member: Pick<FamilyMember, 'relationshipId' | 'ownerEntity' | 'relativeEntity'>,
  rowsOf: (holder: string) => readonly FactRowData[],
): { row: FactRowData; holder: string; reverse: boolean } | null {
  if (!member.relationshipId) return null;
  const find = (holder: string) => rowsOf(holder).find((r) => r.fact_type === 'relationship' && r.fact_id === member.relationshipId);
  const own = find(member.ownerEntity);
  if (own) return { row: own, holder: member.ownerEntity, reverse: false };
  const reverse = member.relativeEntity ? find(member.relativeEntity) : undefined;
  return reverse ? { row: reverse, holder: member.relativeEntity!, reverse: true } : null;
}
