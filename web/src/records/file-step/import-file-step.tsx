// The file step of an import dialog: the files, the text and the pasted screenshots the
// representative gives it, taken under the dialog's own rule and limits, and the files it refused.
import { useCallback, useRef, useState, type ClipboardEvent, type ReactNode, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { aiImportMaxFiles } from '../../core/data/applications';
import { pasteShortcutLabel } from '../../core/platform/keyboard';
import { acceptFiles, pastedFiles, type AcceptFilesOptions, type FileRefusal } from '../file-drop/accept-files';
import { FileDropZone } from '../file-drop/file-drop-zone';

export interface ImportFileStepOptions extends AcceptFilesOptions {
  /** Files the step starts with; they pass the same rule, and what it refuses is reported. */
  initialFiles?: readonly File[];
  initialText?: string;
  /** While true, files dropped, chosen or pasted are ignored (a request runs, a later step is shown). */
  locked?: boolean;
  /** Called after each change the representative makes to the files or the text. */
  onInput?(): void;
}

export interface ImportFileStepState {
  files: File[];
  text: string;
  refusal: FileRefusal | null;
  hasInput: boolean;
  maxFiles: number;
  addFiles(added: readonly File[]): void;
  removeFile(index: number): void;
  changeText(text: string): void;
  /** Replaces the files as they are, without the rule and with the refusal kept. */
  setFiles(files: File[]): void;
  /** Back to no files, no text and no refusal; screenshots are numbered from 1 again. */
  reset(): void;
  /** The dialog's paste handler: pasted pictures are added as numbered screenshots. */
  paste(event: ClipboardEvent): void;
  textRef: RefObject<HTMLTextAreaElement | null>;
  nextScreenshotNumber(): number;
}

export function useImportFileStep({
  initialFiles,
  initialText,
  locked = false,
  onInput,
  ...rule
}: ImportFileStepOptions): ImportFileStepState {
  const [start] = useState(() => acceptFiles([], initialFiles ?? [], rule));
  const [files, setFiles] = useState<File[]>(start.files);
  const [refusal, setRefusal] = useState<FileRefusal | null>(start.refused);
  const [text, setText] = useState(initialText ?? '');
  const screenshots = useRef(0);
  const textRef = useRef<HTMLTextAreaElement>(null);
  const nextScreenshotNumber = useCallback(() => ++screenshots.current, []);

  const addFiles = (added: readonly File[]) => {
    if (locked) return;
    const accepted = acceptFiles(files, added, rule);
    setFiles(accepted.files);
    setRefusal(accepted.refused);
    onInput?.();
  };

  return {
    files,
    text,
    refusal,
    hasInput: files.length > 0 || text.trim() !== '',
    maxFiles: rule.maxFiles ?? aiImportMaxFiles,
    addFiles,
    removeFile: (index) => {
      setFiles((list) => list.filter((_, i) => i !== index));
      setRefusal(null);
      onInput?.();
    },
    changeText: (value) => {
      setText(value);
      onInput?.();
    },
    setFiles,
    reset: () => {
      setFiles([]);
      setText('');
      setRefusal(null);
      screenshots.current = 0;
    },
    paste: (event) => {
      if (locked) return;
      const pasted = pastedFiles(event, { textElement: textRef.current, nextScreenshotNumber });
      if (pasted) addFiles(pasted);
    },
    textRef,
    nextScreenshotNumber,
  };
}

export interface ImportFileStepProps {
  step: ImportFileStepState;
  disabled?: boolean;
  /** The file chooser's kinds. */
  accept: string;
  dropzoneHint: string;
  /** The dialog's own report of the refused files. */
  refusalNotice(refusal: FileRefusal): ReactNode;
}

/** The drop zone, the chosen files with their remove buttons, the refusals and the text box. */
export function ImportFileStep({ step, disabled = false, accept, dropzoneHint, refusalNotice }: ImportFileStepProps) {
  const { t } = useTranslation();
  return (
    <FileDropZone
      files={step.files}
      onAddFiles={step.addFiles}
      onRemoveFile={step.removeFile}
      text={step.text}
      onTextChange={step.changeText}
      disabled={disabled}
      accept={accept}
      dropzoneTitle={t('aiImport.dropzoneTitle')}
      dropzoneHint={dropzoneHint}
      chooseFilesLabel={t('aiImport.chooseFiles')}
      textLabel={t('aiImport.textLabel')}
      textPlaceholder={t('aiImport.textPlaceholder')}
      pasteHint={t('aiImport.pasteHint', { keys: pasteShortcutLabel() })}
      maxFiles={step.maxFiles}
      textRef={step.textRef}
      nextScreenshotNumber={step.nextScreenshotNumber}
      fileErrorSlot={step.refusal && refusalNotice(step.refusal)}
    />
  );
}
