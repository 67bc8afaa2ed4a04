// What the new-person and new-employer dialogs share: creating the record with its first sections
// (a retry never creates the record again and never resends a section already saved) and the
// dialog around it (the names, the similar records already on file, the sections, the failure).
import { useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { describeError, failureFromError, type FailureRecord } from '../../core/failures/failure';
import { FailureAlert } from '../../core/reporting/failure-notice';
import { randomUuid } from '../../core/services/service-requester';
import { Alert, AlertBody } from '../../design/alert';
import { Button } from '../../design/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../../design/dialog';
import { useDiscardGuard } from '../../design/discard-guard';
import { Input } from '../../design/input';
import { Label } from '../../design/label';
import { creationBlock, sectionTitle, sectionTouched, type ResolvedSection, type SectionState } from './basic-sections';
import { SectionFields } from './section-fields';

export interface RecordCreationSteps<Created> {
  sections: readonly ResolvedSection[];
  stateOf: (key: string) => SectionState;
  /** The records area whose texts name what is still missing. */
  area: 'persons' | 'employers';
  nameMissing: boolean;
  /** What creates the record; a changed body gets a new idempotency key. */
  body: Record<string, unknown>;
  createRecord: (body: Record<string, unknown>, key: string) => Promise<Created>;
  recordId: (created: Created) => string;
  saveSection: (created: Created, section: ResolvedSection, state: SectionState) => Promise<unknown>;
  refresh: (recordId: string) => void;
  texts: { nameStep: string; created: string; refused: (section: string, message: string) => string };
  /** Called once everything is saved, after the success toast. */
  finish: (recordId: string) => void;
}

export interface RecordCreation {
  create: () => Promise<void>;
  busy: boolean;
  saved: ReadonlySet<string>;
  showErrors: boolean;
  problem: { message: string; failure: FailureRecord | null } | null;
  /** The record exists: its names can no longer change. */
  locked: boolean;
}

export function useRecordCreation<Created>(steps: RecordCreationSteps<Created>): RecordCreation {
  const { t, i18n } = useTranslation();
  const [saved, setSaved] = useState<ReadonlySet<string>>(new Set());
  const [showErrors, setShowErrors] = useState(false);
  const [problem, setProblem] = useState<RecordCreation['problem']>(null);
  const [busy, setBusy] = useState(false);
  // What a retry must not do again: the record created, and the key of its creation per body.
  const created = useRef<Created | null>(null);
  const creation = useRef<{ body: string; key: string } | null>(null);

  const create = async () => {
    if (busy) return;
    setShowErrors(true);
    if (steps.nameMissing) {
      setProblem({ message: t('form.required'), failure: null });
      return;
    }
    const { sections } = steps;
    const states = Object.fromEntries(sections.map((s) => [s.key, steps.stateOf(s.key)]));
    const block = creationBlock(sections, states, saved, t, i18n.language, steps.area);
    if (block) {
      setProblem({ message: block, failure: null });
      return;
    }
    setBusy(true);
    setProblem(null);
    let step = steps.texts.nameStep;
    try {
      if (created.current === null) {
        const text = JSON.stringify(steps.body);
        if (creation.current?.body !== text) creation.current = { body: text, key: randomUuid() };
        created.current = await steps.createRecord(steps.body, creation.current.key);
      }
      const record = created.current;
      for (const section of sections) {
        const state = states[section.key]!;
        if (saved.has(section.key) || !sectionTouched(section, state)) continue;
        step = sectionTitle(t, section);
        await steps.saveSection(record, section, state);
        setSaved((current) => new Set([...current, section.key]));
      }
      const id = steps.recordId(record);
      steps.refresh(id);
      toast.success(steps.texts.created);
      steps.finish(id);
    } catch (error) {
      if (created.current !== null) steps.refresh(steps.recordId(created.current));
      setProblem({
        message: steps.texts.refused(step, describeError(t, error)),
        failure: failureFromError(error, 'create'),
      });
    } finally {
      setBusy(false);
    }
  };

  return { create, busy, saved, showErrors, problem, locked: created.current !== null };
}

export interface NameField {
  id: string;
  label: string;
  required?: boolean;
  value: string;
  onChange: (value: string) => void;
}

export interface SimilarRecords {
  testId: string;
  warning: string;
  items: ReactNode[];
  /** More room between the items (they carry buttons). */
  roomy?: boolean;
}

export interface RecordCreationDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** Something typed that closing would lose. */
  dirty: boolean;
  title: string;
  hint: string;
  names: readonly NameField[];
  similar: SimilarRecords;
  sections: readonly ResolvedSection[];
  stateOf: (key: string) => SectionState;
  onSectionState: (key: string, state: SectionState) => void;
  creation: RecordCreation;
  createText: string;
}

export function RecordCreationDialog({
  open,
  onOpenChange,
  dirty,
  title,
  hint,
  names,
  similar,
  sections,
  stateOf,
  onSectionState,
  creation,
  createText,
}: RecordCreationDialogProps) {
  const { t } = useTranslation();
  const { busy, saved, showErrors, problem } = creation;
  const guard = useDiscardGuard(dirty && !busy, () => onOpenChange(false));
  return (
    <>
      <Dialog open={open} onOpenChange={guard.onOpenChange}>
        <DialogContent className="max-h-[90vh] overflow-y-auto sm:max-w-2xl">
          <DialogHeader>
            <DialogTitle>{title}</DialogTitle>
            <DialogDescription>{hint}</DialogDescription>
          </DialogHeader>
          <form
            className="flex flex-col gap-3"
            onSubmit={(event) => {
              event.preventDefault();
              void creation.create();
            }}
          >
            <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
              {names.map((field) => (
                <div key={field.id} className="flex flex-col gap-1">
                  <Label htmlFor={field.id}>
                    {field.label}
                    {field.required && <span aria-hidden="true"> *</span>}
                  </Label>
                  <Input
                    id={field.id}
                    value={field.value}
                    disabled={creation.locked || busy}
                    onChange={(e) => field.onChange(e.target.value)}
                    autoComplete="off"
                  />
                </div>
              ))}
            </div>
            {similar.items.length > 0 && (
              <Alert variant="default" role="status" data-testid={similar.testId}>
                <AlertBody className={similar.roomy ? 'flex flex-col gap-2' : 'flex flex-col gap-1'}>
                  <span>{similar.warning}</span>
                  {similar.items}
                </AlertBody>
              </Alert>
            )}
            {sections.map((section) => (
              <SectionFields
                key={section.key}
                section={section}
                state={stateOf(section.key)}
                onState={(next) => onSectionState(section.key, next)}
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
                {createText}
              </Button>
            </DialogFooter>
          </form>
        </DialogContent>
      </Dialog>
      {guard.question}
    </>
  );
}
