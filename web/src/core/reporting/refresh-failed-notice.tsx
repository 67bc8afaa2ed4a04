import { useTranslation } from 'react-i18next';
import { describeError } from '../failures/failure';
import { ReportErrorButton } from './report-dialog';
import { Alert } from '../../design/alert';
import { Button } from '../../design/button';

/** The part of a data query's state that the notice reads (a TanStack Query result fits). */
export interface RefreshRead {
  error: unknown;
  isError: boolean;
  data: unknown;
  isFetching: boolean;
  refetch: () => unknown;
}

/**
 * Tells that a refresh failed while the page keeps showing what was read before; shown only when
 * the query failed and still holds earlier data.
 */
export function RefreshFailedNotice({ read }: { read: RefreshRead }) {
  const { t } = useTranslation();
  if (!read.isError || read.data === undefined) return null;
  return (
    <Alert role="status" className="mb-4">
      <div className="flex flex-wrap items-center gap-3 text-sm">
        <span>{t('messages.refreshFailed', { message: describeError(t, read.error) })}</span>
        <Button size="sm" variant="secondary" loading={read.isFetching} onClick={() => void read.refetch()}>
          {t('messages.refreshAgain')}
        </Button>
        <ReportErrorButton error={read.error} operation="refresh" />
      </div>
    </Alert>
  );
}
