// Chooses a person or an employer for a role: the service's own search, with a role's candidates
// listed first.
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useEmployerList, usePersonList } from '../../core/data/records';
import { personDisplayName } from '../../design/display-names';
import { SearchableSelect } from '../../design/searchable-select';
import { useDebouncedValue } from '../../design/use-debounced-value';

export interface Candidate {
  person_id?: string;
  employer_id?: string;
  display_name?: string | null;
  birth_date?: string | null;
  relation_label?: { en?: string | null; zh?: string | null } | null;
  fit?: string | null;
  reason?: { en?: string | null; zh?: string | null } | null;
  is_current?: boolean;
}

interface RecordChooserProps {
  kind: 'person' | 'employer';
  onChoose: (id: string, label: string) => void;
  candidates?: readonly Candidate[];
  exclude?: readonly string[];
  disabled?: boolean;
  ariaLabel: string;
  defaultOpen?: boolean;
}

type PersonRow = { person_id: string; name_text?: string; given_name?: string; family_name?: string; date_of_birth?: string | null };
type EmployerRow = { employer_id: string; legal_name?: string | null; operating_name?: string | null };

export function RecordChooser({ kind, onChoose, candidates = [], exclude = [], disabled, ariaLabel, defaultOpen }: RecordChooserProps) {
  const { t } = useTranslation();
  const [query, setQuery] = useState('');
  const q = useDebouncedValue(query.trim(), 250);
  const persons = usePersonList(q, { excludeRepresentatives: true, enabled: kind === 'person' });
  const employers = useEmployerList(q, { enabled: kind === 'employer' });

  const options = useMemo(() => {
    const skip = new Set(exclude);
    const labels = new Map<string, string>();
    const list: { value: string; label: string; group?: string }[] = [];
    const add = (id: string, name: string, born: string | null | undefined, group?: string) => {
      if (skip.has(id) || labels.has(id)) return;
      labels.set(id, name);
      list.push({ value: id, label: born ? `${name} · ${t('persons.bornOn', { date: born })}` : name, group });
    };
    for (const c of candidates) {
      const id = c.person_id ?? c.employer_id;
      if (!id || c.fit === 'deceased' || c.fit === 'on_case') continue;
      add(id, c.display_name || t('common.unnamed'), c.birth_date, t('applications.candidates.family'));
    }
    if (kind === 'person') {
      for (const page of persons.data?.pages ?? []) {
        for (const p of (page as { persons?: PersonRow[] })?.persons ?? []) {
          add(
            p.person_id,
            personDisplayName(p),
            p.date_of_birth,
            candidates.length ? t('applications.participantGate.otherPeople') : undefined,
          );
        }
      }
    } else {
      for (const page of employers.data?.pages ?? []) {
        for (const e of (page as { employers?: EmployerRow[] })?.employers ?? [])
          add(e.employer_id, e.legal_name || e.operating_name || '—', null);
      }
    }
    return { list, labels };
  }, [candidates, exclude, kind, persons.data, employers.data, t]);

  return (
    <SearchableSelect
      ariaLabel={ariaLabel}
      options={options.list}
      value=""
      disabled={disabled}
      defaultOpen={defaultOpen}
      placeholder={kind === 'person' ? t('applications.choosePerson') : t('applications.chooseEmployer')}
      onSearchChange={setQuery}
      onValueChange={(id) => id && onChoose(id, options.labels.get(id) ?? id)}
    />
  );
}
