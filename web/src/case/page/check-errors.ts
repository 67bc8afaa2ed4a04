// The check's issues as the entries of the check results: grouped by the person (or employer) whose
// participant the fix names, tagged with the roles that record holds in the case; the case's own
// issues form the one application group.
import type { Issue, Participant } from '../case-types';
import type { ValidationError } from '../notes/validation-errors-panel';

export interface CheckErrorContext {
  participants: readonly Participant[];
  roleLabel: (role: string) => string;
  labels: (issue: Issue) => { field: string; message: string };
  sectionTitle: (participantId: string | null | undefined) => string;
  anchorOf: (issue: Issue) => string;
}

const recordOf = (p: Participant) => p.person_id ?? p.employer_id ?? null;

export function checkErrors(issues: readonly Issue[], ctx: CheckErrorContext): ValidationError[] {
  return issues.map((issue) => {
    const { field, message } = ctx.labels(issue);
    const participant = ctx.participants.find((p) => p.participant_id === issue.fix?.participant_id) ?? null;
    const record = participant ? recordOf(participant) : null;
    const roles = record ? ctx.participants.filter((p) => recordOf(p) === record) : participant ? [participant] : [];
    const section = ctx.sectionTitle(participant?.participant_id ?? null);
    return {
      type: issue.code,
      user_type: roles.map((p) => ctx.roleLabel(p.role)),
      severity: 'error' as const,
      field,
      section,
      message,
      quick_fix: { action: 'navigate' as const, target: ctx.anchorOf(issue) },
      person_id: record ?? participant?.participant_id ?? null,
      person_label: section,
    };
  });
}
