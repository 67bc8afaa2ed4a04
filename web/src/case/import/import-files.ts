// Which files the case import takes, and which of them it plans itself.
import { aiImportMediaType } from '../../core/data/applications';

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

const extension = (name: string) => {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
};

/** A file the AI import can read, when the case import hands it over. */
export const aiTakes = (name: string) => aiImportMediaType(name) !== undefined;

/** What the case import takes: its own workbooks and packages, and every kind the AI import reads. */
export const caseImportTakes = (name: string) => ['xlsx', 'zip'].includes(extension(name)) || aiTakes(name);

/** A file this dialog plans itself: exactly one, no text, an export workbook, package or PDF. */
export function directFile(files: readonly File[], text = ''): File | null {
  if (files.length !== 1 || text.trim()) return null;
  return ['xlsx', 'zip', 'pdf'].includes(extension(files[0]!.name)) ? files[0]! : null;
}

/** A workbook or package: the files for which the dialog no longer says whose record it imports into. */
export const isWorkbookOrPackage = (file: File | null) => !!file && ['xlsx', 'zip'].includes(extension(file.name));

export const isWorkbook = (file: File) => extension(file.name) === 'xlsx';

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
