// The case import: reads an export workbook, a package of one or a filled PDF form on the service,
// shows what it would add or change, lets the representative settle the open points and saves the
// reviewed plan.
import { useTranslation } from 'react-i18next';
import { describeError, reportableFailure } from '../../core/failures/failure';
import { FailureAlert } from '../../core/reporting/failure-notice';
import { Button } from '../../design/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../../design/dialog';
import { AiImportDialog, ImportFileStep, ImportRoutesPanel } from '../../records';
import type { Participant, TemplateRole } from '../case-types';
import { caseImportAccept, isWorkbookOrPackage } from './import-files';
import { RefusedFiles, SubjectStep, WhoStep } from './import-steps';
import { PlanReview } from './plan-review';
import { useCaseImport } from './use-case-import';
import { useImportNames } from './use-import-names';
import { whoChoices, type ImportParty } from './who-choices';

export type { ImportParty } from './who-choices';

export interface CaseImportDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  applicationId: string;
  onApplied?: () => void;
  participants: Participant[];
  roles: TemplateRole[];
  party?: ImportParty | null;
  handedOver?: File | null;
}

export function CaseImportDialog({
  open,
  onOpenChange,
  applicationId,
  onApplied,
  participants,
  roles,
  party: givenParty = null,
  handedOver = null,
}: CaseImportDialogProps) {
  const { t } = useTranslation();
  const names = useImportNames(applicationId, roles);
  const {
    planRequest,
    applyRequest,
    step,
    file,
    hasInput,
    party,
    dropParty,
    plan,
    choices,
    setChoices,
    subject,
    who,
    failure,
    ai,
    closeAi,
    busy,
    laterStep,
    guarded,
    blocked,
    confirmed,
    preview,
    openAi,
    continueToAi,
    close,
    save,
    back,
  } = useCaseImport({ open, onOpenChange, applicationId, onApplied, party: givenParty, handedOver });
  const candidates = whoChoices(participants);

  return (
    <>
      <Dialog open={open} onOpenChange={close}>
        <DialogContent
          className="max-h-[90vh] overflow-y-auto sm:max-w-2xl"
          showCloseButton={!busy}
          onEscapeKeyDown={(e) => guarded && e.preventDefault()}
          onInteractOutside={(e) => guarded && e.preventDefault()}
          onPaste={step.paste}
        >
          <DialogHeader>
            <DialogTitle>{party ? t('import.partyTitle', { name: party.name }) : t('import.title')}</DialogTitle>
            <DialogDescription>{party ? t('import.descriptionParty') : t('import.description')}</DialogDescription>
            {party && !laterStep && !isWorkbookOrPackage(file) && (
              <p className="flex flex-wrap items-center gap-2 text-sm" data-testid="import-party">
                <span>{t('import.into', { name: party.name })}</span>
                <Button size="sm" variant="link" disabled={busy} onClick={dropParty}>
                  {t('import.someoneElse')}
                </Button>
              </p>
            )}
          </DialogHeader>

          {failure && (
            <FailureAlert about={failure.error} failure={reportableFailure(failure.error, failure.operation)}>
              <strong>{t(`report.what.${failure.operation}`)}</strong> {describeError(t, failure.error)}
            </FailureAlert>
          )}

          {subject ? (
            <SubjectStep
              subject={subject}
              party={party}
              busy={busy}
              roleName={names.roleName}
              onChoose={(subjectRef) => file && void preview(file, subjectRef)}
            />
          ) : who ? (
            <WhoStep notice={who.notice} candidates={candidates} roleName={names.roleName} onChoose={(target) => openAi(target)} />
          ) : plan ? (
            <PlanReview plan={plan} choices={choices} setChoices={setChoices} {...names} blocked={blocked} />
          ) : (
            <section className="grid gap-3">
              <ImportRoutesPanel onLeave={() => close(false)} />
              <ImportFileStep
                step={step}
                disabled={busy}
                accept={caseImportAccept}
                dropzoneHint={t('import.dropzoneHint')}
                refusalNotice={(refused) => <RefusedFiles refused={refused} />}
              />
            </section>
          )}

          <DialogFooter>
            {laterStep && (
              <Button variant="secondary" disabled={busy} onClick={back}>
                {t('import.back')}
              </Button>
            )}
            {plan ? (
              <Button loading={applyRequest.isPending} disabled={busy || blocked > 0 || !confirmed} onClick={() => void save()}>
                {applyRequest.isPending ? t('import.applying') : failure?.operation === 'save' ? t('import.retry') : t('import.confirm')}
              </Button>
            ) : !laterStep && hasInput && !file ? (
              <Button disabled={busy} onClick={continueToAi}>
                {t('aiImport.who.continue')}
              </Button>
            ) : (
              !laterStep && (
                <Button loading={planRequest.isPending} disabled={!file || busy} onClick={() => file && void preview(file)}>
                  {planRequest.isPending ? t('import.analyzing') : failure ? t('import.retry') : t('import.analyze')}
                </Button>
              )
            )}
          </DialogFooter>
        </DialogContent>
      </Dialog>
      {ai && (
        <AiImportDialog
          key={ai.key}
          open
          onOpenChange={(next) => !next && closeAi()}
          target={ai.target}
          initialFiles={ai.files}
          initialText={ai.text}
        />
      )}
    </>
  );
}
