// Which files the case import takes, and which of them it plans itself.
import { aiImportMaxBytes, aiImportMaxFiles, aiImportMediaType } from '../../core/data/applications';

export const WORKBOOK_TYPE = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';

export const caseImportAccept = [
  '.xlsx',
  '.zip',
  WORKBOOK_TYPE,
  'application/zip',
  '.pdf',
  '.png',
  '.jpg',
  '.jpeg',
  '.webp',
  '.heic',
  '.docx',
  '.txt',
  '.md',
].join(',');

export type Refusal = { name: string; reason: 'type' | 'count' | 'size' };

const extension = (name: string) => {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
};

const takes = (file: File) => ['xlsx', 'zip'].includes(extension(file.name)) || aiImportMediaType(file.name) !== undefined;

/** Keeps files while there are fewer than the limit and the total stays within the size limit. */
export function acceptFiles(current: readonly File[], added: readonly File[]): { files: File[]; refused: Refusal[] } {
  const files = [...current];
  const refused: Refusal[] = [];
  let total = files.reduce((sum, f) => sum + f.size, 0);
  for (const file of added) {
    if (!takes(file)) refused.push({ name: file.name, reason: 'type' });
    else if (files.length >= aiImportMaxFiles) refused.push({ name: file.name, reason: 'count' });
    else if (total + file.size > aiImportMaxBytes) refused.push({ name: file.name, reason: 'size' });
    else {
      files.push(file);
      total += file.size;
    }
  }
  return { files, refused };
}

/** A file this dialog plans itself: exactly one, no text, an export workbook, package or PDF. */
export function directFile(files: readonly File[], text = ''): File | null {
  if (files.length !== 1 || text.trim()) return null;
  return ['xlsx', 'zip', 'pdf'].includes(extension(files[0]!.name)) ? files[0]! : null;
}

export function uploadMediaType(file: File): string {
  switch (extension(file.name)) {
    case 'zip':
      return 'application/zip';
    case 'xlsx':
      return WORKBOOK_TYPE;
    case 'pdf':
      return 'application/pdf';
    default:
      return file.type || 'application/octet-stream';
  }
}
