// The side list of the person page: a filter, "+ New person" and the people found, with the
// person in view on top when the filter leaves them out; a select of the same on narrow windows.
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Link, useNavigate } from 'react-router';
import { usePersonList } from '../../core/data/records';
import { Button } from '../../design/button';
import { personDisplayName } from '../../design/display-names';
import { Input } from '../../design/input';
import { mergeClassNames } from '../../design/merge-class-names';
import { useDebouncedValue } from '../../design/use-debounced-value';
import { NewPersonDialog } from '../choosers/new-person-dialog';

interface RailPerson {
  person_id: string;
  name_text?: string | null;
  given_name?: string | null;
  family_name?: string | null;
}

export function PeopleRail({ personId, currentName }: { personId: string; currentName: string }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [filter, setFilter] = useState('');
  const [creating, setCreating] = useState(false);
  const sent = useDebouncedValue(filter.trim(), 300);
  // Relatives only while filtering: the plain list is the people with profiles of their own.
  const list = usePersonList(sent, { excludeRepresentatives: true, excludeRelatives: sent === '' });
  const people = useMemo(() => {
    const found = list.data?.pages.flatMap((page) => (page as { persons?: RailPerson[] }).persons ?? []) ?? [];
    return found.some((p) => p.person_id === personId) ? found : [{ person_id: personId, name_text: currentName } as RailPerson, ...found];
  }, [list.data, personId, currentName]);
  const open = (id: string) => navigate(`/persons/${encodeURIComponent(id)}`);

  return (
    <nav aria-label={t('nav.persons')} className="flex flex-col gap-2">
      <a href="#person-details" className="sr-only focus:not-sr-only">
        {t('peopleView.skipToDetails')}
      </a>
      <Input
        type="search"
        aria-label={t('peopleView.searchPlaceholder')}
        placeholder={t('peopleView.searchPlaceholder')}
        value={filter}
        onChange={(event) => setFilter(event.target.value)}
      />
      <Button type="button" size="sm" variant="secondary" onClick={() => setCreating(true)}>
        {t('peopleView.newPerson')}
      </Button>
      <select
        aria-label={t('nav.persons')}
        className="h-8 rounded-md border border-border-strong bg-background-elevated px-2 text-sm lg:hidden"
        value={personId}
        onChange={(event) => open(event.target.value)}
      >
        {people.map((p) => (
          <option key={p.person_id} value={p.person_id}>
            {personDisplayName(p)}
          </option>
        ))}
      </select>
      <ul className="hidden max-h-[70vh] flex-col gap-0.5 overflow-y-auto lg:flex">
        {people.map((p) => (
          <li key={p.person_id}>
            <Link
              to={`/persons/${encodeURIComponent(p.person_id)}`}
              aria-current={p.person_id === personId ? 'page' : undefined}
              className={mergeClassNames(
                'block truncate rounded-md px-2 py-1 text-sm hover:bg-background-hover',
                p.person_id === personId && 'bg-background-hover font-semibold',
              )}
            >
              {personDisplayName(p)}
            </Link>
          </li>
        ))}
      </ul>
      {creating && (
        <NewPersonDialog
          open
          onOpenChange={(value) => !value && setCreating(false)}
          onCreated={(id) => open(id)}
          onSelectExisting={(id) => open(id)}
        />
      )}
    </nav>
  );
}
