// Creates a person (or a representative, who is a person) with optional first facts. A retry after
// a failure never creates the person again and never resends the sections already saved.
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useFactTypes, usePersonList } from '../../core/data/records';
import { usePersonActions } from '../api/record-writes';
import { Button } from '../../design/button';
import { personDisplayName } from '../../design/display-names';
import { useDebouncedValue } from '../../design/use-debounced-value';
import type { FactTypeDescriptor } from '../form-engine/types';
import { buildFactValues } from '../form-engine/values';
import {
  emptySectionState,
  personBasicSections,
  representativeBasicSections,
  resolveSections,
  statusPreset,
  type SectionState,
} from './basic-sections';
import { RecordCreationDialog, useRecordCreation } from './record-creation';

export interface NewPersonDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onCreated: (personId: string) => void;
  onSelectExisting?: (personId: string) => void;
  kind?: 'person' | 'representative';
}

interface Found {
  person_id: string;
  name_text?: string | null;
  given_name?: string | null;
  family_name?: string | null;
  date_of_birth?: string | null;
}

export function NewPersonDialog({ open, onOpenChange, onCreated, onSelectExisting, kind = 'person' }: NewPersonDialogProps) {
  const { t } = useTranslation();
  const factTypes = useFactTypes();
  const actions = usePersonActions();
  const [family, setFamily] = useState('');
  const [given, setGiven] = useState('');
  const [states, setStates] = useState<Record<string, SectionState>>({});

  const sections = useMemo(
    () =>
      resolveSections(
        kind === 'representative' ? representativeBasicSections : personBasicSections,
        (factTypes.data as FactTypeDescriptor[] | undefined) ?? [],
      ),
    [kind, factTypes.data],
  );
  const fullName = [given.trim(), family.trim()].filter(Boolean).join(' ');
  const dirty = fullName !== '' || Object.values(states).some((s) => Object.values(s.values).some((v) => v !== ''));

  // The status section follows the home address and citizenship until it is edited itself.
  const stateOf = (key: string): SectionState => {
    const own = states[key];
    if (key !== 'status' || (own && own.touchedKeys.size > 0)) return own ?? emptySectionState();
    const preset = statusPreset(states.residence?.values.country ?? '', states.citizenship?.values.country ?? '');
    return { ...(own ?? emptySectionState()), values: { ...own?.values, ...preset } };
  };

  const creation = useRecordCreation<string>({
    sections,
    stateOf,
    area: 'persons',
    nameMissing: !fullName,
    body: { family_name: family.trim() || null, given_name: given.trim() || null },
    createRecord: async (body, key) => (await actions.createPerson(body, key)).person_id,
    recordId: (personId) => personId,
    saveSection: (personId, section, state) =>
      actions.addFact(
        personId,
        section.factType,
        buildFactValues({ ...section.descriptor, create: section.fields }, state.values, section.fixed),
      ),
    refresh: actions.refresh,
    texts: {
      nameStep: t('persons.basic.name'),
      created: t('persons.created'),
      refused: (section, message) => t('persons.basic.refused', { section, message }),
    },
    finish: (personId) => {
      onOpenChange(false);
      onCreated(personId);
    },
  });

  const q = useDebouncedValue(fullName, 300);
  const searching = kind === 'person' && q.length >= 2 && !creation.locked;
  const similar = usePersonList(q, { enabled: searching });
  const matches = searching ? ((similar.data?.pages[0] as { persons?: Found[] } | undefined)?.persons ?? []).slice(0, 3) : [];

  return (
    <RecordCreationDialog
      open={open}
      onOpenChange={onOpenChange}
      dirty={dirty}
      title={kind === 'representative' ? t('representatives.new') : t('persons.new')}
      hint={t('persons.basic.hint')}
      names={[
        { id: 'new-person-family', label: t('persons.familyName'), value: family, onChange: setFamily },
        { id: 'new-person-given', label: t('persons.givenName'), value: given, onChange: setGiven },
      ]}
      similar={{
        testId: 'similar-people',
        warning: t('persons.duplicateWarning'),
        roomy: true,
        items: matches.map((m) => (
          <div key={m.person_id} className="flex items-center gap-2">
            <span className="flex-1">
              {[personDisplayName(m), m.date_of_birth ? t('persons.bornOn', { date: m.date_of_birth }) : ''].filter(Boolean).join(' · ')}
            </span>
            {onSelectExisting && (
              <Button type="button" size="sm" variant="secondary" onClick={() => onSelectExisting(m.person_id)}>
                {t('persons.useExisting')}
              </Button>
            )}
          </div>
        )),
      }}
      sections={sections}
      stateOf={stateOf}
      onSectionState={(key, next) => setStates((current) => ({ ...current, [key]: next }))}
      creation={creation}
      createText={t('persons.create')}
    />
  );
}
