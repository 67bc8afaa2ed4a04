// Whom a case import goes into: the party it was opened for, the person a filled form is about, or
// the record of the case an AI import is aimed at.
import type { ImportTarget } from '../../records';
import { representativeRole, type Participant } from '../case-types';

export interface ImportParty {
  role: string;
  ordinal: number;
  name: string;
  label: string;
  into: { kind: 'person' | 'employer'; id: string };
}

/** A person of the case a filled form may be about, as the service offers them. */
export interface SubjectCandidate {
  role: string;
  ordinal: number;
  participant_id?: string | null;
  person_id?: string | null;
  name?: string | null;
}

export const isParty = (c: SubjectCandidate, party: ImportParty | null) => !!party && c.role === party.role && c.ordinal === party.ordinal;

/** A record of the case that an AI import can be aimed at, as the "who" step offers it. */
export interface WhoChoice {
  key: string;
  role: string;
  name: string;
  target: ImportTarget & { kind: 'person' | 'employer'; id: string };
}

/** One choice per distinct person or employer of the case; the representative is left out. */
export function whoChoices(participants: readonly Participant[]): WhoChoice[] {
  const seen = new Set<string>();
  const choices: WhoChoice[] = [];
  for (const p of participants) {
    if (p.role === representativeRole) continue;
    const target = p.person_id
      ? ({ kind: 'person', id: p.person_id } as const)
      : p.employer_id
        ? ({ kind: 'employer', id: p.employer_id } as const)
        : null;
    if (!target) continue;
    const key = `${target.kind}:${target.id}`;
    if (seen.has(key)) continue;
    seen.add(key);
    choices.push({ key, role: p.role, name: p.display_name ?? '', target });
  }
  return choices;
}
