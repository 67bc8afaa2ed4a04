// The start page: every case of the representative, searchable, filterable by status and sortable.
import { ArrowDown, ArrowUp, FolderOpen, Plus, Search, Trash2 } from 'lucide-react';
import { useMemo, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Link, useNavigate } from 'react-router';
import { useCaseList, useCaseTemplates } from '../case-data';
import { FailureNotice } from '../../core/reporting/failure-notice';
import { Badge, type BadgeVariant } from '../../design/badge';
import { Button } from '../../design/button';
import { DateTimeText } from '../../design/date-time';
import { EmptyState } from '../../design/empty-state';
import { Input } from '../../design/input';
import { PageHeader } from '../../design/page-header';
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from '../../design/table';
import { DeleteApplicationDialog } from '../export/delete-application-dialog';
import { ExportDialog } from '../export/export-dialog';
import { ChoiceList } from '../ui/choice-list';
import { caseRows, initialSort, nextSort, visibleRows, type SortKey, type SortState, type StatusFilter } from './case-list-model';

export const statusBadgeVariant: Record<string, BadgeVariant> = { open: 'active', submitted: 'info', closed: 'secondary' };

const BLANK_SCOPE = { kind: 'template' as const, initialTemplateId: null };

export function ApplicationsListPage() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const applications = useCaseList();
  const templates = useCaseTemplates();
  const [query, setQuery] = useState('');
  const [status, setStatus] = useState<StatusFilter>('all');
  const [sort, setSort] = useState<SortState>(initialSort);
  const [blankOpen, setBlankOpen] = useState(false);
  const [deleting, setDeleting] = useState<{ id: string; name: string } | null>(null);

  const language = i18n.language;
  const rows = useMemo(() => caseRows(applications.data ?? [], templates.data, language), [applications.data, templates.data, language]);
  const shown = useMemo(() => visibleRows(rows, query, status, sort), [rows, query, status, sort]);

  const header = (key: SortKey, label: string) => {
    const active = sort.key === key;
    return (
      <TableHead aria-sort={active ? (sort.dir === 'asc' ? 'ascending' : 'descending') : 'none'}>
        <button type="button" className="inline-flex items-center gap-1 uppercase" onClick={() => setSort((s) => nextSort(s, key))}>
          {label}
          {active &&
            (sort.dir === 'asc' ? <ArrowUp className="size-3" aria-hidden="true" /> : <ArrowDown className="size-3" aria-hidden="true" />)}
        </button>
      </TableHead>
    );
  };

  const openRow = (event: MouseEvent, id: string) => {
    if ((event.target as HTMLElement).closest('a, button, input, select, textarea')) return;
    navigate(`/applications/${encodeURIComponent(id)}`);
  };

  return (
    <div className="mx-auto w-full max-w-6xl">
      <PageHeader
        title={t('nav.applications')}
        actions={
          <>
            <Button variant="secondary" onClick={() => setBlankOpen(true)}>
              {t('export.templateTitle')}
            </Button>
            <Button onClick={() => navigate('/applications/new')}>
              <Plus className="size-4" aria-hidden="true" />
              {t('applications.new')}
            </Button>
          </>
        }
      />

      <div className="mb-3 flex flex-wrap items-center gap-3">
        <div className="relative min-w-60 grow basis-80">
          <Search className="pointer-events-none absolute left-2.5 top-2 size-4 text-foreground-muted" aria-hidden="true" />
          <Input
            type="search"
            className="pl-8"
            aria-label={t('caseOutline.searchPlaceholder')}
            placeholder={t('caseOutline.searchPlaceholder')}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
        </div>
        <ChoiceList<StatusFilter>
          label={t('applications.status')}
          hideLabel
          look="row"
          value={status}
          onChange={setStatus}
          choices={[
            { value: 'all', label: t('applications.statusAll') },
            { value: 'open', label: t('applications.statuses.open') },
            { value: 'submitted', label: t('applications.statuses.submitted') },
            { value: 'closed', label: t('applications.statuses.closed') },
          ]}
        />
        {applications.data && (
          <span className="text-sm text-foreground-secondary" aria-live="polite">
            {t('caseOutline.showingCount', { shown: shown.length, total: rows.length })}
          </span>
        )}
      </div>

      {applications.isError && !applications.data ? (
        <FailureNotice error={applications.error} operation="load" />
      ) : applications.isPending ? (
        <p className="text-sm text-foreground-secondary">{t('messages.loading.page')}</p>
      ) : rows.length === 0 ? (
        <EmptyState
          icon={FolderOpen}
          title={t('applications.empty')}
          action={{ label: t('applications.new'), onClick: () => navigate('/applications/new') }}
        />
      ) : shown.length === 0 ? (
        <EmptyState icon={Search} title={t('applications.noMatch')} />
      ) : (
        <Table>
          <TableHeader>
            <TableRow>
              {header('name', t('applications.name'))}
              {header('template', t('applications.template'))}
              {header('status', t('applications.status'))}
              {header('updated', t('applications.updated'))}
              <TableHead>
                <span className="sr-only">{t('applications.delete.action')}</span>
              </TableHead>
            </TableRow>
          </TableHeader>
          <TableBody>
            {shown.map((row) => (
              <TableRow key={row.id} className="cursor-pointer" onClick={(e) => openRow(e, row.id)} data-testid="case-row">
                <TableCell className="min-w-0">
                  <Link to={`/applications/${encodeURIComponent(row.id)}`} className="font-medium text-foreground-primary hover:underline">
                    {row.title}
                  </Link>
                  {row.name && <div className="text-xs text-foreground-secondary md:hidden">{row.typeName}</div>}
                  {!!row.people?.length && <div className="text-xs text-foreground-secondary">{row.people.join(' · ')}</div>}
                </TableCell>
                <TableCell className="hidden md:table-cell">{row.typeName}</TableCell>
                <TableCell>
                  <Badge variant={statusBadgeVariant[row.status] ?? 'secondary'}>{t(`applications.statuses.${row.status}`)}</Badge>
                </TableCell>
                <TableCell className="whitespace-nowrap">
                  {row.updated_at && <DateTimeText value={row.updated_at} style="date" />}
                </TableCell>
                <TableCell className="w-10 text-right">
                  <Button
                    variant="ghost"
                    size="sm"
                    aria-label={`${t('applications.delete.action')}: ${row.title}`}
                    title={t('applications.delete.action')}
                    onClick={() => setDeleting({ id: row.id, name: row.title })}
                  >
                    <Trash2 className="size-4" aria-hidden="true" />
                  </Button>
                </TableCell>
              </TableRow>
            ))}
          </TableBody>
        </Table>
      )}

      <ExportDialog open={blankOpen} onOpenChange={setBlankOpen} scope={BLANK_SCOPE} />
      <DeleteApplicationDialog application={deleting} onClose={() => setDeleting(null)} />
    </div>
  );
}
