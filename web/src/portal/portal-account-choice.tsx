// Whose account the case logs in to a portal with, and that account's stored login.
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { useSetRepresentation } from '../core/data/applications';
import { showFailureToast } from '../core/reporting/failure-notice';
import { TovaneError } from '../core/services/service-requester';
import { PortalLoginEditor, portalLoginHolder } from '../records';
import type { PortalInfo } from './portal-status';

export interface AccountChoiceCase {
  id: string;
  representation?: { representative_id?: string | null; portal_login?: string | null; revision?: number } | null;
}

export interface PortalAccountChoiceProps {
  caseInfo: AccountChoiceCase;
  portal: PortalInfo & { site: string };
  /** The portal's name ({{portal}}). */
  portalName: string;
  applicantId: string | null;
  applicantName: string | null;
  employerId: string | null;
  employerName: string | null;
  locked: boolean;
  onCleared(refs: string[]): void;
}

function clearedRefs(reply: unknown): string[] {
  const cleared = (reply as { cleared_inputs?: unknown } | null)?.cleared_inputs;
  if (!Array.isArray(cleared)) return [];
  return cleared.map((c) => (typeof c === 'string' ? c : String((c as { ref?: unknown })?.ref ?? ''))).filter(Boolean);
}

export function PortalAccountChoice(props: PortalAccountChoiceProps) {
  const { t } = useTranslation();
  const { caseInfo, portal, portalName, locked } = props;
  const setRepresentation = useSetRepresentation(caseInfo.id);
  const policy = portal.login_policy ?? 'none';
  const representation = caseInfo.representation ?? null;
  const holder = portalLoginHolder(portal as Parameters<typeof portalLoginHolder>[0], representation, props.applicantId, props.employerId);
  const disabled = locked || setRepresentation.isPending;
  const employerSide = policy === 'employer_only' || policy === 'employer_or_representative';
  const chooseFirst = t(employerSide ? 'portalLogin.chooseEmployerFirst' : 'portalLogin.chooseApplicantFirst', { portal: portalName });

  const editor = holder ? (
    <PortalLoginEditor holder={holder} site={portal.site} disabled={disabled} />
  ) : (
    <p className="text-sm text-foreground-secondary">{chooseFirst}</p>
  );

  if (policy === 'applicant_only' || policy === 'employer_only') {
    const who = policy === 'applicant_only' ? props.applicantName : props.employerName;
    return (
      <section
        className="grid gap-2 rounded-md border border-border p-3"
        aria-label={t('portalLogin.accountTitle', { portal: portalName })}
      >
        <h4 className="text-sm font-semibold">
          {who ? t('portalLogin.accountFor', { portal: portalName, who }) : t('portalLogin.accountTitle', { portal: portalName })}
        </h4>
        {editor}
      </section>
    );
  }

  const representativeId = representation?.representative_id ?? null;
  const usesRepresentative = representation?.portal_login === 'representative' && !!representativeId;
  const own = policy === 'employer_or_representative' ? 'employer' : 'applicant';
  const choose = async (login: 'representative' | 'applicant' | 'employer') => {
    try {
      const reply = await setRepresentation.mutateAsync({
        representative_id: representativeId,
        portal_login: login,
        expected_revision: representation?.revision ?? 0,
      });
      toast.success(t('applications.saved'));
      props.onCleared(clearedRefs(reply));
    } catch (error) {
      if (error instanceof TovaneError && error.code === 'representative_portal_unavailable')
        toast.info(t('representatives.noPortalUsesApplicant'));
      else showFailureToast(t, error, 'save');
    }
  };
  const name = `portal-login-${portal.site}`;
  return (
    <section className="grid gap-2 rounded-md border border-border p-3" aria-label={t('portalLogin.loginWith', { portal: portalName })}>
      <fieldset className="grid gap-1 text-sm" disabled={disabled}>
        <legend className="font-semibold">{t('portalLogin.loginWith', { portal: portalName })}</legend>
        <label className="flex items-center gap-2">
          <input
            type="radio"
            name={name}
            checked={usesRepresentative}
            disabled={!representativeId}
            onChange={() => void choose('representative')}
          />
          {t('representatives.login.representative')}
        </label>
        <label className="flex items-center gap-2">
          <input type="radio" name={name} checked={!usesRepresentative} onChange={() => void choose(own)} />
          {t(`representatives.login.${own}`)}
        </label>
      </fieldset>
      {editor}
    </section>
  );
}
