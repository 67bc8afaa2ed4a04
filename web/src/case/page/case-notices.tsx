// The notices above the case page's steps: a case or requirements read that could not refresh, the
// lock of a case that is not open, edits that failed to save, the answers a choice cleared, and the
// page's own note (such as unsaved answers blocking a step change).
import { useTranslation } from 'react-i18next';
import { listText } from '../../core/data/localized';
import { describeError, isSessionError } from '../../core/failures/failure';
import { flushDirtySaves, usePendingSaves } from '../../core/pending-saves/pending-saves';
import { FailureNotice } from '../../core/reporting/failure-notice';
import { RefreshFailedNotice } from '../../core/reporting/refresh-failed-notice';
import { ReportErrorButton } from '../../core/reporting/report-dialog';
import { Alert, AlertBody } from '../../design/alert';
import { Button } from '../../design/button';
import type { useCaseRequirements } from '../case-data';

export interface CaseNoticesProps {
  detailRead: Parameters<typeof RefreshFailedNotice>[0]['read'];
  requirementsRead: ReturnType<typeof useCaseRequirements>;
  locked: boolean;
  status: string;
  reopening: boolean;
  onReopen: () => void;
  /** The names of the answers a changed choice cleared. */
  cleared: readonly string[];
  onCloseCleared: () => void;
  notice: string | null;
}

export function CaseNotices(props: CaseNoticesProps) {
  const { t, i18n } = useTranslation();
  const { detailRead, requirementsRead, locked, status, reopening, onReopen, cleared, onCloseCleared, notice } = props;
  const saves = usePendingSaves();
  return (
    <div className="mb-4 grid gap-2">
      <RefreshFailedNotice read={detailRead} />
      {requirementsRead.isError && requirementsRead.data && (
        <Alert role="alert">
          <AlertBody className="flex flex-wrap items-center gap-3">
            <span>
              {isSessionError(requirementsRead.error)
                ? t('applications.requirementsSignedOut')
                : t('applications.requirementsStale', { message: describeError(t, requirementsRead.error) })}
            </span>
            <Button size="sm" variant="secondary" loading={requirementsRead.isFetching} onClick={() => void requirementsRead.refetch()}>
              {t('applications.requirementsRetry')}
            </Button>
            {!isSessionError(requirementsRead.error) && <ReportErrorButton error={requirementsRead.error} operation="refresh" />}
          </AlertBody>
        </Alert>
      )}
      {locked && (
        <Alert role="status" data-testid="lock-banner">
          <AlertBody className="flex flex-wrap items-center gap-3">
            <span>{t('applications.lock.banner', { status: t(`applications.statuses.${status}`) })}</span>
            <Button size="sm" variant="secondary" loading={reopening} onClick={onReopen}>
              {t('applications.lock.reopen')}
            </Button>
          </AlertBody>
        </Alert>
      )}
      {saves.hasError && (
        <Alert variant="destructive">
          <AlertBody className="flex flex-wrap items-center gap-3">
            <span>{t('applications.saveStatus.failed')}</span>
            <Button size="sm" variant="secondary" onClick={() => void flushDirtySaves()}>
              {t('applications.saveStatus.retryAll')}
            </Button>
          </AlertBody>
        </Alert>
      )}
      {cleared.length > 0 && (
        <Alert role="status">
          <AlertBody className="flex flex-wrap items-center gap-3">
            <span>{t('applications.clearedInputs', { names: listText(i18n.language, cleared) })}</span>
            <Button size="sm" variant="ghost" onClick={onCloseCleared}>
              {t('common.close')}
            </Button>
          </AlertBody>
        </Alert>
      )}
      {notice && (
        <Alert variant="destructive">
          <AlertBody>{notice}</AlertBody>
        </Alert>
      )}
      {requirementsRead.isError && !requirementsRead.data && <FailureNotice error={requirementsRead.error} operation="load" />}
    </div>
  );
}
