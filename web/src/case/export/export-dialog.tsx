// Downloads a case (whole or one party's sheets) or a blank questionnaire of a case type as Excel
// or a JSON backup, and saves it into the save folder.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { isDesktop } from '../../app-config';
import { exportApplication, exportTemplate } from '../api/case-operations';
import { useCaseTemplates } from '../case-data';
import { useTovaneClient } from '../../core/data/tovane-context';
import { describeError, failureFromError, isNetworkFailureText, reportableFailure } from '../../core/failures/failure';
import { saveDownloadBridge } from '../../core/native/native-loader';
import { FailureAlert } from '../../core/reporting/failure-notice';
import { Alert, AlertBody } from '../../design/alert';
import { Button } from '../../design/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../../design/dialog';
import { ChoiceList, selectClassNames } from '../ui/choice-list';
import {
  applyChoice,
  effectiveFormat,
  exportFileName,
  formatChoices,
  initialChoices,
  isPartyExport,
  type ExportChoices,
  type ExportLanguage,
  type ExportMode,
  type ExportScope,
  type ExportTarget,
} from './export-choices';

/** Saves the bytes into the save folder; answers the saved path (in a browser build, the name). */
export async function saveExportFile(bytes: Uint8Array, name: string): Promise<string> {
  if (isDesktop) return saveDownloadBridge(bytes, name);
  const url = URL.createObjectURL(new Blob([bytes as BlobPart]));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 0);
  return name;
}

interface ExportDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  scope: ExportScope;
}

class UnsavedAnswers extends Error {}

/** The shell answers a failed save with its own plain text; the services' errors have their messages. */
const exportFailureText = (t: Parameters<typeof describeError>[0], error: unknown) =>
  typeof error === 'string' && !isNetworkFailureText(error) ? error : describeError(t, error);

export function ExportDialog({ open, onOpenChange, scope }: ExportDialogProps) {
  const { t, i18n } = useTranslation();
  const client = useTovaneClient();
  const templates = useCaseTemplates();
  const [choices, setChoices] = useState<ExportChoices>(() => initialChoices(scope, i18n.language));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const wasOpen = useRef(false);

  // Every opening starts from the scope's own defaults, in the interface's language.
  useEffect(() => {
    if (open && !wasOpen.current) {
      setChoices(initialChoices(scope, i18n.language));
      setError(null);
    }
    wasOpen.current = open;
  }, [open, scope, i18n.language]);

  const change = (partial: Partial<ExportChoices>) => setChoices((c) => applyChoice(scope, c, partial));
  const party = scope.kind === 'application' ? scope.party : null;
  const partyExport = isPartyExport(scope, choices);
  const missingTemplate = scope.kind === 'template' && !choices.templateId;

  const title =
    scope.kind === 'template'
      ? t('export.templateTitle')
      : party
        ? t('export.partyTitle', { name: party.name })
        : t('export.applicationTitle');
  const description =
    scope.kind === 'template'
      ? t('export.templateDescription')
      : party
        ? t('export.partyDescription', { name: party.name })
        : t('export.applicationDescription');

  const download = async () => {
    if (busy || missingTemplate) return;
    setBusy(true);
    setError(null);
    try {
      const format = effectiveFormat(scope, choices);
      let reply: { bytes: Uint8Array; filename: string | null };
      if (scope.kind === 'application') {
        if (choices.mode === 'populated' && scope.beforeExport && !(await scope.beforeExport())) throw new UnsavedAnswers();
        reply = await exportApplication(client, scope.applicationId, {
          format,
          mode: choices.mode,
          language: choices.language,
          ...(partyExport && party ? { role: party.role, ordinal: party.ordinal } : {}),
        });
      } else {
        reply = await exportTemplate(client, choices.templateId, { format, language: choices.language });
      }
      const name = exportFileName(scope, choices, reply.filename);
      const path = await saveExportFile(reply.bytes, name);
      toast.success(isDesktop ? t('export.savedTo', { path }) : t('export.savedFile', { file: name }));
      onOpenChange(false);
    } catch (failure) {
      setError(failure);
    } finally {
      setBusy(false);
    }
  };

  const templateList = templates.data ?? [];
  const formats = formatChoices(scope, choices);

  return (
    <Dialog open={open} onOpenChange={(next) => !busy && onOpenChange(next)}>
      <DialogContent className="max-h-[90vh] overflow-y-auto sm:max-w-lg" showCloseButton={!busy}>
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>{description}</DialogDescription>
        </DialogHeader>

        {party && (
          <ChoiceList<ExportTarget>
            label={t('export.whoseLabel')}
            value={choices.target}
            onChange={(target) => change({ target })}
            disabled={busy}
            choices={[
              { value: 'party', label: party.label, hint: t('export.partyHint') },
              { value: 'whole', label: t('export.wholeCase'), hint: t('export.wholeCaseHint') },
            ]}
          />
        )}

        {scope.kind === 'template' ? (
          <div className="grid gap-1.5">
            <label htmlFor="export-template" className="text-sm font-medium text-foreground-secondary">
              {t('export.templateLabel')}
            </label>
            <select
              id="export-template"
              className={selectClassNames()}
              value={choices.templateId}
              disabled={busy}
              onChange={(e) => change({ templateId: e.target.value })}
            >
              <option value="">{t('applications.chooseTemplate')}</option>
              {templateList.map((tpl) => (
                <option key={tpl.template_id} value={tpl.template_id}>
                  {tpl.display_name?.en || tpl.template_id}
                </option>
              ))}
            </select>
          </div>
        ) : (
          <ChoiceList<ExportMode>
            label={t('export.modeLabel')}
            value={choices.mode}
            onChange={(mode) => change({ mode })}
            disabled={busy}
            choices={[
              { value: 'populated', label: t('export.modes.populated'), hint: t('export.modes.populatedHint') },
              { value: 'blank', label: t('export.modes.blank'), hint: t('export.modes.blankHint') },
            ]}
          />
        )}

        {formats.length > 0 && (
          <ChoiceList
            label={t('export.formatLabel')}
            value={choices.format}
            onChange={(format) => change({ format })}
            disabled={busy}
            choices={formats.map(({ format, disabled }) => ({
              value: format,
              disabled,
              label: t(`export.formats.${format}`),
              hint: t(`export.formats.${format}Hint`),
            }))}
          />
        )}

        <div className="grid gap-1">
          <ChoiceList<ExportLanguage>
            label={t('export.languageLabel')}
            value={choices.language}
            onChange={(language) => change({ language })}
            disabled={busy}
            look="row"
            choices={[
              { value: 'en', label: t('export.languages.en') },
              { value: 'zh', label: t('export.languages.zh') },
            ]}
          />
          <p className="text-xs text-foreground-secondary">{t('export.languageHint')}</p>
        </div>

        {error !== null &&
          (error instanceof UnsavedAnswers ? (
            <Alert variant="destructive">
              <AlertBody>{t('export.unsaved')}</AlertBody>
            </Alert>
          ) : (
            <FailureAlert about={error} failure={reportableFailure(error, 'export') ?? failureFromError(error, 'export')}>
              <strong>{t('report.what.export')}</strong> {exportFailureText(t, error)}
            </FailureAlert>
          ))}

        <DialogFooter>
          <Button variant="outline" disabled={busy} onClick={() => onOpenChange(false)}>
            {t('common.cancel')}
          </Button>
          <Button loading={busy} disabled={missingTemplate} onClick={() => void download()}>
            {busy ? t('export.downloading') : error !== null && !(error instanceof UnsavedAnswers) ? t('export.retry') : t('export.submit')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
