// The one report dialog of the interface: shows exactly what will be sent, takes an optional
// note, and sends the bug report with an idempotency key that survives a retry.
import { useState, useSyncExternalStore } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../design/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../../design/dialog';
import { Label } from '../../design/label';
import { Textarea } from '../../design/textarea';
import { AccountdError } from '../account/accountd-client';
import {
  describeError,
  errorSummary,
  failureFromError,
  isSessionError,
  type FailureOperation,
  type FailureRecord,
} from '../failures/failure';
import { randomUuid } from '../services/service-requester';
import { buildBugReport, feedbackSender, reportWhat, type FeedbackSender } from './report';

const NOTE_LIMIT = 2000;

let current: FailureRecord | null = null;
const listeners = new Set<() => void>();
const setCurrent = (failure: FailureRecord | null) => {
  current = failure;
  for (const l of [...listeners]) l();
};

export const openReportDialog = (failure: FailureRecord) => setCurrent(failure);
export const closeReportDialog = () => setCurrent(null);

function useReportDialogFailure(): FailureRecord | null {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => current,
  );
}

type SendState = { kind: 'idle' } | { kind: 'sending' } | { kind: 'sent'; id: string } | { kind: 'failed'; reason: string };

export interface ReportDialogProps {
  failure: FailureRecord;
  onClose: () => void;
  send?: FeedbackSender['send'];
}

export function ReportDialog({ failure, onClose, send = (r) => feedbackSender.send(r) }: ReportDialogProps) {
  return <ReportDialogBody key={`${failure.at}|${failure.operation}`} failure={failure} onClose={onClose} send={send} />;
}

function ReportDialogBody({ failure, onClose, send }: Required<ReportDialogProps>) {
  const { t, i18n } = useTranslation();
  const [note, setNote] = useState('');
  const [state, setState] = useState<SendState>({ kind: 'idle' });
  const [key, setKey] = useState(() => randomUuid());
  const language = i18n.language || 'en';
  const report = buildBugReport(failure, { what: reportWhat(failure.operation), language, note, key });
  const sending = state.kind === 'sending';

  const onNoteChange = (value: string) => {
    setNote(value.slice(0, NOTE_LIMIT));
    if (state.kind === 'failed') setKey(randomUuid());
  };

  const submit = async () => {
    if (sending) return;
    setState({ kind: 'sending' });
    try {
      const reply = await send(report);
      setState({ kind: 'sent', id: reply.id });
    } catch (error) {
      const reason =
        (error instanceof AccountdError && error.message ? error.message : describeError(t, error)) + ` (${errorSummary(error)})`;
      setState({ kind: 'failed', reason });
    }
  };

  return (
    <Dialog open onOpenChange={(open) => !open && !sending && onClose()}>
      <DialogContent data-testid="report-dialog">
        <DialogHeader>
          <DialogTitle>{t('report.title')}</DialogTitle>
          <DialogDescription>{t('report.intro')}</DialogDescription>
        </DialogHeader>
        <div data-testid="report-preview" className="rounded-md border border-border bg-background-muted p-3 text-xs">
          <p className="font-semibold">{report.title}</p>
          <pre className="mt-2 whitespace-pre-wrap break-words font-mono">{report.description}</pre>
        </div>
        {state.kind === 'sent' ? (
          <>
            <p className="text-sm">
              {t('report.sent')} <code>{state.id}</code>
            </p>
            <DialogFooter>
              <Button onClick={onClose}>{t('report.close')}</Button>
            </DialogFooter>
          </>
        ) : (
          <>
            <div className="space-y-1.5">
              <Label htmlFor="report-note">{t('report.noteLabel')}</Label>
              <Textarea
                id="report-note"
                value={note}
                maxLength={NOTE_LIMIT}
                disabled={sending}
                placeholder={t('report.notePlaceholder')}
                onChange={(e) => onNoteChange(e.target.value)}
              />
            </div>
            {state.kind === 'failed' && (
              <p role="alert" data-testid="report-failed" className="text-sm text-error-text">
                {t('report.notSent', { reason: state.reason })}
              </p>
            )}
            <DialogFooter>
              <Button variant="outline" disabled={sending} onClick={onClose}>
                {t('common.cancel')}
              </Button>
              <Button loading={sending} onClick={() => void submit()}>
                {state.kind === 'failed' ? t('report.retry') : t('report.send')}
              </Button>
            </DialogFooter>
          </>
        )}
      </DialogContent>
    </Dialog>
  );
}

/** The app's one report dialog, showing whatever failure was opened last. */
export function ReportDialogHost({ send }: { send?: FeedbackSender['send'] }) {
  const failure = useReportDialogFailure();
  if (!failure) return null;
  return <ReportDialog failure={failure} onClose={closeReportDialog} send={send} />;
}

export function ReportButton({ failure }: { failure: FailureRecord }) {
  const { t } = useTranslation();
  return (
    <Button variant="outline" size="sm" data-testid="report-button" onClick={() => openReportDialog(failure)}>
      {t('report.button')}
    </Button>
  );
}

export function ReportErrorButton({ error, operation }: { error: unknown; operation: FailureOperation }) {
  if (isSessionError(error)) return null;
  return <ReportButton failure={failureFromError(error, operation)} />;
}
