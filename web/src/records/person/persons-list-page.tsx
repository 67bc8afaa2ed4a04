// The list of people: search by name, same-named people told apart, and creating a new person.
import { memo, useDeferredValue, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Link, useNavigate } from 'react-router';
import { usePersonList } from '../../core/data/records';
import { FailureNotice } from '../../core/reporting/failure-notice';
import { Badge } from '../../design/badge';
import { Button } from '../../design/button';
import { formatDateTimeParts } from '../../design/date-time.utils';
import { personDisplayName } from '../../design/display-names';
import { EmptyState } from '../../design/empty-state';
import { Input } from '../../design/input';
import { PageHeader } from '../../design/page-header';
import { Switch } from '../../design/switch';
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from '../../design/table';
import { useDebouncedValue } from '../../design/use-debounced-value';
import { AiImportDialog } from '../ai-import/ai-import-dialog';
import { NewPersonDialog } from '../choosers/new-person-dialog';
import { personSameNameDetails } from '../choosers/same-name';
import { ageOn } from '../form-engine/conditions';
import { todayLocal } from '../form-engine/dates';

interface PersonSummary {
  person_id: string;
  name_text?: string | null;
  given_name?: string | null;
  family_name?: string | null;
  date_of_birth?: string | null;
  created_at?: string | null;
}

/** Whole years from a birth date to today; null without a date or before it. */
export function ageFromBirthDate(born: string | null | undefined, today = todayLocal()): number | null {
  if (!born) return null;
  const age = ageOn(born, today);
  return age === null || age < 0 ? null : age;
}

/** The local narrowing of rows while a search is on its way: every word in the name or birth date. */
export function matchesSearch(person: PersonSummary, query: string): boolean {
  const haystack = `${personDisplayName(person)} ${person.date_of_birth ?? ''}`.toLocaleLowerCase();
  return query
    .toLocaleLowerCase()
    .split(/\s+/)
    .filter(Boolean)
    .every((word) => haystack.includes(word));
}

/** The nearest ancestor that scrolls, or null for the window. */
export function scrollParent(element: HTMLElement | null): HTMLElement | null {
  for (let node = element?.parentElement ?? null; node; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node);
    if (overflowY === 'auto' || overflowY === 'scroll' || overflowY === 'overlay') return node;
  }
  return null;
}

export function PersonsListPage() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const [query, setQuery] = useState('');
  const [relatives, setRelatives] = useState(false);
  const [creating, setCreating] = useState(false);
  const [importing, setImporting] = useState(false);
  const sent = useDebouncedValue(query.trim(), 300);
  const list = usePersonList(sent, { excludeRepresentatives: true, excludeRelatives: !relatives });
  // The rows follow the typing a moment later, so that a keystroke never waits for the table.
  const narrowing = useDeferredValue(query.trim());

  const people = useMemo(() => {
    const all = list.data?.pages.flatMap((page) => (page as { persons?: PersonSummary[] }).persons ?? []) ?? [];
    return narrowing !== sent ? all.filter((p) => matchesSearch(p, narrowing)) : all;
  }, [list.data, narrowing, sent]);
  const details = useMemo(
    () =>
      personSameNameDetails(
        people.map((p) => ({ id: p.person_id, name: personDisplayName(p), born: p.date_of_birth, added: p.created_at })),
        t,
        i18n.language,
      ),
    [people, t, i18n.language],
  );

  // The next page is asked for while the end of the list is still some rows below the window.
  const sentinel = useRef<HTMLDivElement>(null);
  const { hasNextPage, isFetchingNextPage, fetchNextPage } = list;
  useEffect(() => {
    const element = sentinel.current;
    if (!element || !hasNextPage || typeof IntersectionObserver === 'undefined') return;
    // Measured against the page's own scroll area: the window would clip the sentinel to what is
    // shown, and the margin below it would never count.
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting) && !isFetchingNextPage) void fetchNextPage();
      },
      { root: scrollParent(element), rootMargin: '0px 0px 800px 0px' },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [hasNextPage, isFetchingNextPage, fetchNextPage, people.length]);

  const searching = query.trim() !== '';
  return (
    <div className="flex flex-col gap-4">
      <PageHeader
        title={t('nav.persons')}
        description={t('peopleView.directorySubtitle')}
        actions={
          <>
            <Button type="button" variant="outline" onClick={() => setImporting(true)}>
              {t('aiImport.action')}
            </Button>
            <Button type="button" onClick={() => setCreating(true)}>
              {t('persons.new')}
            </Button>
          </>
        }
      />
      <div className="flex flex-wrap items-center gap-3">
        <Input
          type="search"
          aria-label={t('persons.searchPlaceholder')}
          placeholder={t('persons.searchPlaceholder')}
          value={query}
          onChange={(event) => setQuery(event.target.value)}
          className="max-w-sm"
        />
        <label className="flex items-center gap-2 text-sm text-foreground-secondary">
          <Switch checked={relatives} onCheckedChange={setRelatives} aria-label={t('persons.showRelatives')} />
          {t('persons.showRelatives')}
        </label>
      </div>
      {list.error && <FailureNotice error={list.error} operation="load" />}
      {!list.isPending && people.length === 0 && !list.error && (
        <EmptyState
          title={searching ? t('persons.noMatch') : t('persons.empty')}
          description={searching && !relatives ? t('persons.noMatchRelatives') : undefined}
        />
      )}
      {people.length > 0 && <PeopleTable people={people} details={details} />}
      <div ref={sentinel} aria-hidden="true" />
      {list.hasNextPage && (
        <Button
          type="button"
          variant="secondary"
          className="self-start"
          loading={list.isFetchingNextPage}
          onClick={() => void list.fetchNextPage()}
        >
          {t('persons.loadMore')}
        </Button>
      )}
      <AiImportDialog open={importing} onOpenChange={setImporting} target={{ kind: 'person' }} />
      {creating && (
        <NewPersonDialog
          open
          onOpenChange={(open) => !open && setCreating(false)}
          onCreated={(id) => navigate(`/persons/${encodeURIComponent(id)}`)}
          onSelectExisting={(id) => navigate(`/persons/${encodeURIComponent(id)}`)}
        />
      )}
    </div>
  );
}

interface PeopleTableProps {
  people: readonly PersonSummary[];
  details: ReturnType<typeof personSameNameDetails>;
}

/** The rows, drawn again only when the people shown change (not on every keystroke). */
const PeopleTable = memo(function PeopleTable({ people, details }: PeopleTableProps) {
  const { t } = useTranslation();
  return (
    <Table>
      <TableHeader>
        <TableRow>
          <TableHead>{t('persons.columns.name')}</TableHead>
          <TableHead>{t('peopleView.age')}</TableHead>
          <TableHead>{t('persons.columns.created')}</TableHead>
        </TableRow>
      </TableHeader>
      <TableBody>
        {people.map((person) => {
          const d = details.get(person.person_id)!;
          return (
            <PersonRow
              key={person.person_id}
              id={person.person_id}
              name={d.name}
              extras={d.extras.join(' · ')}
              born={person.date_of_birth ?? null}
              created={person.created_at ?? null}
            />
          );
        })}
      </TableBody>
    </Table>
  );
});

interface PersonRowProps {
  id: string;
  name: string;
  extras: string;
  born: string | null;
  created: string | null;
}

/** One person; a row whose texts stay the same is not drawn again while the list narrows. */
const PersonRow = memo(function PersonRow({ id, name, extras, born, created }: PersonRowProps) {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const age = ageFromBirthDate(born);
  const to = `/persons/${encodeURIComponent(id)}`;
  return (
    <TableRow className="cursor-pointer" onClick={() => navigate(to)}>
      <TableCell>
        <Link to={to} onClick={(event) => event.stopPropagation()} className="font-medium text-accent-ink hover:underline">
          {name}
        </Link>
        {extras && <span className="ml-2 text-xs text-foreground-muted">{extras}</span>}
      </TableCell>
      <TableCell>
        {age === null ? (
          '—'
        ) : (
          <span className="flex items-center gap-2">
            {born}
            <Badge>{t('peopleView.yrs', { age })}</Badge>
            {age < 18 && <span className="text-xs text-foreground-muted">· {t('peopleView.under18')}</span>}
          </span>
        )}
      </TableCell>
      <TableCell>{created ? formatDateTimeParts(created, i18n.language, 'date').local : '—'}</TableCell>
    </TableRow>
  );
});
