// The two ways a failure is shown with its Report button: a notice in the page and a toast.
import type { TFunction } from 'i18next';
import { useEffect, useRef, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { Alert, AlertBody } from '../../design/alert';
import { describeError, failureFromError, isSessionError, type FailureOperation, type FailureRecord } from '../failures/failure';
import { openReportDialog, ReportButton, ReportErrorButton } from './report-dialog';

export interface FailureNoticeProps {
  error: unknown;
  operation: FailureOperation;
  message?: string;
  'data-testid'?: string;
}

export function FailureNotice({ error, operation, message, 'data-testid': testId = 'failure-notice' }: FailureNoticeProps) {
  const { t } = useTranslation();
  return (
    <Alert variant="destructive" data-testid={testId}>
      <AlertBody className="flex flex-wrap items-center gap-3">
        <span>
          <strong>{t(`report.what.${operation}`)}</strong> {message ?? describeError(t, error)}
        </span>
        {!isSessionError(error) && <ReportErrorButton error={error} operation={operation} />}
      </AlertBody>
    </Alert>
  );
}

export function showFailureToast(
  t: TFunction,
  error: unknown,
  operation: FailureOperation,
  options: { id?: string | number; message?: string } = {},
): void {
  toast.error(t(`report.what.${operation}`), {
    id: options.id,
    description: options.message ?? describeError(t, error),
    duration: 12_000,
    action: isSessionError(error)
      ? undefined
      : { label: t('report.button'), onClick: () => openReportDialog(failureFromError(error, operation)) },
  });
}

export interface FailureAlertProps {
  /** Scrolls the alert into view whenever this changes. */
  about: unknown;
  failure?: FailureRecord | null;
  children: ReactNode;
}

/** A destructive alert that comes into view when it changes, with the Report button for its failure. */
export function FailureAlert({ about, failure, children }: FailureAlertProps) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    ref.current?.scrollIntoView?.({ block: 'nearest' });
  }, [about]);
  return (
    <Alert ref={ref} variant="destructive">
      <AlertBody className="flex flex-wrap items-center gap-3">
        <span>{children}</span>
        {failure && <ReportButton failure={failure} />}
      </AlertBody>
    </Alert>
  );
}
