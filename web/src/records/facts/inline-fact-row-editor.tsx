// One fact row edited in place: the form saves itself, shows conflicts and refusals, and tells its
// parent how it stands.
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import type { FactHolder } from '../../core/data/records';
import { FailureAlert } from '../../core/reporting/failure-notice';
import { Button } from '../../design/button';
import { useRecordLock } from '../../design/record-lock';
import type { FactRowData, FactTypeDescriptor, FormValues } from '../form-engine/types';
import { FactFieldsForm } from '../fields/fact-fields-form';
import { ConflictPanel } from './conflict-panel';
import { useInlineFactEditor, type EditorStatus, type InlineFactEditor } from './use-inline-fact-editor';
import type { TovaneError } from '../../core/services/service-requester';

export interface InlineEditorReport {
  status: EditorStatus;
  errorMessage: string | null;
  hasConflict: boolean;
}

export interface InlineFactRowEditorProps {
  holder: FactHolder;
  descriptor: FactTypeDescriptor;
  row: FactRowData | null;
  preset?: FormValues;
  fixed?: Record<string, unknown>;
  needed?: ReadonlySet<string>;
  onSaved?: (row: FactRowData) => void;
  onHandOffToSheet?: (error: TovaneError, values: FormValues, row: FactRowData | null) => void;
  onReport?: (report: InlineEditorReport) => void;
  /** Gives the parent the editor (its values for "Details", its flush). */
  editorRef?: (editor: InlineFactEditor) => void;
  focus?: boolean;
}

export function EditorStatusText({ status, errorMessage }: { status: EditorStatus; errorMessage: string | null }) {
  const { t } = useTranslation();
  if (status === 'saving') return <span className="text-xs text-foreground-muted">{t('records.editor.saving')}</span>;
  if (status === 'saved') return <span className="text-xs text-success-600">{t('records.editor.saved')}</span>;
  if (status === 'error')
    return (
      <span className="text-xs text-error-600" title={errorMessage ?? undefined}>
        {t('records.editor.error')}
      </span>
    );
  return null;
}

export function InlineFactRowEditor({
  holder,
  descriptor,
  row,
  preset,
  fixed,
  needed,
  onSaved,
  onHandOffToSheet,
  onReport,
  editorRef,
  focus,
}: InlineFactRowEditorProps) {
  const { t } = useTranslation();
  const { locked } = useRecordLock();
  const editor = useInlineFactEditor({ holder, descriptor, row, preset, fixed, onSaved, onHandOffToSheet });
  const container = useRef<HTMLDivElement>(null);
  editorRef?.(editor);

  const report = useRef(onReport);
  report.current = onReport;
  useEffect(() => {
    report.current?.({ status: editor.status, errorMessage: editor.errorMessage, hasConflict: !!editor.conflict });
  }, [editor.status, editor.errorMessage, editor.conflict]);

  // Asked to focus: the first needed or required empty field, else the first input, retried while the form draws.
  // Once the user is in one of the form's fields, the focus stays where they put it.
  useEffect(() => {
    if (!focus) return;
    let tries = 0;
    const timer = setInterval(() => {
      tries += 1;
      const root = container.current;
      if (root && document.activeElement && document.activeElement !== root && root.contains(document.activeElement)) {
        clearInterval(timer);
        return;
      }
      const inputs = root
        ? [
            ...root.querySelectorAll<HTMLElement>(
              'input:not([disabled]), select:not([disabled]), textarea:not([disabled]), button[role="radio"]',
            ),
          ]
        : [];
      const wanted = editor.modeFields.find((f) => (f.required || needed?.has(f.key)) && !editor.values[f.key]);
      const target =
        (wanted && inputs.find((el) => el.getAttribute('name') === wanted.key || el.dataset.fieldName === wanted.key)) ?? inputs[0];
      if (target) target.focus();
      if (target || tries >= 20) clearInterval(timer);
    }, 50);
    return () => clearInterval(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- runs on a focus request only; the fields are read when it fires
  }, [focus]);

  return (
    <div
      ref={container}
      className="flex flex-col gap-3"
      onBlur={editor.handleBlur}
      onKeyDown={editor.handleKeyDown}
      data-testid="inline-fact-editor"
    >
      {editor.conflict && (
        <ConflictPanel conflict={editor.conflict} fields={editor.modeFields} onPick={editor.pickConflict} disabled={locked} />
      )}
      {editor.status === 'error' && editor.errorMessage && (
        <FailureAlert about={editor.errorMessage} failure={editor.failure}>
          <strong>{t('report.what.save')}</strong> {editor.errorMessage}
          {editor.deletedElsewhere && (
            <Button size="sm" variant="secondary" className="mt-2" disabled={locked} onClick={() => void editor.saveAsNew()}>
              {t('conflict.saveAsNew')}
            </Button>
          )}
        </FailureAlert>
      )}
      <FactFieldsForm
        descriptor={descriptor}
        fields={editor.modeFields}
        values={editor.values}
        onChange={editor.handleChange}
        validation={editor.validation}
        showErrors={editor.showErrors}
        context={editor.context}
        needed={needed}
        onDateValidity={editor.setDateValidity}
        onClearHiddenLegacy={editor.clearHiddenLegacy}
        isNewRow={!editor.activeRow}
        employerPicking
        autosave
        disabled={locked}
      />
      <div className="flex justify-end" aria-live="polite">
        <EditorStatusText status={editor.status} errorMessage={editor.errorMessage} />
      </div>
    </div>
  );
}
