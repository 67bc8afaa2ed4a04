// The choices of the export dialog, the rules between them and the name of the saved file.
import type { ExportFormat } from '../api/case-operations';
import { isChineseLanguage } from '../../i18n/i18n';

export type ExportMode = 'populated' | 'blank';
export type ExportLanguage = 'en' | 'zh';
export type ExportTarget = 'party' | 'whole';

export interface ExportPartyScope {
  role: string;
  ordinal: number;
  name: string;
  label: string;
}

export type ExportScope =
  | {
      kind: 'application';
      applicationId: string;
      applicationName: string;
      party?: ExportPartyScope | null;
      /** Flushes unsaved answers; true when everything is saved. */
      beforeExport?: () => Promise<boolean>;
    }
  | { kind: 'template'; initialTemplateId?: string | null };

export interface ExportChoices {
  mode: ExportMode;
  format: ExportFormat;
  language: ExportLanguage;
  templateId: string;
  target: ExportTarget;
}

/** What the dialog starts with each time it opens. */
export function initialChoices(scope: ExportScope, interfaceLanguage: string): ExportChoices {
  const language: ExportLanguage = isChineseLanguage(interfaceLanguage) ? 'zh' : 'en';
  if (scope.kind === 'template')
    return { mode: 'blank', format: 'zip', language, templateId: scope.initialTemplateId ?? '', target: 'whole' };
  return { mode: 'populated', format: 'zip', language, templateId: '', target: scope.party ? 'party' : 'whole' };
}

export const isPartyExport = (scope: ExportScope, choices: Pick<ExportChoices, 'target'>) =>
  scope.kind === 'application' && !!scope.party && choices.target === 'party';

/** The choices after one change, with the rules between them applied. */
export function applyChoice(scope: ExportScope, choices: ExportChoices, change: Partial<ExportChoices>): ExportChoices {
  const next = { ...choices, ...change };
  if (scope.kind === 'template') {
    next.mode = 'blank';
    if (next.format === 'json') next.format = 'zip';
  }
  if (next.mode === 'blank' && next.format === 'json') next.format = 'zip';
  return next;
}

/** The formats the dialog offers, with "json" disabled while a blank export is chosen. */
export function formatChoices(scope: ExportScope, choices: ExportChoices): { format: ExportFormat; disabled: boolean }[] {
  if (isPartyExport(scope, choices)) return [];
  const list: { format: ExportFormat; disabled: boolean }[] = [
    { format: 'zip', disabled: false },
    { format: 'xlsx', disabled: false },
  ];
  if (scope.kind === 'application') list.push({ format: 'json', disabled: choices.mode === 'blank' });
  return list;
}

/** The format that is actually requested: a party's sheets are always one workbook. */
export const effectiveFormat = (scope: ExportScope, choices: ExportChoices): ExportFormat =>
  isPartyExport(scope, choices) ? 'xlsx' : choices.format;

/** Runs of characters that are not letters, digits or "_" (in any script) become "-". */
export function exportSlug(text: string): string {
  const slug = text.replace(/[^\p{L}\p{N}_]+/gu, '-').replace(/^-+|-+$/g, '');
  return slug || 'application';
}

/** The name of the saved file: a party's own name, else the service's, else one made here. */
export function exportFileName(scope: ExportScope, choices: ExportChoices, serviceName: string | null | undefined): string {
  const format = effectiveFormat(scope, choices);
  if (scope.kind === 'application' && isPartyExport(scope, choices)) {
    return `${exportSlug(`${scope.applicationName}-${scope.party!.name}`)}-${choices.mode}-${choices.language}.${format}`;
  }
  if (serviceName) return serviceName;
  if (scope.kind === 'application') return `${exportSlug(scope.applicationName)}-${choices.mode}.${format}`;
  return `${exportSlug(choices.templateId)}-blank.${format}`;
}
