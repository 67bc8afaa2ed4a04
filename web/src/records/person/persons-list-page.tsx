// The list of people: search by name, same-named people told apart, and creating a new person.
import { memo, useDeferredValue, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Link, useNavigate } from 'react-router';
import { usePersonList } from '../../core/data/records';
import { Badge } from '../../design/badge';
import { FOCUS_FIRST_FIELD } from '../../design/focus-first-field';
import { formatDateTimeParts } from '../../design/date-time.utils';
import { personDisplayName } from '../../design/display-names';
import { Switch } from '../../design/switch';
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from '../../design/table';
import { NewPersonDialog } from '../choosers/new-person-dialog';
import { personEntryOf, personSameNameDetails, type PersonSummary } from '../choosers/same-name';
import { ageOn } from '../form-engine/conditions';
import { todayLocal } from '../form-engine/dates';
import { RecordListPage, useListSearch } from '../record-list/record-list-page';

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

export function PersonsListPage() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const search = useListSearch();
  const { query, sent } = search;
  const [relatives, setRelatives] = useState(false);
  const list = usePersonList(sent, { excludeRepresentatives: true, excludeRelatives: !relatives });
  // The rows follow the typing a moment later, so that a keystroke never waits for the table.
  const narrowing = useDeferredValue(query.trim());

  const people = useMemo(() => {
    const all = list.data?.pages.flatMap((page) => (page as { persons?: PersonSummary[] }).persons ?? []) ?? [];
    return narrowing !== sent ? all.filter((p) => matchesSearch(p, narrowing)) : all;
  }, [list.data, narrowing, sent]);
  const details = useMemo(() => personSameNameDetails(people.map(personEntryOf), t, i18n.language), [people, t, i18n.language]);

  const searching = query.trim() !== '';
  const openPerson = (id: string) => navigate(`/persons/${encodeURIComponent(id)}`);
  const openCreated = (id: string) => navigate(`/persons/${encodeURIComponent(id)}`, { state: FOCUS_FIRST_FIELD });
  return (
    <RecordListPage
      texts={{
        title: t('nav.persons'),
        description: t('peopleView.directorySubtitle'),
        import: t('aiImport.action'),
        new: t('persons.new'),
        search: t('persons.searchPlaceholder'),
        loadMore: t('persons.loadMore'),
      }}
      importKind="person"
      search={search}
      searchExtra={
        <label className="flex items-center gap-2 text-sm text-foreground-secondary">
          <Switch checked={relatives} onCheckedChange={setRelatives} aria-label={t('persons.showRelatives')} />
          {t('persons.showRelatives')}
        </label>
      }
      list={list}
      count={people.length}
      empty={{
        title: searching ? t('persons.noMatch') : t('persons.empty'),
        description: searching && !relatives ? t('persons.noMatchRelatives') : undefined,
      }}
      fetchAhead
      newDialog={(close) => (
        <NewPersonDialog open onOpenChange={(open) => !open && close()} onCreated={openCreated} onSelectExisting={openPerson} />
      )}
    >
      <PeopleTable people={people} details={details} />
    </RecordListPage>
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
