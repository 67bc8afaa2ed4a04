// Settings › Import from Nestuno: the batch loop with its progress, and what each run brought over.
import { useTranslation } from 'react-i18next';
import { describeError, failureFromError } from '../../core/failures/failure';
import { FailureDetails } from '../../core/reporting/failure-details';
import { PageLoading } from '../../core/reporting/crash';
import { ReportErrorButton } from '../../core/reporting/report-dialog';
import { Alert, AlertBody } from '../../design/alert';
import { Button } from '../../design/button';
import { Progress } from '../../design/progress';
import { localeFor } from '../../design/date-time.utils';
import { PageHeader } from '../../design/page-header';
import { ImportResults } from './import-results';
import {
  importProgress,
  stepTotal,
  useNestunoImportReport,
  useNestunoImportRun,
  useNestunoImportStatus,
  type NestunoCounts,
} from './nestuno-import';
import { useRef } from 'react';

const COUNT_KINDS: (keyof NestunoCounts)[] = ['representatives', 'employers', 'persons', 'applications'];

/** What went wrong, its technical details (status, code, message) folded away, and Report. */
function Failure({ error }: { error: unknown }) {
  const { t } = useTranslation();
  const record = failureFromError(error, 'import');
  const details = [record.status, record.code, record.message].filter((part) => part !== null && part !== '').join(' · ');
  return (
    <div className="grid gap-2">
      <div className="flex flex-wrap items-center gap-2">
        <span>{describeError(t, error)}</span>
        <ReportErrorButton error={error} operation="import" />
      </div>
      {details && <FailureDetails text={details} />}
    </div>
  );
}

export function NestunoImportPage() {
  const { t, i18n } = useTranslation();
  const status = useNestunoImportStatus();
  const report = useNestunoImportReport();
  const { run, start, resume, answered } = useNestunoImportRun();
  const startedCounts = useRef<NestunoCounts | null>(null);
  const locale = localeFor(i18n.language);
  const when = (iso: string | null | undefined) => (iso ? new Date(iso).toLocaleString(locale) : '');
  const counts = status.data?.counts ?? null;

  const header = <PageHeader title={t('nestunoImport.title')} description={t('nestunoImport.description')} />;
  if (status.isPending && run.state === 'idle') return <PageLoading />;
  if (status.error && !status.data && run.state === 'idle')
    return (
      <div className="grid gap-4">
        {header}
        <Alert variant="destructive">
          <AlertBody className="grid gap-2">
            <Failure error={status.error} />
            <span>
              <Button variant="secondary" onClick={() => void status.refetch()}>
                {t('nestunoImport.tryAgain')}
              </Button>
            </span>
          </AlertBody>
        </Alert>
      </div>
    );
  if (!counts || (!status.data?.available && run.state === 'idle'))
    return (
      <div className="grid gap-4">
        {header}
        <p className="text-sm">{t('nestunoImport.noAccount')}</p>
      </div>
    );

  const begin = () => {
    startedCounts.current = counts;
    start();
  };
  const progressCounts = startedCounts.current ?? counts;
  const progress = importProgress(run, progressCounts);
  const total = run.step ? stepTotal(run.step, progressCounts) : 0;
  const everImported = !!status.data?.last_imported_at || !!report.data?.started_at;
  const nothing = COUNT_KINDS.every((k) => !counts[k]) && !everImported;
  const unfinished = !!report.data?.started_at && !report.data?.finished_at;
  const reportEntries = report.data?.entries ?? [];
  const results =
    run.state === 'done'
      ? [
          ...run.entries,
          ...(report.data && !report.isFetching ? reportEntries.filter((e) => !run.entries.some((r) => r.key === e.key)) : []),
        ]
      : run.state === 'stopped'
        ? run.entries
        : run.state === 'idle'
          ? reportEntries
          : [];

  return (
    <div className="grid gap-4">
      {header}
      <section className="grid gap-3 rounded-lg border border-border bg-background-elevated p-4 text-sm">
        <p className="text-foreground-secondary">{t('nestunoImport.notBrought')}</p>
        <h2 className="font-semibold">{t('nestunoImport.inNestuno')}</h2>
        <dl className="grid grid-cols-2 gap-2 sm:grid-cols-4">
          {COUNT_KINDS.map((k) => (
            <div key={k}>
              <dt className="text-xs text-foreground-secondary">{t(`nestunoImport.count.${k}`)}</dt>
              <dd className="text-lg font-semibold">{(counts[k] ?? 0).toLocaleString(locale)}</dd>
            </div>
          ))}
        </dl>
      </section>

      {run.state === 'running' && (
        <section className="grid gap-2 text-sm" aria-live="polite">
          <p className="font-medium">{run.step && t(`nestunoImport.step.${run.step}`)}</p>
          {total > 0 && <p>{t('nestunoImport.progress', { done: Math.min(run.processed, total), total })}</p>}
          <Progress aria-label={t('nestunoImport.progressLabel')} value={progress.value} max={progress.max} />
          <p className="text-xs text-foreground-secondary">{t('nestunoImport.leaving')}</p>
        </section>
      )}

      {run.state === 'stopped' && (
        <Alert variant="destructive">
          <AlertBody className="grid gap-2">
            <strong>{t('nestunoImport.stopped')}</strong>
            <Failure error={run.error} />
            <span>{t('nestunoImport.stoppedHint')}</span>
            <span className="flex gap-2">
              <Button onClick={resume}>{t('nestunoImport.continue')}</Button>
              <Button variant="secondary" onClick={begin}>
                {t('nestunoImport.startAgain')}
              </Button>
            </span>
          </AlertBody>
        </Alert>
      )}

      {run.state === 'done' && <p className="text-sm font-medium">{t('nestunoImport.done')}</p>}

      {(run.state === 'idle' || run.state === 'done') &&
        (nothing ? (
          <p className="text-sm">{t('nestunoImport.nothing')}</p>
        ) : (
          <div className="flex flex-wrap items-center gap-3">
            <Button onClick={begin}>
              {everImported || run.state === 'done' ? t('nestunoImport.importChanges') : t('nestunoImport.import')}
            </Button>
            {unfinished && report.data?.started_at
              ? status.data?.last_imported_at && (
                  <span className="text-sm text-foreground-secondary">
                    {t('nestunoImport.lastFinished', { when: when(status.data.last_imported_at) })}
                  </span>
                )
              : status.data?.last_imported_at && (
                  <span className="text-sm text-foreground-secondary">
                    {t('nestunoImport.lastImported', { when: when(status.data.last_imported_at) })}
                  </span>
                )}
          </div>
        ))}

      {results.length > 0 && (
        <section className="grid gap-2">
          <h2 className="text-base font-semibold">
            {run.state === 'done'
              ? t('nestunoImport.result')
              : run.state === 'stopped'
                ? t('nestunoImport.resultSoFar')
                : unfinished
                  ? t('nestunoImport.lastResultUnfinished', { when: when(report.data?.started_at) })
                  : t('nestunoImport.lastResult', { when: when(report.data?.finished_at ?? report.data?.started_at) })}
          </h2>
          <ImportResults entries={results} onAnswered={answered} />
        </section>
      )}
    </div>
  );
}
