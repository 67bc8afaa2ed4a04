// The list of employers: search by company name, same-named employers told apart, and creating one.
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Link, useNavigate } from 'react-router';
import { useEmployerList } from '../../core/data/records';
import { FailureNotice } from '../../core/reporting/failure-notice';
import { Button } from '../../design/button';
import { formatDateTimeParts } from '../../design/date-time.utils';
import { EmptyState } from '../../design/empty-state';
import { Input } from '../../design/input';
import { PageHeader } from '../../design/page-header';
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from '../../design/table';
import { useDebouncedValue } from '../../design/use-debounced-value';
import { AiImportDialog } from '../ai-import/ai-import-dialog';
import { NewEmployerDialog } from '../choosers/new-employer-dialog';
import { employerSameNameDetails } from '../choosers/same-name';

export interface EmployerSummary {
  employer_id: string;
  legal_name?: string | null;
  operating_name?: string | null;
  cra_business_number?: string | null;
  bc_incorporation_number?: string | null;
  created_at?: string | null;
}

/** Legal name, else operating name, else "—". */
export function employerListName(e: EmployerSummary): string {
  return e.legal_name?.trim() || e.operating_name?.trim() || '—';
}

/** The operating name column: "—" when empty or the same as the legal name. */
export function operatingNameCell(e: EmployerSummary): string {
  const operating = e.operating_name?.trim() ?? '';
  return !operating || operating.toLocaleLowerCase() === (e.legal_name?.trim() ?? '').toLocaleLowerCase() ? '—' : operating;
}

export function EmployersListPage() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const [query, setQuery] = useState('');
  const [creating, setCreating] = useState(false);
  const [importing, setImporting] = useState(false);
  const sent = useDebouncedValue(query.trim(), 300);
  const list = useEmployerList(sent);
  const employers = useMemo(
    () => list.data?.pages.flatMap((page) => (page as { employers?: EmployerSummary[] }).employers ?? []) ?? [],
    [list.data],
  );
  const details = useMemo(
    () =>
      employerSameNameDetails(
        employers.map((e) => ({
          id: e.employer_id,
          name: employerListName(e),
          operatingName: e.operating_name,
          bn: e.cra_business_number,
          incorp: e.bc_incorporation_number,
          added: e.created_at,
        })),
        t,
        i18n.language,
        { withOperatingName: false },
      ),
    [employers, t, i18n.language],
  );
  const open = (id: string) => navigate(`/employers/${encodeURIComponent(id)}`);

  return (
    <div className="flex flex-col gap-4">
      <PageHeader
        title={t('nav.employers')}
        description={t('employers.directorySubtitle')}
        actions={
          <>
            <Button type="button" variant="outline" onClick={() => setImporting(true)}>
              {t('peopleView.importIntoProfile')}
            </Button>
            <Button type="button" onClick={() => setCreating(true)}>
              {t('employers.new')}
            </Button>
          </>
        }
      />
      <Input
        type="search"
        aria-label={t('employers.searchPlaceholder')}
        placeholder={t('employers.searchPlaceholder')}
        value={query}
        onChange={(event) => setQuery(event.target.value)}
        className="max-w-sm"
      />
      {list.error && <FailureNotice error={list.error} operation="load" />}
      {!list.isPending && employers.length === 0 && !list.error && (
        <EmptyState title={sent ? t('employers.noMatch') : t('employers.empty')} />
      )}
      {employers.length > 0 && (
        <Table>
          <TableHeader>
            <TableRow>
              <TableHead>{t('employers.columns.name')}</TableHead>
              <TableHead>{t('employers.columns.operatingName')}</TableHead>
              <TableHead>{t('employers.columns.created')}</TableHead>
            </TableRow>
          </TableHeader>
          <TableBody>
            {employers.map((e) => {
              const d = details.get(e.employer_id)!;
              return (
                <TableRow key={e.employer_id} className="cursor-pointer" onClick={() => open(e.employer_id)}>
                  <TableCell>
                    <Link
                      to={`/employers/${encodeURIComponent(e.employer_id)}`}
                      onClick={(event) => event.stopPropagation()}
                      className="font-medium text-accent-ink hover:underline"
                    >
                      {d.name}
                    </Link>
                    {d.extras.length > 0 && <span className="ml-2 text-xs text-foreground-muted">{d.extras.join(' · ')}</span>}
                  </TableCell>
                  <TableCell>{operatingNameCell(e)}</TableCell>
                  <TableCell>{e.created_at ? formatDateTimeParts(e.created_at, i18n.language, 'date').local : '—'}</TableCell>
                </TableRow>
              );
            })}
          </TableBody>
        </Table>
      )}
      {list.hasNextPage && (
        <Button
          type="button"
          variant="secondary"
          className="self-start"
          loading={list.isFetchingNextPage}
          onClick={() => void list.fetchNextPage()}
        >
          {t('employers.loadMore')}
        </Button>
      )}
      <AiImportDialog open={importing} onOpenChange={setImporting} target={{ kind: 'employer' }} />
      {creating && <NewEmployerDialog open onOpenChange={(value) => !value && setCreating(false)} onCreated={(id) => open(id)} />}
    </div>
  );
}
