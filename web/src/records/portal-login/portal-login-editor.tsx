// Whether a portal login is stored for one holder and one portal site, and storing, replacing or
// deleting it. A stored password is never shown again; a typed one is dropped as soon as it is sent.
import { useState, type FormEvent } from 'react';
import { KeyRound } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { usePortalCredential, usePortalCredentialActions, useTemplates } from '../../core/data/applications';
import { showFailureToast } from '../../core/reporting/failure-notice';
import { Button } from '../../design/button';
import { ConfirmDialog } from '../../design/confirm-dialog';
import { formatDateTimeParts } from '../../design/date-time.utils';
import { Input } from '../../design/input';
import { Label } from '../../design/label';
import { portalLoginKey, portalName, type CredentialHolder } from '../rules/login-holders';

export interface PortalLoginEditorProps {
  holder: CredentialHolder;
  site: string;
  disabled?: boolean;
  onStored?: () => void;
}

interface CredentialStatus {
  configured?: boolean;
  updated_at?: string | null;
}

type Templates = Parameters<typeof portalName>[0];

export function PortalLoginEditor(props: PortalLoginEditorProps) {
  // A new holder or site starts a new editor: nothing typed for another login survives.
  return <LoginEditor key={portalLoginKey(props.holder, props.site)} {...props} />;
}

function LoginEditor({ holder, site, disabled = false, onStored }: PortalLoginEditorProps) {
  const { t, i18n } = useTranslation();
  const status = usePortalCredential(holder, site);
  const templates = useTemplates();
  const actions = usePortalCredentialActions();
  const [replacing, setReplacing] = useState(false);
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [saving, setSaving] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const anchor = portalLoginKey(holder, site);
  const portal = portalName(templates.data as Templates, site, i18n.language);
  const stored = (status.data as CredentialStatus | undefined)?.configured === true;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!username || !password || saving) return;
    const login = { username, password };
    setUsername('');
    setPassword('');
    setSaving(true);
    try {
      await actions.save(holder, site, login.username, login.password);
      toast.success(t('portalLogin.saved'));
      setReplacing(false);
      onStored?.();
    } catch (error) {
      showFailureToast(t, error, 'save');
    } finally {
      setSaving(false);
    }
  };

  const remove = async () => {
    try {
      await actions.remove(holder, site);
      toast.success(t('portalLogin.deleted'));
    } catch (error) {
      showFailureToast(t, error, 'delete');
      throw error;
    }
  };

  if (status.isPending && status.fetchStatus !== 'idle') {
    return (
      <div id={anchor} className="text-sm text-foreground-muted">
        {t('messages.loading.page')}
      </div>
    );
  }

  if (stored && !replacing) {
    const updatedAt = (status.data as CredentialStatus).updated_at;
    const when = updatedAt ? formatDateTimeParts(updatedAt, i18n.language, 'full').local : '';
    return (
      <div id={anchor} className="flex flex-wrap items-center gap-3" data-testid="portal-login-stored">
        <KeyRound aria-hidden="true" className="h-4 w-4 text-success-600" />
        <span className="text-sm text-foreground-primary">
          {when ? t('records.portalLogin.storedAt', { time: when }) : t('portalLogin.savedShort')}
        </span>
        <Button type="button" size="sm" variant="secondary" disabled={disabled} onClick={() => setReplacing(true)}>
          {t('portalLogin.replace')}
        </Button>
        <Button type="button" size="sm" variant="ghost" disabled={disabled} onClick={() => setConfirmDelete(true)}>
          {t('common.delete')}
        </Button>
        <ConfirmDialog
          open={confirmDelete}
          onOpenChange={setConfirmDelete}
          title={t('portalLogin.deleteTitle', { portal })}
          description={t('portalLogin.deleteBody')}
          confirmText={t('portalLogin.deleteAction')}
          variant="destructive"
          onConfirm={remove}
        />
      </div>
    );
  }

  const userId = `${anchor}/username`;
  const passwordId = `${anchor}/password`;
  const noAssist = { autoComplete: 'off', autoCapitalize: 'off', autoCorrect: 'off', spellCheck: false } as const;
  return (
    <form id={anchor} className="flex flex-wrap items-end gap-3" onSubmit={submit} data-testid="portal-login-form">
      <div className="flex min-w-48 flex-1 flex-col gap-1">
        <Label htmlFor={userId}>{t('records.portalLogin.username')}</Label>
        <Input
          id={userId}
          value={username}
          placeholder={t('records.portalLogin.username')}
          disabled={disabled || saving}
          onChange={(event) => setUsername(event.target.value)}
          {...noAssist}
        />
      </div>
      <div className="flex min-w-48 flex-1 flex-col gap-1">
        <Label htmlFor={passwordId}>{t('records.portalLogin.password')}</Label>
        <Input
          id={passwordId}
          type="password"
          value={password}
          placeholder={t('records.portalLogin.password')}
          disabled={disabled || saving}
          onChange={(event) => setPassword(event.target.value)}
          {...noAssist}
        />
      </div>
      <Button type="submit" size="sm" disabled={disabled || saving || !username || !password} loading={saving}>
        {t('portalLogin.save')}
      </Button>
      {replacing && (
        <Button type="button" size="sm" variant="ghost" onClick={() => setReplacing(false)}>
          {t('common.cancel')}
        </Button>
      )}
    </form>
  );
}
