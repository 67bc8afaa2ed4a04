// Creates an employer with its profile, addresses and primary contact. A retry never creates the
// employer again and never resends a section already saved.
import { useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { useEmployerActions, useEmployerList, useFactTypes } from '../../core/data/records';
import { randomUuid, TovaneError } from '../../core/services/service-requester';
import { describeError, failureFromError, type FailureRecord } from '../../core/failures/failure';
import { FailureAlert } from '../../core/reporting/failure-notice';
import { Alert, AlertBody } from '../../design/alert';
import { Button } from '../../design/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../../design/dialog';
import { useDiscardGuard } from '../../design/discard-guard';
import { Input } from '../../design/input';
import { Label } from '../../design/label';
import { useDebouncedValue } from '../../design/use-debounced-value';
import { employerListName } from '../record-helpers';
import type { FactRowData, FactTypeDescriptor } from '../form-engine/types';
import { buildFactValues, correctedFactValues } from '../form-engine/values';
import {
  creationBlock,
  emptySectionState,
  employerBasicSections,
  resolveSections,
  sectionTitle,
  sectionTouched,
  type ResolvedSection,
  type SectionState,
} from './basic-sections';
import { SectionFields } from './section-fields';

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
  const { t, i18n } = useTranslation();
  const factTypes = useFactTypes();
  const actions = useEmployerActions();
  const [legal, setLegal] = useState('');
  const [operating, setOperating] = useState('');
  const [states, setStates] = useState<Record<string, SectionState>>({});
  const [saved, setSaved] = useState<ReadonlySet<string>>(new Set());
  const [showErrors, setShowErrors] = useState(false);
  const [problem, setProblem] = useState<{ message: string; failure: FailureRecord | null } | null>(null);
  const [busy, setBusy] = useState(false);
  const created = useRef<Created | null>(null);
  const creation = useRef<{ body: string; key: string } | null>(null);

  const all = useMemo(
    () => resolveSections(employerBasicSections, (factTypes.data as FactTypeDescriptor[] | undefined) ?? []),
    [factTypes.data],
  );
  const stateOf = (key: string) => states[key] ?? emptySectionState();
  // The mailing address is left out while the business address is also the mailing one.
  const sections = all.filter((s) => s.key !== 'mailing' || stateOf('business').values.also_mailing !== 'true');
  const dirty =
    legal.trim() !== '' || operating.trim() !== '' || Object.values(states).some((s) => Object.values(s.values).some((v) => v !== ''));
  const close = () => onOpenChange(false);
  const guard = useDiscardGuard(dirty && !busy, close);

  const q = useDebouncedValue(legal.trim(), 300);
  const searching = q.length >= 2 && created.current === null;
  const similar = useEmployerList(q, { enabled: searching });
  const matches = searching
    ? (
        (similar.data?.pages[0] as { employers?: { employer_id: string; legal_name?: string; operating_name?: string }[] } | undefined)
          ?.employers ?? []
      ).slice(0, 3)
    : [];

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

  const create = async () => {
    if (busy) return;
    setShowErrors(true);
    if (!legal.trim()) {
      setProblem({ message: t('form.required'), failure: null });
      return;
    }
    const block = creationBlock(
      sections,
      Object.fromEntries(sections.map((s) => [s.key, stateOf(s.key)])),
      saved,
      t,
      i18n.language,
      'employers',
    );
    if (block) {
      setProblem({ message: block, failure: null });
      return;
    }
    setBusy(true);
    setProblem(null);
    let step = t('employers.basic.name');
    try {
      if (!created.current) {
        const body = { legal_name: legal.trim(), operating_name: operating.trim() || null };
        const text = JSON.stringify(body);
        if (creation.current?.body !== text) creation.current = { body: text, key: randomUuid() };
        const reply = (await actions.createEmployer(body, creation.current.key)) as {
          employer_id: string;
          profile_id?: string;
          profile_revision?: number;
        };
        created.current = {
          employerId: reply.employer_id,
          profileId: reply.profile_id ?? null,
          profileRevision: reply.profile_revision ?? null,
        };
      }
      const employer = created.current;
      for (const section of sections) {
        const state = stateOf(section.key);
        if (saved.has(section.key) || !sectionTouched(section, state)) continue;
        step = sectionTitle(t, section);
        if (section.key === 'profile') await saveProfile(employer, section, state);
        else
          await actions.addFact(
            employer.employerId,
            section.factType,
            buildFactValues({ ...section.descriptor, create: section.fields }, state.values, section.fixed),
          );
        setSaved((current) => new Set([...current, section.key]));
      }
      actions.refresh(employer.employerId);
      toast.success(t('employers.created'));
      onOpenChange(false);
      onCreated(employer.employerId);
    } catch (error) {
      if (created.current) actions.refresh(created.current.employerId);
      setProblem({
        message: t('employers.basic.refused', { section: step, message: describeError(t, error) }),
        failure: failureFromError(error, 'create'),
      });
    } finally {
      setBusy(false);
    }
  };

  const nameLocked = created.current !== null;
  return (
    <>
      <Dialog open={open} onOpenChange={guard.onOpenChange}>
        <DialogContent className="max-h-[90vh] overflow-y-auto sm:max-w-2xl">
          <DialogHeader>
            <DialogTitle>{t('employers.new')}</DialogTitle>
            <DialogDescription>{t('employers.basic.hint')}</DialogDescription>
          </DialogHeader>
          <form
            className="flex flex-col gap-3"
            onSubmit={(event) => {
              event.preventDefault();
              void create();
            }}
          >
            <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
              <div className="flex flex-col gap-1">
                <Label htmlFor="new-employer-legal">
                  {t('employers.legalName')}
                  <span aria-hidden="true"> *</span>
                </Label>
                <Input
                  id="new-employer-legal"
                  value={legal}
                  disabled={nameLocked || busy}
                  onChange={(e) => setLegal(e.target.value)}
                  autoComplete="off"
                />
              </div>
              <div className="flex flex-col gap-1">
                <Label htmlFor="new-employer-operating">{t('employers.operatingName')}</Label>
                <Input
                  id="new-employer-operating"
                  value={operating}
                  disabled={nameLocked || busy}
                  onChange={(e) => setOperating(e.target.value)}
                  autoComplete="off"
                />
              </div>
            </div>
            {matches.length > 0 && (
              <Alert variant="default" role="status" data-testid="similar-employers">
                <AlertBody className="flex flex-col gap-1">
                  <span>{t('employers.duplicateWarning')}</span>
                  {matches.map((m) => (
                    <span key={m.employer_id}>{employerListName(m)}</span>
                  ))}
                </AlertBody>
              </Alert>
            )}
            {sections.map((section) => (
              <SectionFields
                key={section.key}
                section={section}
                state={stateOf(section.key)}
                onState={(next) => setStates((current) => ({ ...current, [section.key]: next }))}
                saved={saved.has(section.key)}
                showErrors={showErrors}
                disabled={busy}
              />
            ))}
            {problem && (
              <FailureAlert about={problem.message} failure={problem.failure}>
                {problem.message}
              </FailureAlert>
            )}
            <DialogFooter>
              <Button type="button" variant="secondary" onClick={() => guard.onOpenChange(false)}>
                {t('common.cancel')}
              </Button>
              <Button type="submit" loading={busy}>
                {t('employers.create')}
              </Button>
            </DialogFooter>
          </form>
        </DialogContent>
      </Dialog>
      {guard.question}
    </>
  );
}
