// Small helpers that the record pages, the quick jump and the import routes share: the meta line
// of a person, the list name of an employer and the English name of a case's template.
import { useCallback } from 'react';
import { useTranslation } from 'react-i18next';
import { isChineseLanguage } from '../i18n/i18n';

const NO_NAME = '—';

function text(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

export interface PersonMeta {
  /** The birth date as the service gives it ("YYYY-MM-DD"); shown unchanged. */
  born?: string | null;
  /** The moment the record was added. */
  added?: string | null;
}

/** The added moment with a medium date and a short time; "" when it names no moment. */
export function formatAddedMoment(value: string, language: string): string {
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return '';
  return new Intl.DateTimeFormat(isChineseLanguage(language) ? 'zh-CN' : 'en', { dateStyle: 'medium', timeStyle: 'short' }).format(date);
}

/**
 * Gives the meta texts of a person, "born {{date}}" and "added {{date}}", in the language given
 * (the interface's own when none is), with empty parts dropped.
 */
export function usePersonMetaLine(language?: string): (meta: PersonMeta) => string[] {
  const { i18n } = useTranslation();
  const lang = isChineseLanguage(language ?? i18n.language) ? 'zh' : 'en';
  return useCallback(
    ({ born, added }: PersonMeta) => {
      const t = i18n.getFixedT(lang);
      const parts: string[] = [];
      const birth = text(born);
      if (birth) parts.push(t('persons.bornOn', { date: birth }));
      const moment = text(added) && formatAddedMoment(text(added), lang);
      if (moment) parts.push(t('persons.addedOn', { date: moment }));
      return parts;
    },
    [i18n, lang],
  );
}

interface EmployerSummaryNames {
  legal_name?: unknown;
  operating_name?: unknown;
}

/** An employer summary's legal name, else its operating name, else "—". */
export function employerListName(employer: EmployerSummaryNames | null | undefined): string {
  return text(employer?.legal_name) || text(employer?.operating_name) || NO_NAME;
}

interface TemplateSummary {
  template_id?: unknown;
  display_name?: { en?: unknown } | null;
}

/**
 * The English display name of the template with that id, `unnamed` when it has no English text,
 * or null when no such template is listed.
 */
export function templateEnglishName(
  templates: readonly TemplateSummary[] | null | undefined,
  templateId: unknown,
  unnamed: string,
): string | null {
  if (typeof templateId !== 'string' || templateId === '') return null;
  const template = templates?.find((candidate) => candidate.template_id === templateId);
  if (!template) return null;
  return text(template.display_name?.en) || unnamed;
}
