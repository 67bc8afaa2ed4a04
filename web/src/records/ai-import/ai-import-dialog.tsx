// The AI import: files, a text and screenshots about one person, employer or representative, read by
// the records service into facts of a new or an existing record. Files that a case's own Import reads
// exactly are taken out of the request and become import routes.
import { LoaderCircle } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { listText } from '../../i18n/i18n';
import {
  aiImportAccept,
  aiImportMediaType,
  useAiImport,
  useRepresentativeMutations,
  useRepresentatives,
  type AiImportKind,
} from '../../core/data/applications';
import { useEmployerBundle, usePersonBundle } from '../../core/data/records';
import { describeError } from '../../core/failures/failure';
import { ReportErrorButton } from '../../core/reporting/report-dialog';
import { TovaneError } from '../../core/services/service-requester';
import { Alert } from '../../design/alert';
import { Button } from '../../design/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../../design/dialog';
import { bundleDisplayName } from '../../design/display-names';
import { EmployerPicker } from '../choosers/employer-picker';
import { PersonPicker } from '../choosers/person-picker';
import type { FileRefusal } from '../file-drop/accept-files';
import { ImportFileStep, useImportFileStep } from '../file-step/import-file-step';
import { employerDisplayName } from '../form-engine/rows';
import { addImportRoutes, matchRoutedFiles, routableEntries } from '../import-routes/import-routes';
import { ImportRoutesPanel } from '../import-routes/import-routes-panel';
import { AiImportResultView, type AiImportResult } from './ai-import-result';
import { isActiveRepresentative, representativeId, useRepresentativeLabels } from '../representatives/representative-labels';

type Json = Record<string, unknown>;

export interface ImportTarget {
  kind: AiImportKind;
  id?: string;
}

export interface AiImportDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  target: ImportTarget;
  initialFiles?: readonly File[];
  initialText?: string;
}

const isAllowed = (name: string) => aiImportMediaType(name) !== undefined;
const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');
const asObject = (value: unknown): Json => (value && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : {});

/**
 * The dialog, mounted while open: closing it drops everything it collected, so a fresh instance
 * starts with the caller's files and text again.
 */
export function AiImportDialog(props: AiImportDialogProps) {
  if (!props.open) return null;
  return <AiImportDialogBody {...props} />;
}

function AiImportDialogBody({ onOpenChange, target, initialFiles, initialText }: AiImportDialogProps) {
  const { t } = useTranslation();
  const kind = target.kind;
  const [confirm, setConfirm] = useState(false);
  const [chosenId, setChosenId] = useState<string | null>(null);
  const [result, setResult] = useState<AiImportResult | null>(null);
  const [routed, setRouted] = useState<{ read: string[]; alone: boolean } | null>(null);
  const [registering, setRegistering] = useState(false);
  const [registerError, setRegisterError] = useState<unknown>(null);
  const request = useAiImport();
  const { add: addRepresentative } = useRepresentativeMutations();

  const targetId = target.id ?? chosenId ?? null;
  const busy = request.isPending || registering;
  const step = useImportFileStep({
    isAllowed,
    initialFiles,
    initialText,
    locked: busy || !!result,
    onInput: () => {
      setConfirm(false);
      setRegisterError(null);
      request.reset();
    },
  });
  const { files, text: draft, hasInput } = step;

  const runImport = async (options: { confirm?: boolean; id?: string | null; files?: File[] } = {}) => {
    const sendFiles = options.files ?? files;
    const withConfirm = options.confirm ?? confirm;
    const id = options.id !== undefined ? options.id : targetId;
    if ((sendFiles.length === 0 && draft.trim() === '') || busy) return;
    try {
      const reply = await request.mutateAsync({
        target: { kind, id: id ?? undefined },
        text: draft,
        files: sendFiles,
        confirmTarget: withConfirm,
      });
      setResult((reply ?? {}) as AiImportResult);
    } catch (error) {
      const entries = routableEntries(error);
      const match = entries ? matchRoutedFiles(sendFiles, entries) : null;
      if (!match) return;
      addImportRoutes(match.routed);
      step.setFiles(match.rest);
      const textGiven = draft.trim() !== '';
      setRouted({
        read: [...match.rest.map((f) => f.name), ...(textGiven ? [t('aiImport.routes.text')] : [])],
        alone: match.rest.length === 0 && !textGiven,
      });
      request.reset();
      if (match.rest.length > 0 || textGiven) {
        await runImport({ confirm: withConfirm, id, files: match.rest });
      }
    }
  };
  const importTo = (id: string) => {
    setChosenId(id);
    setConfirm(false);
    void runImport({ confirm: false, id });
  };
  const register = async (personId: string) => {
    setRegistering(true);
    setRegisterError(null);
    let representativeId: string | null = null;
    try {
      const made = asObject(await addRepresentative.mutateAsync(personId));
      representativeId = text(made.representative_id) || text(made.id) || null;
    } catch (error) {
      setRegisterError(error);
    } finally {
      setRegistering(false);
    }
    if (representativeId) importTo(representativeId);
  };

  const close = () => {
    if (busy) return;
    onOpenChange(false);
  };
  const guardOutside = (event: Event) => {
    if (busy || (hasInput && !result)) event.preventDefault();
  };

  return (
    <Dialog open onOpenChange={(open) => !open && close()}>
      <DialogContent
        className="max-h-[90vh] max-w-2xl overflow-y-auto"
        onEscapeKeyDown={guardOutside}
        onPointerDownOutside={guardOutside}
        onInteractOutside={guardOutside}
        onPaste={step.paste}
      >
        <DialogHeader>
          <DialogTitle>{t('aiImport.title')}</DialogTitle>
          <DialogDescription>{t(`aiImport.${kind}.${targetId ? 'descriptionExisting' : 'descriptionNew'}`)}</DialogDescription>
          <TargetLine kind={kind} id={targetId} />
        </DialogHeader>
        {result ? (
          <AiImportResultView
            result={result}
            routedRead={routed ? routed.read : null}
            onClose={close}
            onLeave={() => onOpenChange(false)}
          />
        ) : (
          <>
            <ImportRoutesPanel autoOpen={routed?.alone ?? false} onLeave={() => onOpenChange(false)} />
            <ImportFileStep
              step={step}
              disabled={busy}
              accept={aiImportAccept}
              dropzoneHint={t('aiImport.dropzoneHint')}
              refusalNotice={(refusal) => <RefusalAlert refusal={refusal} />}
            />
            {busy && (
              <div
                role="status"
                className="flex items-center gap-2 rounded-md border border-border-light p-3 text-sm text-foreground-secondary"
              >
                <LoaderCircle aria-hidden="true" className="size-4 motion-spin" />
                {t('aiImport.working')}
              </div>
            )}
            {request.error && !busy && (
              <ErrorView
                kind={kind}
                error={request.error}
                targetId={targetId}
                registerError={registerError}
                onConfirm={() => {
                  setConfirm(true);
                  void runImport({ confirm: true });
                }}
                onUse={importTo}
                onRegister={(personId) => void register(personId)}
                onRetry={() => void runImport()}
              />
            )}
            <DialogFooter>
              <Button variant="outline" disabled={busy} onClick={() => onOpenChange(false)}>
                {t('common.cancel')}
              </Button>
              <Button disabled={!hasInput || busy} loading={busy} onClick={() => void runImport()}>
                {busy ? t('aiImport.importing') : t('aiImport.submit')}
              </Button>
            </DialogFooter>
          </>
        )}
      </DialogContent>
    </Dialog>
  );
}

/** The target line: a new record, or the existing one by name ("…" until the name has loaded). */
function TargetLine({ kind, id }: { kind: AiImportKind; id: string | null }) {
  const { t } = useTranslation();
  if (!id) return <TargetText>{t(`aiImport.${kind}.toNew`)}</TargetText>;
  if (kind === 'representative') return <RepresentativeTargetLine id={id} />;
  return <RecordTargetLine kind={kind} id={id} />;
}

function TargetText({ children }: { children: ReactNode }) {
  return (
    <p className="text-sm font-medium text-foreground-primary" data-testid="ai-import-target">
      {children}
    </p>
  );
}

function RecordTargetLine({ kind, id }: { kind: 'person' | 'employer'; id: string }) {
  const { t } = useTranslation();
  const person = usePersonBundle(kind === 'person' ? id : null);
  const employer = useEmployerBundle(kind === 'employer' ? id : null);
  let name = '…';
  if (kind === 'person' && person.data) name = bundleDisplayName(person.data as Parameters<typeof bundleDisplayName>[0]);
  if (kind === 'employer' && employer.data) name = employerDisplayName(employer.data as Parameters<typeof employerDisplayName>[0]);
  return <TargetText>{t(`aiImport.${kind}.toExisting`, { name })}</TargetText>;
}

function RepresentativeTargetLine({ id }: { id: string }) {
  const { t } = useTranslation();
  const representatives = useRepresentatives(true);
  const labelOf = useRepresentativeLabels(representatives.data);
  const found = representatives.data?.find((r) => representativeId(r) === id);
  const name = !representatives.data ? '…' : found ? labelOf(found) : '—';
  return <TargetText>{t('aiImport.representative.toExisting', { name })}</TargetText>;
}

function RefusalAlert({ refusal }: { refusal: FileRefusal }) {
  const { t, i18n } = useTranslation();
  const lines = (['wrongType', 'tooMany', 'tooLarge'] as const).filter((k) => refusal[k].length > 0);
  return (
    <Alert variant="destructive" data-testid="ai-import-refused">
      {lines.map((k) => (
        <p key={k}>{t(`aiImport.refused.${k}`, { names: listText(refusal[k], i18n.language) })}</p>
      ))}
    </Alert>
  );
}

interface ErrorViewProps {
  kind: AiImportKind;
  error: unknown;
  targetId: string | null;
  registerError: unknown;
  onConfirm(): void;
  onUse(id: string): void;
  onRegister(personId: string): void;
  onRetry(): void;
}

function ErrorView({ kind, error, targetId, registerError, onConfirm, onUse, onRegister, onRetry }: ErrorViewProps) {
  const { t } = useTranslation();
  const code = error instanceof TovaneError ? error.code : '';
  const details = asObject(error instanceof TovaneError ? error.details : null);
  const name = text(details.extracted_name);
  const group = `aiImport.${kind}`;

  let body;
  if (code === 'target_mismatch' && targetId) {
    body = (
      <>
        <p>{name ? t(`${group}.mismatch`, { name }) : t(`${group}.mismatchUnnamed`)}</p>
        <div>
          <Button size="sm" variant="outline" onClick={onConfirm}>
            {t(`${group}.mismatchConfirm`)}
          </Button>
        </div>
      </>
    );
  } else if (code === 'target_exists' && !targetId) {
    const matches = Array.isArray(details.matches) ? details.matches.map(asObject) : [];
    body = (
      <>
        <p>{name ? t(`${group}.exists`, { name }) : t(`${group}.existsUnnamed`)}</p>
        <ul className="flex flex-col gap-2">
          {matches.map((match, index) => {
            const matchId = kind === 'representative' ? text(match.representative_id) : text(match.id);
            const line = [
              text(match.name) || t('common.unnamed'),
              text(match.born_on) ? t('persons.bornOn', { date: text(match.born_on) }) : '',
            ]
              .filter(Boolean)
              .join(' · ');
            return (
              <li key={`${text(match.id)}:${index}`} className="flex flex-wrap items-center gap-2">
                <span>{line}</span>
                {matchId ? (
                  <Button size="sm" variant="outline" onClick={() => onUse(matchId)}>
                    {t(`${group}.existsUse`)}
                  </Button>
                ) : kind === 'representative' && text(match.id) ? (
                  <>
                    <span className="text-xs">{t('aiImport.representative.existsNotYet')}</span>
                    <Button size="sm" variant="outline" onClick={() => onRegister(text(match.id))}>
                      {t('aiImport.representative.existsRegister')}
                    </Button>
                  </>
                ) : null}
              </li>
            );
          })}
        </ul>
        {registerError != null && (
          <div role="alert" className="flex flex-wrap items-center gap-2">
            <span>{describeError(t, registerError)}</span>
            <ReportErrorButton error={registerError} operation="create" />
          </div>
        )}
        <div>
          <Button size="sm" variant="outline" onClick={onConfirm}>
            {t(`${group}.existsCreate`)}
          </Button>
        </div>
      </>
    );
  } else if (code === 'quillet_workbook') {
    body = <p>{t('aiImport.quilletWorkbook')}</p>;
  } else if (code === 'nothing_extracted' && asObject(details).reason === 'no_name' && !targetId) {
    body = (
      <>
        <p>{t(`${group}.noName`)}</p>
        <TargetChooser kind={kind} onPick={onUse} />
      </>
    );
  } else if (code === 'nothing_extracted') {
    body = <p>{t('aiImport.nothingRead')}</p>;
  } else {
    body = (
      <>
        <p>{describeError(t, error)}</p>
        <div className="flex flex-wrap gap-2">
          <ReportErrorButton error={error} operation="import" />
          <Button size="sm" variant="outline" onClick={onRetry}>
            {t('aiImport.retry')}
          </Button>
        </div>
      </>
    );
  }
  return (
    <Alert variant="destructive" data-testid="ai-import-error">
      <div className="flex flex-col gap-2">{body}</div>
    </Alert>
  );
}

function TargetChooser({ kind, onPick }: { kind: AiImportKind; onPick(id: string): void }) {
  const { t } = useTranslation();
  if (kind === 'person') return <PersonPicker value={null} onChange={onPick} ariaLabel={t('aiImport.person.existsUse')} />;
  if (kind === 'employer') return <EmployerPicker value={null} onChange={onPick} ariaLabel={t('aiImport.employer.existsUse')} />;
  return <RepresentativeChooser onPick={onPick} />;
}

/** A plain list of every representative, active or not; its entries read in English whatever the language. */
function RepresentativeChooser({ onPick }: { onPick(id: string): void }) {
  const { t, i18n } = useTranslation();
  const representatives = useRepresentatives(true);
  const labelOf = useRepresentativeLabels(representatives.data, 'en');
  const english = i18n.getFixedT('en');
  return (
    <select
      aria-label={t('representatives.choose')}
      className="h-9 rounded-md border border-border bg-background-elevated px-2 text-sm text-foreground-primary"
      value=""
      onChange={(e) => e.currentTarget.value && onPick(e.currentTarget.value)}
    >
      <option value="">{english('representatives.choose')}</option>
      {(representatives.data ?? []).map((entry) => (
        <option key={representativeId(entry)} value={representativeId(entry)}>
          {labelOf(entry) + (isActiveRepresentative(entry) ? '' : ` · ${english('representatives.inactive')}`)}
        </option>
      ))}
    </select>
  );
}
