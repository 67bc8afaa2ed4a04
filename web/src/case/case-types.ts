// The shapes of the case records that the case pages read from the Tovane service, as the shared
// contract defines them. Almost everything is optional: the service may leave a field out, and the
// pages treat a missing field as "none".
import type { RequirementEntry } from '@quillet/contract';

export type {
  CaseDetail,
  CaseSummary,
  CaseTask,
  CaseTemplate,
  Issue,
  IssueFix,
  NewRowRule,
  Participant,
  RelativeRef,
  Representation,
  RequirementEntry,
  RequirementItem,
  Requirements,
  RowFields,
  Selection,
  SelectionInput,
  SelectionOption,
  TemplatePortal,
  TemplateRole,
  TemplateTarget,
} from '@quillet/contract';

export type Json = Record<string, unknown>;

/** The refs an entry follows, whichever way the service wrote them. */
export function followedRefs(entry: Pick<RequirementEntry, 'follows'>): string[] {
  const f = entry.follows;
  if (!f) return [];
  if (Array.isArray(f)) return f;
  return f.ref ? [f.ref] : [];
}

export const groupKeyOf = (entry: Pick<RequirementEntry, 'group'>): string | null =>
  typeof entry.group === 'string' ? entry.group : (entry.group?.key ?? null);

export interface RecordHolder {
  kind: 'person' | 'employer';
  id: string;
}

export interface CredentialHolder {
  kind: string;
  id: string;
}

/** The participant id that case-level items use. */
export const APPLICATION = 'application';
export const representativeRole = 'representative';
