// The person page's header actions: a new case, the case in view, and deleting the person, with
// the list of cases that still hold them when the service refuses.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Link, useNavigate } from 'react-router';
import { toast } from 'sonner';
import { forgetPersonBundle, useDeletePerson } from '../../core/data/records';
import { showFailureToast } from '../../core/reporting/failure-notice';
import { TovaneError } from '../../core/services/service-requester';
import { Button, buttonClassNames } from '../../design/button';
import { ConfirmDialog } from '../../design/confirm-dialog';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../../design/dialog';

export interface ReferencingCase {
  id: string;
  name?: string | null;
}

/** The cases a `person_referenced` refusal names; null for any other failure. */
export function referencingCases(error: unknown): ReferencingCase[] | null {
  if (!(error instanceof TovaneError) || error.code !== 'person_referenced') return null;
  const cases = (error.details as { cases?: ReferencingCase[] } | null)?.cases;
  return Array.isArray(cases) ? cases : [];
}

export interface PersonHeaderActionsProps {
  personId: string;
  name: string;
  /** The case "Open case →" goes to: the one in view, else the first open one. */
  openCaseId: string | null;
}

export function PersonHeaderActions({ personId, name, openCaseId }: PersonHeaderActionsProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const remove = useDeletePerson();
  const [confirming, setConfirming] = useState(false);
  const [refusedBy, setRefusedBy] = useState<ReferencingCase[] | null>(null);
  const deleted = useRef(false);

  // The deleted person's cached bundle goes once the page has gone, not while it still reads it.
  useEffect(
    () => () => {
      if (deleted.current) forgetPersonBundle(queryClient, personId);
    },
    [queryClient, personId],
  );

  const confirm = async () => {
    try {
      await remove.mutateAsync(personId);
    } catch (error) {
      const cases = referencingCases(error);
      if (cases) {
        setConfirming(false);
        setRefusedBy(cases);
        return;
      }
      showFailureToast(t, error, 'delete');
      throw error;
    }
    deleted.current = true;
    toast.success(t('persons.deletePerson.deleted'));
    navigate('/persons');
  };

  return (
    <>
      <Link to={`/applications/new?person=${encodeURIComponent(personId)}`} className={buttonClassNames('secondary')}>
        {t('peopleView.newCase')}
      </Link>
      {openCaseId && (
        <Link to={`/applications/${encodeURIComponent(openCaseId)}`} className={buttonClassNames('secondary')}>
          {t('peopleView.continueInCase')}
        </Link>
      )}
      <Button type="button" variant="destructive" onClick={() => setConfirming(true)}>
        {t('persons.deletePerson.action')}
      </Button>
      <ConfirmDialog
        open={confirming}
        onOpenChange={setConfirming}
        title={t('persons.deletePerson.title', { name })}
        description={t('persons.deletePerson.body')}
        confirmText={t('common.delete')}
        variant="destructive"
        onConfirm={confirm}
      />
      <Dialog open={refusedBy !== null} onOpenChange={(open) => !open && setRefusedBy(null)}>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>{t('persons.deletePerson.referencedTitle')}</DialogTitle>
            <DialogDescription>{t('persons.deletePerson.referencedBody')}</DialogDescription>
          </DialogHeader>
          <ul className="list-disc pl-5 text-sm">
            {(refusedBy ?? []).map((c) => (
              <li key={c.id}>
                <Link to={`/applications/${encodeURIComponent(c.id)}`} className="text-accent-ink hover:underline">
                  {c.name || t('persons.deletePerson.unnamedApplication')}
                </Link>
              </li>
            ))}
          </ul>
          <DialogFooter>
            <Button type="button" variant="secondary" onClick={() => setRefusedBy(null)}>
              {t('common.close')}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </>
  );
}
