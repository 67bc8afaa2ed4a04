// The groups of the to-do list: missing people, open choices, portal logins, facts to add and
// answers to give.
import { isItemSatisfied, itemHolder, itemRecordHolder, portalLoginKey, selectionNeedsAttention, type SelectionSlot } from '../case-items';
import type { CaseTemplate, CredentialHolder, NewRowRule, Participant, RecordHolder, RequirementEntry } from '../case-types';
import type { LocalizedLabel } from '../../i18n/i18n';
import { missingParticipants, waitingForPeople, type MissingParticipant } from './missing-people';
import type { NeededPortalLogin } from './portal-logins';
import { inOpenSlot, pid, slotRef } from './progress-refs';

export type TodoGroup =
  | MissingParticipant
  | { kind: 'place'; key: string; slot: SelectionSlot }
  | { kind: 'portal_login'; key: string; site: string; portalName: LocalizedLabel | null; holder: CredentialHolder }
  | { kind: 'support'; key: string; item: RequirementEntry }
  | { kind: 'answers'; key: string; participantId: string; items: RequirementEntry[] }
  | {
      kind: 'facts';
      key: string;
      entity: RecordHolder | null;
      factType: string | null;
      factId: string | null;
      missingRelativeRole?: string | null;
      absenceKind?: string | null;
      life?: boolean;
      newRow: NewRowRule | null;
      items: RequirementEntry[];
    };

const holderText = (h: RecordHolder | null) => (h ? `${h.kind}:${h.id}` : 'none');
const recordPrefix = (fact: string | null | undefined) => /^(.*?_rec\d+)/.exec(fact ?? '')?.[1] ?? null;

export function todoGroups(
  entries: readonly RequirementEntry[],
  slots: readonly SelectionSlot[],
  participants: readonly Participant[],
  template: CaseTemplate | null | undefined,
  portalLogins: readonly NeededPortalLogin[],
): TodoGroup[] {
  const missing = missingParticipants(participants, template);
  if (waitingForPeople(participants, template)) return missing;
  const first: TodoGroup[] = [...missing];
  const participantOf = (id: string | null | undefined) => participants.find((p) => p.participant_id === id) ?? null;

  const openSlotKeys = new Set<string>();
  for (const slot of slots) {
    if (!selectionNeedsAttention(slot)) continue;
    openSlotKeys.add(slotRef(slot.participantId, slot.slot, slot.ordinal));
    first.push({ kind: 'place', key: `place/${slot.participantId}/${slot.slot}/${slot.ordinal}`, slot });
  }
  for (const login of portalLogins) first.push({ kind: 'portal_login', key: portalLoginKey(login.holder, login.site), ...login });

  const active = entries.filter((e) => e.status !== 'inactive' && !isItemSatisfied(e));
  const coveredSlots = new Set<string>();
  const coveredRoles = new Set<string>();
  for (const e of active) {
    const f = e.item.fact ?? '';
    if (e.item.kind !== 'fact' || (e.item.fact_type !== 'relationship' && !f.endsWith('_present'))) continue;
    // The relationship of a relative not on file yet is part of asking for that relative, not a question that covers it.
    if (e.item.fact_type === 'relationship' && e.item.relative && !e.item.relative.person_id && !f.endsWith('_present')) continue;
    const p = pid(e.item.participant_id);
    if (e.item.slot) coveredSlots.add(`${p}/slot/${e.item.slot}/${e.item.ordinal ?? 1}`);
    coveredRoles.add(`${p}/role/${f.replace(/_present$/, '')}`);
    if (e.item.relative?.role) coveredRoles.add(`${p}/role/${e.item.relative.role}`);
  }

  const facts = new Map<string, Extract<TodoGroup, { kind: 'facts' }>>();
  const answers = new Map<string, Extract<TodoGroup, { kind: 'answers' }>>();
  for (const e of active) {
    const item = e.item;
    const p = pid(item.participant_id);
    if (e.status === 'interface_missing' || e.status === 'out_of_scope') {
      first.push({ kind: 'support', key: `support/${p}/${item.ref ?? item.fact ?? ''}`, item: e });
      continue;
    }
    if (item.kind === 'input') {
      const key = `answers/${p}`;
      const group = answers.get(key) ?? { kind: 'answers' as const, key, participantId: p, items: [] };
      group.items.push(e);
      answers.set(key, group);
      continue;
    }
    if (item.kind !== 'fact') continue;
    if (inOpenSlot(e, openSlotKeys)) continue;
    const participant = participantOf(item.participant_id);
    const rel = item.relative;
    if (rel && !rel.person_id) {
      const covered =
        (rel.slot && coveredSlots.has(`${p}/slot/${rel.slot}/${rel.ordinal ?? 1}`)) ||
        (rel.role && coveredRoles.has(`${p}/role/${rel.role}`));
      if (covered) continue;
      const entity = itemHolder({}, participant);
      const key = `missing-relative/${holderText(entity)}/${rel.slot ?? rel.role ?? ''}/${rel.ordinal ?? 1}`;
      const group = facts.get(key) ?? {
        kind: 'facts' as const,
        key,
        entity,
        factType: 'relationship',
        factId: null,
        missingRelativeRole: rel.role ?? null,
        newRow: item.new_row ?? null,
        items: [],
      };
      group.items.push(e);
      facts.set(key, group);
      continue;
    }
    const entity = itemRecordHolder(item, participant);
    if (item.fact === 'deceased') {
      const key = `life/${holderText(entity)}`;
      const group = facts.get(key) ?? {
        kind: 'facts' as const,
        key,
        entity,
        factType: null,
        factId: null,
        life: true,
        newRow: null,
        items: [],
      };
      group.items.push(e);
      facts.set(key, group);
      continue;
    }
    const type = item.fact_type ?? null;
    let factId = item.fact_id ?? (rel && type === 'relationship' ? (rel.relationship_id ?? null) : null);
    if (!factId) {
      const prefix = recordPrefix(item.fact);
      const sibling = entries.find(
        (o) =>
          o !== e &&
          o.item.kind === 'fact' &&
          o.item.fact_id &&
          o.item.fact_type === type &&
          holderText(itemRecordHolder(o.item, participantOf(o.item.participant_id))) === holderText(entity) &&
          ((!!item.slot && o.item.slot === item.slot) || (!!prefix && recordPrefix(o.item.fact) === prefix)),
      );
      factId = sibling?.item.fact_id ?? null;
    }
    const passport = type === 'travel_document' && (item.fact ?? '').startsWith('passport_') && !factId ? 'passport' : '';
    const absenceKind =
      !factId && !rel && !item.employer_id && !participant?.employer_id
        ? (item.fact ?? '').endsWith('_present')
          ? item.fact!
          : e.derived && type
            ? `${type}_rec1_present`
            : null
        : null;
    const newRow = item.new_row ?? null;
    const key = `facts/${holderText(entity)}/${type ?? ''}/${factId ?? ''}/${passport}/${absenceKind ?? ''}/${JSON.stringify(newRow)}`;
    const group = facts.get(key) ?? { kind: 'facts' as const, key, entity, factType: type, factId, absenceKind, newRow, items: [] };
    group.items.push(e);
    facts.set(key, group);
  }
  return [...first, ...facts.values(), ...answers.values()];
}
