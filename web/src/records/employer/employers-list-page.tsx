// The list of employers: search by company name, same-named employers told apart, and creating one.
import { useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { Link, useNavigate } from 'react-router';
import { useEmployerList } from '../../core/data/records';
import { formatDateTimeParts } from '../../design/date-time.utils';
import { FOCUS_FIRST_FIELD } from '../../design/focus-first-field';
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from '../../design/table';
import { NewEmployerDialog } from '../choosers/new-employer-dialog';
import { employerEntryOf, employerSameNameDetails, type EmployerSummary } from '../choosers/same-name';
import { employerListName as summaryName } from '../record-helpers';
import { RecordListPage, useListSearch } from '../record-list/record-list-page';

export type { EmployerSummary };

/** Legal name, else operating name, else "—". */
export const employerListName = (e: EmployerSummary): string => summaryName(e);

/** The operating name column: "—" when empty or the same as the legal name. */
export function operatingNameCell(e: EmployerSummary): string {
  const operating = e.operating_name?.trim() ?? '';
  return !operating || operating.toLocaleLowerCase() === (e.legal_name?.trim() ?? '').toLocaleLowerCase() ? '—' : operating;
}

export function EmployersListPage() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const search = useListSearch();
  const list = useEmployerList(search.sent);
  const employers = useMemo(
    () => list.data?.pages.flatMap((page) => (page as { employers?: EmployerSummary[] }).employers ?? []) ?? [],
    [list.data],
  );
  const details = useMemo(
    () => employerSameNameDetails(employers.map(employerEntryOf), t, i18n.language, { withOperatingName: false }),
    [employers, t, i18n.language],
  );
  const open = (id: string) => navigate(`/employers/${encodeURIComponent(id)}`);

  return (
    <RecordListPage
      texts={{
        title: t('nav.employers'),
        description: t('employers.directorySubtitle'),
        import: t('peopleView.importIntoProfile'),
        new: t('employers.new'),
        search: t('employers.searchPlaceholder'),
        loadMore: t('employers.loadMore'),
      }}
      importKind="employer"
      search={search}
      list={list}
      count={employers.length}
      empty={{ title: search.sent ? t('employers.noMatch') : t('employers.empty') }}
      newDialog={(close) => (
        <NewEmployerDialog
          open
          onOpenChange={(value) => !value && close()}
          onCreated={(id) => navigate(`/employers/${encodeURIComponent(id)}`, { state: FOCUS_FIRST_FIELD })}
        />
      )}
    >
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
    </RecordListPage>
  );
}
