// Creates a person (or a representative, who is a person) with optional first facts. A retry after
// a failure never creates the person again and never resends the sections already saved.
import { useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { useFactTypes, usePersonActions, usePersonList } from '../../core/data/records';
import { randomUuid } from '../../core/services/service-requester';
import { describeError, failureFromError, type FailureRecord } from '../../core/failures/failure';
import { FailureAlert } from '../../core/reporting/failure-notice';
import { Alert, AlertBody } from '../../design/alert';
import { Button } from '../../design/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../../design/dialog';
import { useDiscardGuard } from '../../design/discard-guard';
import { personDisplayName } from '../../design/display-names';
import { Input } from '../../design/input';
import { Label } from '../../design/label';
import { useDebouncedValue } from '../../design/use-debounced-value';
import type { FactTypeDescriptor } from '../form-engine/types';
import { buildFactValues } from '../form-engine/values';
import {
  creationBlock,
  emptySectionState,
  personBasicSections,
  representativeBasicSections,
  resolveSections,
  sectionTitle,
  sectionTouched,
  statusPreset,
  type SectionState,
} from './basic-sections';
import { SectionFields } from './section-fields';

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
  const { t, i18n } = useTranslation();
  const factTypes = useFactTypes();
  const actions = usePersonActions();
  const [family, setFamily] = useState('');
  const [given, setGiven] = useState('');
  const [states, setStates] = useState<Record<string, SectionState>>({});
  const [saved, setSaved] = useState<ReadonlySet<string>>(new Set());
  const [showErrors, setShowErrors] = useState(false);
  const [problem, setProblem] = useState<{ message: string; failure: FailureRecord | null } | null>(null);
  const [busy, setBusy] = useState(false);
  // What a retry must not do again: the person created, and the key of its creation per name.
  const created = useRef<string | null>(null);
  const creation = useRef<{ body: string; key: string } | null>(null);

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
  const close = () => onOpenChange(false);
  const guard = useDiscardGuard(dirty && !busy, close);

  // The status section follows the home address and citizenship until it is edited itself.
  const stateOf = (key: string): SectionState => {
    const own = states[key];
    if (key !== 'status' || (own && own.touchedKeys.size > 0)) return own ?? emptySectionState();
    const preset = statusPreset(states.residence?.values.country ?? '', states.citizenship?.values.country ?? '');
    return { ...(own ?? emptySectionState()), values: { ...own?.values, ...preset } };
  };

  const q = useDebouncedValue(fullName, 300);
  const searching = kind === 'person' && q.length >= 2 && created.current === null;
  const similar = usePersonList(q, { enabled: searching });
  const matches = searching ? ((similar.data?.pages[0] as { persons?: Found[] } | undefined)?.persons ?? []).slice(0, 3) : [];

  const create = async () => {
    if (busy) return;
    setShowErrors(true);
    if (!fullName) {
      setProblem({ message: t('form.required'), failure: null });
      return;
    }
    const resolvedStates = Object.fromEntries(sections.map((s) => [s.key, stateOf(s.key)]));
    const block = creationBlock(sections, resolvedStates, saved, t, i18n.language, 'persons');
    if (block) {
      setProblem({ message: block, failure: null });
      return;
    }
    setBusy(true);
    setProblem(null);
    let step = t('persons.basic.name');
    try {
      if (!created.current) {
        const body = { family_name: family.trim() || null, given_name: given.trim() || null };
        const text = JSON.stringify(body);
        if (creation.current?.body !== text) creation.current = { body: text, key: randomUuid() };
        const reply = await actions.createPerson(body, creation.current.key);
        created.current = reply.person_id;
      }
      const personId = created.current;
      for (const section of sections) {
        const state = resolvedStates[section.key]!;
        if (saved.has(section.key) || !sectionTouched(section, state)) continue;
        step = sectionTitle(t, section);
        await actions.addFact(
          personId,
          section.factType,
          buildFactValues({ ...section.descriptor, create: section.fields }, state.values, section.fixed),
        );
        setSaved((current) => new Set([...current, section.key]));
      }
      actions.refresh(personId);
      toast.success(t('persons.created'));
      onOpenChange(false);
      onCreated(personId);
    } catch (error) {
      if (created.current) actions.refresh(created.current);
      setProblem({
        message: t('persons.basic.refused', { section: step, message: describeError(t, error) }),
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
            <DialogTitle>{kind === 'representative' ? t('representatives.new') : t('persons.new')}</DialogTitle>
            <DialogDescription>{t('persons.basic.hint')}</DialogDescription>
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
                <Label htmlFor="new-person-family">{t('persons.familyName')}</Label>
                <Input
                  id="new-person-family"
                  value={family}
                  disabled={nameLocked || busy}
                  onChange={(e) => setFamily(e.target.value)}
                  autoComplete="off"
                />
              </div>
              <div className="flex flex-col gap-1">
                <Label htmlFor="new-person-given">{t('persons.givenName')}</Label>
                <Input
                  id="new-person-given"
                  value={given}
                  disabled={nameLocked || busy}
                  onChange={(e) => setGiven(e.target.value)}
                  autoComplete="off"
                />
              </div>
            </div>
            {matches.length > 0 && (
              <Alert variant="default" role="status" data-testid="similar-people">
                <AlertBody className="flex flex-col gap-2">
                  <span>{t('persons.duplicateWarning')}</span>
                  {matches.map((m) => (
                    <div key={m.person_id} className="flex items-center gap-2">
                      <span className="flex-1">
                        {[personDisplayName(m), m.date_of_birth ? t('persons.bornOn', { date: m.date_of_birth }) : '']
                          .filter(Boolean)
                          .join(' · ')}
                      </span>
                      {onSelectExisting && (
                        <Button type="button" size="sm" variant="secondary" onClick={() => onSelectExisting(m.person_id)}>
                          {t('persons.useExisting')}
                        </Button>
                      )}
                    </div>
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
                {t('persons.create')}
              </Button>
            </DialogFooter>
          </form>
        </DialogContent>
      </Dialog>
      {guard.question}
    </>
  );
}
