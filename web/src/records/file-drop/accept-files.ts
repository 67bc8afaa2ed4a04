// Which files an import takes, and the files a paste brings in.
import { aiImportMaxBytes, aiImportMaxFiles } from '../../core/data/applications';

export interface FileRefusal {
  wrongType: string[];
  tooMany: string[];
  tooLarge: string[];
}

export interface AcceptFilesOptions {
  isAllowed(name: string): boolean;
  maxFiles?: number;
  maxBytes?: number;
}

/**
 * Adds files to the current ones in order. A file of a type that is not allowed, one past the count
 * limit, or one that would bring the total over the size limit is refused and named; the others are kept.
 */
export function acceptFiles(
  current: readonly File[],
  added: readonly File[],
  { isAllowed, maxFiles = aiImportMaxFiles, maxBytes = aiImportMaxBytes }: AcceptFilesOptions,
): { files: File[]; refused: FileRefusal | null } {
  const files = [...current];
  let total = files.reduce((sum, file) => sum + file.size, 0);
  const refused: FileRefusal = { wrongType: [], tooMany: [], tooLarge: [] };
  for (const file of added) {
    if (!isAllowed(file.name)) refused.wrongType.push(file.name);
    else if (files.length >= maxFiles) refused.tooMany.push(file.name);
    else if (total + file.size > maxBytes) refused.tooLarge.push(file.name);
    else {
      files.push(file);
      total += file.size;
    }
  }
  const any = refused.wrongType.length + refused.tooMany.length + refused.tooLarge.length > 0;
  return { files, refused: any ? refused : null };
}

const SCREENSHOT_EXTENSIONS: Readonly<Record<string, string>> = { 'image/png': 'png', 'image/jpeg': 'jpg', 'image/webp': 'webp' };

/** The first screenshot type among the given media types, or null. */
export function screenshotType(types: readonly string[]): string | null {
  return types.find((type) => type in SCREENSHOT_EXTENSIONS) ?? null;
}

/** A pasted picture as a file named "screenshot-<n>.<ext>"; any other file keeps its name. */
export function screenshotFile(blob: Blob, number: number): File {
  const ext = SCREENSHOT_EXTENSIONS[blob.type];
  if (!ext) return blob instanceof File ? blob : new File([blob], 'pasted', { type: blob.type });
  return new File([blob], `screenshot-${number}.${ext}`, { type: blob.type, lastModified: Date.now() });
}

export interface PastedFilesOptions {
  disabled?: boolean;
  /** The text box: a paste into it that also carries plain text stays a text paste. */
  textElement?: Element | null;
  /** Draws the next screenshot number. */
  nextScreenshotNumber(): number;
}

/** The files a paste carries, with the default paste cancelled; null when the paste is left alone. */
export function pastedFiles(event: ClipboardEvent | React.ClipboardEvent, options: PastedFilesOptions): File[] | null {
  if (options.disabled) return null;
  const data = event.clipboardData;
  if (!data) return null;
  const blobs: File[] = [];
  for (const item of Array.from(data.items ?? [])) {
    if (item.kind !== 'file') continue;
    const file = item.getAsFile();
    if (file) blobs.push(file);
  }
  if (blobs.length === 0) for (const file of Array.from(data.files ?? [])) blobs.push(file);
  if (blobs.length === 0) return null;
  const target = event.target as Node | null;
  const intoText = !!options.textElement && !!target && options.textElement.contains(target);
  if (intoText && Array.from(data.types ?? []).includes('text/plain')) return null;
  event.preventDefault();
  return blobs.map((blob) => (SCREENSHOT_EXTENSIONS[blob.type] ? screenshotFile(blob, options.nextScreenshotNumber()) : blob));
}
