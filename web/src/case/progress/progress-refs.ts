// The keys by which the progress model and the to-do list find a case's questions, choice slots
// and tasks again.
import { APPLICATION, type CaseTask, type RequirementEntry } from '../case-types';

/** The participant an item belongs to; the application itself when it names none. */
export const pid = (id: string | null | undefined) => id || APPLICATION;

export const inputRefKey = (e: RequirementEntry) => `${pid(e.item.participant_id)}/${e.item.ref ?? ''}`;

export const taskIdOf = (t: CaseTask) => t.task_id ?? t.id ?? '';
export const taskRequired = (t: CaseTask) => t.required !== false && !t.not_required_reason;

export const slotRef = (p: string, slot: string, ordinal: number | null | undefined) => `${p}/${slot}/${ordinal ?? 1}`;

/** Whether a fact item sits in a choice slot (its own or its relative's) that is still open. */
export function inOpenSlot(e: RequirementEntry, openSlotKeys: ReadonlySet<string>): boolean {
  const p = pid(e.item.participant_id);
  if (e.item.slot && openSlotKeys.has(slotRef(p, e.item.slot, e.item.ordinal))) return true;
  const rel = e.item.relative;
  return !!rel?.slot && openSlotKeys.has(slotRef(p, rel.slot, rel.ordinal));
}
