// The drop area, file list and text box with which an import collects what the representative gives it.
import { ClipboardPaste, FileText, Upload, X } from 'lucide-react';
import { useEffect, useId, useRef, useState, type ReactNode, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { aiImportMaxFiles } from '../../core/data/applications';
import { formatByteSize } from '../../core/platform/file-bytes';
import { pasteShortcutLabel } from '../../core/platform/keyboard';
import { Button } from '../../design/button';
import { Label } from '../../design/label';
import { mergeClassNames } from '../../design/merge-class-names';
import { Textarea } from '../../design/textarea';
import { screenshotFile, screenshotType } from './accept-files';

export interface DropAreaProps {
  onFiles(files: File[]): void;
  accept?: string;
  multiple?: boolean;
  disabled?: boolean;
  title: string;
  hint?: string;
  buttonLabel: string;
  children?: ReactNode;
}

/** A box that takes dropped files, or chosen ones through its button. */
export function DropArea({ onFiles, accept, multiple = false, disabled = false, title, hint, buttonLabel, children }: DropAreaProps) {
  const input = useRef<HTMLInputElement>(null);
  const [over, setOver] = useState(false);
  const hand = (list: FileList | null | undefined) => {
    const files = Array.from(list ?? []);
    if (files.length > 0) onFiles(multiple ? files : files.slice(0, 1));
  };
  return (
    <div
      data-testid="drop-area"
      aria-disabled={disabled || undefined}
      className={mergeClassNames(
        'flex flex-col items-center gap-2 rounded-md border border-dashed border-border p-4 text-center',
        over && !disabled && 'border-accent-ink bg-background-muted',
        disabled && 'opacity-60',
      )}
      onDragOver={(e) => {
        if (disabled) return;
        e.preventDefault();
        setOver(true);
      }}
      onDragLeave={() => setOver(false)}
      onDrop={(e) => {
        e.preventDefault();
        setOver(false);
        if (!disabled) hand(e.dataTransfer?.files);
      }}
    >
      <Upload aria-hidden="true" className="size-5 text-foreground-muted" />
      <p className="text-sm font-medium text-foreground-primary">{title}</p>
      {hint && <p className="text-xs text-foreground-secondary">{hint}</p>}
      <div className="flex flex-wrap justify-center gap-2">
        <Button variant="outline" size="sm" disabled={disabled} onClick={() => input.current?.click()}>
          {buttonLabel}
        </Button>
        {children}
      </div>
      <input
        ref={input}
        type="file"
        className="hidden"
        data-testid="drop-area-input"
        accept={accept}
        multiple={multiple}
        disabled={disabled}
        onChange={(e) => {
          hand(e.currentTarget.files);
          // Emptied so that choosing the same file again is a change too.
          e.currentTarget.value = '';
        }}
      />
    </div>
  );
}

function FilePreview({ file }: { file: File }) {
  const [url, setUrl] = useState<string | null>(null);
  const [broken, setBroken] = useState(false);
  useEffect(() => {
    if (!file.type.startsWith('image/') || typeof URL.createObjectURL !== 'function') return;
    const made = URL.createObjectURL(file);
    setUrl(made);
    return () => URL.revokeObjectURL(made);
  }, [file]);
  if (!url || broken) return <FileText aria-hidden="true" className="size-8 shrink-0 text-foreground-muted" />;
  return <img src={url} alt="" className="size-8 shrink-0 rounded object-cover" onError={() => setBroken(true)} />;
}

export interface FileDropZoneProps {
  files: readonly File[];
  onAddFiles(files: File[]): void;
  onRemoveFile(index: number): void;
  text: string;
  onTextChange(text: string): void;
  disabled?: boolean;
  accept?: string;
  dropzoneTitle: string;
  dropzoneHint?: string;
  chooseFilesLabel: string;
  textLabel: string;
  textPlaceholder?: string;
  pasteHint?: string;
  maxFiles?: number;
  textRef?: RefObject<HTMLTextAreaElement | null>;
  nextScreenshotNumber(): number;
  /** Shown between the file list and the text box: the caller's refusals. */
  fileErrorSlot?: ReactNode;
}

/** Reads the clipboard's pictures through the clipboard interface, as screenshot files. */
async function readClipboardScreenshots(nextNumber: () => number): Promise<File[]> {
  const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard;
  if (!clipboard || typeof clipboard.read !== 'function') return [];
  const files: File[] = [];
  for (const item of await clipboard.read()) {
    const type = screenshotType(item.types);
    if (!type) continue;
    const blob = await item.getType(type);
    files.push(screenshotFile(blob.type ? blob : new Blob([blob], { type }), nextNumber()));
  }
  return files;
}

export function FileDropZone({
  files,
  onAddFiles,
  onRemoveFile,
  text,
  onTextChange,
  disabled = false,
  accept,
  dropzoneTitle,
  dropzoneHint,
  chooseFilesLabel,
  textLabel,
  textPlaceholder,
  pasteHint,
  maxFiles = aiImportMaxFiles,
  textRef,
  nextScreenshotNumber,
  fileErrorSlot,
}: FileDropZoneProps) {
  const { t } = useTranslation();
  const textId = useId();
  const [clipboardEmpty, setClipboardEmpty] = useState(false);
  const total = files.reduce((sum, file) => sum + file.size, 0);

  const pasteScreenshot = async () => {
    setClipboardEmpty(false);
    let found: File[] = [];
    try {
      found = await readClipboardScreenshots(nextScreenshotNumber);
    } catch {
      found = [];
    }
    if (found.length === 0) setClipboardEmpty(true);
    else onAddFiles(found);
  };

  return (
    <div className="flex flex-col gap-3">
      <DropArea
        onFiles={(added) => {
          setClipboardEmpty(false);
          onAddFiles(added);
        }}
        accept={accept}
        multiple
        disabled={disabled}
        title={dropzoneTitle}
        hint={dropzoneHint}
        buttonLabel={chooseFilesLabel}
      >
        <Button variant="outline" size="sm" disabled={disabled} onClick={() => void pasteScreenshot()}>
          <ClipboardPaste aria-hidden="true" className="size-4" />
          {t('aiImport.pasteScreenshot')}
        </Button>
      </DropArea>
      {clipboardEmpty && (
        <p role="status" className="text-xs text-foreground-secondary">
          {t('aiImport.pasteClipboardFallback', { keys: pasteShortcutLabel() })}
        </p>
      )}
      {files.length > 0 && (
        <div className="flex flex-col gap-1">
          <ul className="flex flex-col gap-1" aria-label={dropzoneTitle}>
            {files.map((file, index) => (
              <li key={`${index}:${file.name}`} className="flex items-center gap-2 rounded-md border border-border-light px-2 py-1">
                <FilePreview file={file} />
                <span className="min-w-0 flex-1 truncate text-sm text-foreground-primary" title={file.name}>
                  {file.name}
                </span>
                <span className="text-xs text-foreground-muted">{formatByteSize(file.size)}</span>
                <Button
                  variant="ghost"
                  size="sm"
                  disabled={disabled}
                  aria-label={t('aiImport.removeFile', { name: file.name })}
                  title={t('aiImport.removeFile', { name: file.name })}
                  onClick={() => onRemoveFile(index)}
                >
                  <X aria-hidden="true" className="size-4" />
                </Button>
              </li>
            ))}
          </ul>
          <p className="text-xs text-foreground-muted">
            {t('aiImport.filesTotal', { count: files.length, max: maxFiles, size: formatByteSize(total) })}
          </p>
        </div>
      )}
      {fileErrorSlot}
      <div className="flex flex-col gap-1">
        <Label htmlFor={textId}>{textLabel}</Label>
        <Textarea
          id={textId}
          ref={textRef}
          rows={4}
          value={text}
          disabled={disabled}
          placeholder={textPlaceholder}
          onChange={(e) => onTextChange(e.currentTarget.value)}
        />
        {pasteHint && <p className="text-xs text-foreground-muted">{pasteHint}</p>}
      </div>
    </div>
  );
}
