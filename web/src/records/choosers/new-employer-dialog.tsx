// Creates an employer with its profile, addresses and primary contact. A retry never creates the
// employer again and never resends a section already saved.
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useEmployerList, useFactTypes } from '../../core/data/records';
import { useEmployerActions } from '../api/record-writes';
import { TovaneError } from '../../core/services/service-requester';
import { useDebouncedValue } from '../../design/use-debounced-value';
import { employerListName } from '../record-helpers';
import type { FactRowData, FactTypeDescriptor } from '../form-engine/types';
import { buildFactValues, correctedFactValues } from '../form-engine/values';
import { emptySectionState, employerBasicSections, resolveSections, type ResolvedSection, type SectionState } from './basic-sections';
import { RecordCreationDialog, useRecordCreation } from './record-creation';

export interface NewEmployerDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onCreated: (employerId: string) => void;
}

interface Created {
  employerId: string;
  profileId: string | null;
  profileRevision: number | string | null;
}

export function NewEmployerDialog({ open, onOpenChange, onCreated }: NewEmployerDialogProps) {
  const { t } = useTranslation();
  const factTypes = useFactTypes();
  const actions = useEmployerActions();
  const [legal, setLegal] = useState('');
  const [operating, setOperating] = useState('');
  const [states, setStates] = useState<Record<string, SectionState>>({});

  const all = useMemo(
    () => resolveSections(employerBasicSections, (factTypes.data as FactTypeDescriptor[] | undefined) ?? []),
    [factTypes.data],
  );
  const stateOf = (key: string) => states[key] ?? emptySectionState();
  // The mailing address is left out while the business address is also the mailing one.
  const sections = all.filter((s) => s.key !== 'mailing' || stateOf('business').values.also_mailing !== 'true');
  const dirty =
    legal.trim() !== '' || operating.trim() !== '' || Object.values(states).some((s) => Object.values(s.values).some((v) => v !== ''));

  const saveProfile = async (employer: Created, section: ResolvedSection, state: SectionState) => {
    const correctRow = async (row: FactRowData) =>
      actions.correctFact(
        employer.employerId,
        'employer_profile',
        row.fact_id,
        correctedFactValues(row, state.values, section.fields),
        row.revision,
      );
    if (employer.profileId && employer.profileRevision !== null) {
      const bundle = await actions.getEmployer(employer.employerId);
      const row = (bundle.fact_rows as FactRowData[] | undefined)?.find((r) => r.fact_id === employer.profileId);
      if (row) return correctRow(row);
    }
    try {
      return await actions.addFact(
        employer.employerId,
        'employer_profile',
        buildFactValues({ ...section.descriptor, create: section.fields }, state.values, section.fixed),
      );
    } catch (error) {
      if (!(error instanceof TovaneError && error.code === 'fact_exists')) throw error;
      const bundle = await actions.getEmployer(employer.employerId);
      const row = (bundle.fact_rows as FactRowData[] | undefined)?.find((r) => r.fact_type === 'employer_profile');
      if (!row) throw error;
      return correctRow(row);
    }
  };

  const creation = useRecordCreation<Created>({
    sections,
    stateOf,
    area: 'employers',
    nameMissing: !legal.trim(),
    body: { legal_name: legal.trim(), operating_name: operating.trim() || null },
    createRecord: async (body, key) => {
      const reply = (await actions.createEmployer(body, key)) as { employer_id: string; profile_id?: string; profile_revision?: number };
      return { employerId: reply.employer_id, profileId: reply.profile_id ?? null, profileRevision: reply.profile_revision ?? null };
    },
    recordId: (employer) => employer.employerId,
    saveSection: (employer, section, state) =>
      section.key === 'profile'
        ? saveProfile(employer, section, state)
        : actions.addFact(
            employer.employerId,
            section.factType,
            buildFactValues({ ...section.descriptor, create: section.fields }, state.values, section.fixed),
          ),
    refresh: actions.refresh,
    texts: {
      nameStep: t('employers.basic.name'),
      created: t('employers.created'),
      refused: (section, message) => t('employers.basic.refused', { section, message }),
    },
    finish: (employerId) => {
      onOpenChange(false);
      onCreated(employerId);
    },
  });

  const q = useDebouncedValue(legal.trim(), 300);
  const searching = q.length >= 2 && !creation.locked;
  const similar = useEmployerList(q, { enabled: searching });
  const matches = searching
    ? (
        (similar.data?.pages[0] as { employers?: { employer_id: string; legal_name?: string; operating_name?: string }[] } | undefined)
          ?.employers ?? []
      ).slice(0, 3)
    : [];

  return (
    <RecordCreationDialog
      open={open}
      onOpenChange={onOpenChange}
      dirty={dirty}
      title={t('employers.new')}
      hint={t('employers.basic.hint')}
      names={[
        { id: 'new-employer-legal', label: t('employers.legalName'), required: true, value: legal, onChange: setLegal },
        { id: 'new-employer-operating', label: t('employers.operatingName'), value: operating, onChange: setOperating },
      ]}
      similar={{
        testId: 'similar-employers',
        warning: t('employers.duplicateWarning'),
        items: matches.map((m) => <span key={m.employer_id}>{employerListName(m)}</span>),
      }}
      sections={sections}
      stateOf={stateOf}
      onSectionState={(key, next) => setStates((current) => ({ ...current, [key]: next }))}
      creation={creation}
      createText={t('employers.create')}
    />
  );
}
