// Deleting a whole record (a person, an employer): the button, the question, and, when the
// service refuses because the record is still in use, a dialog listing what still holds it.
import { useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Link, useNavigate } from 'react-router';
import { toast } from 'sonner';
import { showFailureToast } from '../../core/reporting/failure-notice';
import { Button } from '../../design/button';
import { ConfirmDialog } from '../../design/confirm-dialog';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../../design/dialog';

/** One case or record a refusal names, as a link. */
export interface RefusalLink {
  key: string;
  to: string;
  label: string;
}

export interface DeleteRecordTexts {
  action: string;
  title: string;
  body: string;
  deleted: string;
  referencedTitle: string;
  referencedBody: string;
}

export interface DeleteRecordButtonProps {
  id: string;
  remove: (id: string) => Promise<unknown>;
  /** Drops the deleted record's cached data once the page has gone, not while it still reads it
   * (a stable function: the data layer's own). */
  forget: (queryClient: QueryClient, id: string) => void;
  /** What a refusal because the record is in use names; null for any other failure. */
  refusalLinks: (error: unknown) => RefusalLink[] | null;
  texts: DeleteRecordTexts;
  /** Where to go once the record is deleted. */
  after: string;
}

export function DeleteRecordButton({ id, remove, forget, refusalLinks, texts, after }: DeleteRecordButtonProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const [confirming, setConfirming] = useState(false);
  const [refusedBy, setRefusedBy] = useState<RefusalLink[] | null>(null);
  const deleted = useRef(false);

  useEffect(
    () => () => {
      if (deleted.current) forget(queryClient, id);
    },
    [queryClient, id, forget],
  );

  const confirm = async () => {
    try {
      await remove(id);
    } catch (error) {
      const links = refusalLinks(error);
      if (links) {
        setConfirming(false);
        setRefusedBy(links);
        return;
      }
      showFailureToast(t, error, 'delete');
      throw error;
    }
    deleted.current = true;
    toast.success(texts.deleted);
    navigate(after);
  };

  return (
    <>
      <Button type="button" variant="destructive" onClick={() => setConfirming(true)}>
        {texts.action}
      </Button>
      <ConfirmDialog
        open={confirming}
        onOpenChange={setConfirming}
        title={texts.title}
        description={texts.body}
        confirmText={t('common.delete')}
        variant="destructive"
        onConfirm={confirm}
      />
      <Dialog open={refusedBy !== null} onOpenChange={(open) => !open && setRefusedBy(null)}>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>{texts.referencedTitle}</DialogTitle>
            <DialogDescription>{texts.referencedBody}</DialogDescription>
          </DialogHeader>
          <ul className="list-disc pl-5 text-sm">
            {(refusedBy ?? []).map((link) => (
              <li key={link.key}>
                <Link to={link.to} className="text-accent-ink hover:underline">
                  {link.label}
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

/** A link to each case a refusal names, by its name or `unnamed`. */
export const caseLinks = (cases: readonly { id: string; name?: string | null }[], unnamed: string): RefusalLink[] =>
  cases.map((c) => ({ key: `case-${c.id}`, to: `/applications/${encodeURIComponent(c.id)}`, label: c.name || unnamed }));
