// Whose portal account a case logs in with, and the logins its required portal tasks still need.
import { isEmployerRole, principalRole } from '../case-items';
import type { CaseTask, CaseTemplate, CredentialHolder, Participant, Representation } from '../case-types';
import { portalLoginHolder } from '../../records';
import type { LocalizedLabel } from '../../i18n/i18n';
import { waitingForPeople } from './missing-people';
import { taskRequired } from './progress-refs';

export interface NeededPortalLogin {
  site: string;
  portalName: LocalizedLabel | null;
  holder: CredentialHolder;
}

export function neededPortalLogins(
  template: CaseTemplate | null | undefined,
  representation: Representation | null | undefined,
  participants: readonly Participant[],
  tasks: readonly CaseTask[] = [],
): NeededPortalLogin[] {
  if (!template || !representation || waitingForPeople(participants, template)) return [];
  const roles = template.roles ?? [];
  const principal = principalRole(roles);
  const employerRole = roles.find(isEmployerRole)?.role ?? 'employer';
  const applicantId = participants.find((p) => p.role === principal?.role && p.person_id)?.person_id;
  const employerId = participants.find((p) => p.role === employerRole && p.employer_id)?.employer_id;
  const out: NeededPortalLogin[] = [];
  for (const target of template.targets ?? []) {
    const site = target.portal?.site;
    if (target.kind !== 'website' || !site || (target.portal?.login_policy ?? 'none') === 'none') continue;
    if (tasks.length) {
      const task = tasks.find((t) => t.task_key === target.task_key);
      if (!task || !taskRequired(task)) continue;
    }
    const holder = portalLoginHolder(target.portal, representation, applicantId, employerId);
    if (!holder || out.some((o) => o.site === site && o.holder.kind === holder.kind && o.holder.id === holder.id)) continue;
    out.push({ site, portalName: target.portal?.display_name ?? null, holder });
  }
  return out;
}
