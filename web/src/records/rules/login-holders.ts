// Whose portal account a case logs in with, and which portals a holder can keep a login for.
import type { LocalizedName } from '../form-engine/types';

export type CredentialHolderKind = 'person' | 'employer' | 'representative';

export interface CredentialHolder {
  kind: CredentialHolderKind;
  id: string;
}

export type LoginPolicy = 'none' | 'applicant_only' | 'employer_only' | 'employer_or_representative' | 'representative_or_applicant';

export interface Portal {
  site: string;
  display_name?: LocalizedName;
  login_policy?: LoginPolicy | string | null;
}

export interface Representation {
  portal_login?: string | null;
  representative_id?: string | null;
}

interface TemplateWithTargets {
  targets?: readonly { kind?: string; portal?: Portal | null }[] | null;
}

/** The anchor of a login editor. */
export const portalLoginKey = (holder: CredentialHolder, site: string) => `portal-login/${site}/${holder.kind}/${holder.id}`;

export function portalLoginHolder(
  portal: { site?: string | null; login_policy?: Portal['login_policy'] } | null | undefined,
  representation: Representation | null | undefined,
  applicantId: string | null | undefined,
  employerId: string | null | undefined,
): CredentialHolder | null {
  const policy = portal?.login_policy || 'none';
  const representative =
    representation?.portal_login === 'representative' && representation.representative_id
      ? ({ kind: 'representative', id: representation.representative_id } as const)
      : null;
  const applicant = applicantId ? ({ kind: 'person', id: applicantId } as const) : null;
  const employer = employerId ? ({ kind: 'employer', id: employerId } as const) : null;
  switch (policy) {
    case 'none':
      return null;
    case 'applicant_only':
      return applicant;
    case 'employer_only':
      return employer;
    case 'employer_or_representative':
      return representative ?? employer;
    default:
      return representative ?? applicant;
  }
}

const policiesFor: Record<CredentialHolderKind, readonly string[]> = {
  person: ['applicant_only', 'representative_or_applicant'],
  representative: ['representative_or_applicant', 'employer_or_representative'],
  employer: ['employer_only', 'employer_or_representative'],
};

/** The portals (first occurrence per site) whose login policy lets a holder of that kind log in. */
export function portalSitesOf(templates: readonly TemplateWithTargets[] | null | undefined, kind: CredentialHolderKind): Portal[] {
  const seen = new Set<string>();
  const portals: Portal[] = [];
  for (const template of templates ?? []) {
    for (const target of template.targets ?? []) {
      const portal = target.portal;
      if (target.kind !== 'website' || !portal?.site || !portal.login_policy || portal.login_policy === 'none') continue;
      if (seen.has(portal.site)) continue;
      seen.add(portal.site);
      if (policiesFor[kind].includes(portal.login_policy)) portals.push(portal);
    }
  }
  return portals;
}

/** The display name of a portal site: that of the first website target with that site, else the site itself. */
export function portalName(templates: readonly TemplateWithTargets[] | null | undefined, site: string, language: string): string {
  for (const template of templates ?? []) {
    for (const target of template.targets ?? []) {
      if (target.portal?.site === site) {
        const name = target.portal.display_name;
        const text = language.toLowerCase().startsWith('zh') ? name?.zh || name?.en : name?.en || name?.zh;
        if (text) return text;
      }
    }
  }
  return site;
}
