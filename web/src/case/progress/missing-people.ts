// The people a case's template asks for that are not chosen yet.
import { participantKey } from '../case-items';
import { representativeRole, type CaseTemplate, type Participant } from '../case-types';

export interface MissingParticipant {
  kind: 'participant';
  key: string;
  role: string;
  ordinal: number;
}

export function missingParticipants(participants: readonly Participant[], template: CaseTemplate | null | undefined): MissingParticipant[] {
  const out: MissingParticipant[] = [];
  for (const role of template?.roles ?? []) {
    for (let ordinal = 1; ordinal <= (role.min ?? 0); ordinal++) {
      if (participants.some((p) => p.role === role.role && p.ordinal === ordinal)) continue;
      out.push({ kind: 'participant', key: participantKey(role.role, ordinal), role: role.role, ordinal });
    }
  }
  return out;
}

export function waitingForPeople(participants: readonly Participant[], template: CaseTemplate | null | undefined): boolean {
  return missingParticipants(participants, template).length > 0 && participants.every((p) => p.role === representativeRole);
}
