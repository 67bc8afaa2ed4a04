// The prompts a portal fill waits on (a portal login, an emailed code or a security answer, the
// confirmation to create the application) and the blocks that tell what to do after a stop.
// Texts that come from the portal (a question, the names of missing details) are drawn as text.
import { useEffect, useId, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { usePortalCredentialActions } from '../core/data/applications';
import { failureFromNeedsFacts, failureFromPortalStatus } from '../core/failures/failure';
import { FailureNotice } from '../core/reporting/failure-notice';
import { ReportButton } from '../core/reporting/report-dialog';
import { Button } from '../design/button';
import { Input } from '../design/input';
import { Label } from '../design/label';
import type { CredentialHolder } from '../records';
import type { PortalView } from './portal-status';
import { portalFailureNextKey } from './portal-texts';

const holderKeys: Record<string, string> = {
  representative: 'portal.holderRepresentative',
  employer: 'portal.holderEmployer',
  person: 'portal.holderApplicant',
};

export interface PortalLoginPromptProps {
  holder: CredentialHolder;
  site: string;
  rejected: boolean;
  disabled?: boolean;
  /** Runs once the login is stored. */
  onStored(): void;
}

export function PortalLoginPrompt(props: PortalLoginPromptProps) {
  // Typed values never carry over to another holder or site.
  return <LoginPrompt key={`${props.site}/${props.holder.kind}/${props.holder.id}`} {...props} />;
}

function LoginPrompt({ holder, site, rejected, disabled = false, onStored }: PortalLoginPromptProps) {
  const { t } = useTranslation();
  const actions = usePortalCredentialActions();
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const fieldId = useId();
  const who = t(holderKeys[holder.kind] ?? 'portal.holderApplicant');
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!username || !password || saving) return;
    setSaving(true);
    setError(null);
    try {
      await actions.save(holder, site, username, password);
      setUsername('');
      setPassword('');
      onStored();
    } catch (failure) {
      setError(failure);
    } finally {
      setSaving(false);
    }
  };
  return (
    <form className="grid max-w-md gap-2" onSubmit={(e) => void submit(e)} aria-label={t('portalLogin.issueLabel')}>
      <p className="text-sm">{t(rejected ? 'portal.loginRejected' : 'portal.loginMissing', { who })}</p>
      <div className="grid gap-1">
        <Label htmlFor={`${fieldId}-user`}>{t('portal.username')}</Label>
        <Input
          id={`${fieldId}-user`}
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          spellCheck={false}
          value={username}
          disabled={disabled || saving}
          onChange={(e) => setUsername(e.target.value)}
        />
      </div>
      <div className="grid gap-1">
        <Label htmlFor={`${fieldId}-password`}>{t('portal.password')}</Label>
        <Input
          id={`${fieldId}-password`}
          type="password"
          autoComplete="new-password"
          spellCheck={false}
          value={password}
          disabled={disabled || saving}
          onChange={(e) => setPassword(e.target.value)}
        />
      </div>
      <div>
        <Button type="submit" size="sm" loading={saving} disabled={disabled || saving || !username || !password}>
          {t('portal.saveAndGo')}
        </Button>
      </div>
      {error !== null && <FailureNotice error={error} operation="save" />}
    </form>
  );
}

export interface PortalCodePromptProps {
  view: PortalView;
  disabled?: boolean;
  onCode(value: string): void;
  onResend(): void;
}

export function PortalCodePrompt({ view, disabled = false, onCode, onResend }: PortalCodePromptProps) {
  const { t } = useTranslation();
  const [value, setValue] = useState('');
  const fieldId = useId();
  const passcode = view.phase !== 'security_question';
  const question = view.question ?? '';
  const text = passcode
    ? t(view.retry ? 'portal.codeAgain' : 'portal.code')
    : t(view.retry ? 'portal.questionAgain' : 'portal.question', { question });
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const trimmed = value.trim();
    if (!trimmed) return;
    setValue('');
    onCode(trimmed);
  };
  return (
    <form className="grid max-w-md gap-2" onSubmit={submit}>
      <p className="text-sm">{text}</p>
      <div className="grid gap-1">
        <Label htmlFor={fieldId}>{t(passcode ? 'portal.codeLabel' : 'portal.answerLabel')}</Label>
        <Input
          id={fieldId}
          autoComplete="one-time-code"
          spellCheck={false}
          value={value}
          disabled={disabled}
          onChange={(e) => setValue(e.target.value)}
        />
      </div>
      <div className="flex flex-wrap gap-2">
        <Button type="submit" size="sm" disabled={disabled || !value.trim()}>
          {t('portal.continue')}
        </Button>
        {passcode && view.can_resend && (
          <Button type="button" size="sm" variant="secondary" disabled={disabled} onClick={onResend}>
            {t('portal.resend')}
          </Button>
        )}
      </div>
    </form>
  );
}

export interface PortalCreateConfirmProps {
  portal: string;
  disabled?: boolean;
  onConfirm(): void;
  onCancel(): void;
}

export function PortalCreateConfirm({ portal, disabled = false, onConfirm, onCancel }: PortalCreateConfirmProps) {
  const { t } = useTranslation();
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => cancel.current?.focus(), []);
  return (
    <div
      role="group"
      aria-label={t('portal.createAndFill')}
      className="grid gap-2 rounded-md border border-warning-border bg-warning-bg p-3 text-sm"
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          onCancel();
        }
      }}
    >
      <p>{t('portal.createConfirm', { portal })}</p>
      <div className="flex flex-wrap gap-2">
        <Button size="sm" disabled={disabled} onClick={onConfirm}>
          {t('portal.createAndFill')}
        </Button>
        <Button ref={cancel} size="sm" variant="secondary" onClick={onCancel}>
          {t('common.cancel')}
        </Button>
      </div>
    </div>
  );
}

const failedStatusOf = (view: PortalView) => ({
  code: view.code,
  reason: view.reason,
  stage: view.stage,
  support_ref: view.support_ref,
  form: view.form,
  create: view.create,
  trace: view.trace
    ? { ended: view.trace.ended ?? undefined, task_ref: view.trace.task_ref ?? undefined, run_ref: view.trace.run_ref ?? undefined }
    : null,
});

/** The next step after a failure, the support code and Report; nothing when there is no next step. */
export function PortalFailureNext({ view, portal, site }: { view: PortalView; portal: string; site?: string | null }) {
  const { t } = useTranslation();
  const key = portalFailureNextKey(view);
  if (!key) return null;
  return (
    <div className="grid gap-1 text-sm" data-testid="portal-next-step">
      <p>{t(key, { portal })}</p>
      {view.support_ref && <p className="text-foreground-secondary">{t('portal.failure.support', { ref: view.support_ref })}</p>}
      <div>
        <ReportButton failure={failureFromPortalStatus(failedStatusOf(view), site ?? undefined)} />
      </div>
    </div>
  );
}

export interface PortalMissingFactsProps {
  count: number;
  labels: readonly string[];
  supportRef: string | null;
  site?: string | null;
  children?: ReactNode;
}

export function PortalMissingFacts({ count, labels, supportRef, site, children }: PortalMissingFactsProps) {
  const { t } = useTranslation();
  return (
    <div className="grid gap-2 text-sm" data-testid="portal-missing-facts">
      {labels.length > 0 && (
        <>
          <p>{t('portal.needsFactsList')}</p>
          <ul className="list-disc pl-5">
            {labels.map((label, i) => (
              <li key={i}>{label}</li>
            ))}
          </ul>
        </>
      )}
      <p>{supportRef ? t('portal.needsFactsNextRef', { ref: supportRef }) : t('portal.needsFactsNext')}</p>
      <div className="flex flex-wrap gap-2">
        <ReportButton
          failure={failureFromNeedsFacts({ support_ref: supportRef, missing: count, labels: [...labels] }, site ?? undefined)}
        />
        {children}
      </div>
    </div>
  );
}
