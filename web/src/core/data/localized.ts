// The service's localized names shown in the interface's language, and readable key names.
import { useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { isChineseLanguage, localizedLabel } from '../../i18n/i18n';

export interface Localized {
  en?: string | null;
  zh?: string | null;
}

/** A service's name or value, given as a plain text or as a localized text, in the language. */
export function localizedText(value: string | Localized | null | undefined, language: string): string {
  return typeof value === 'string' ? value : localizedLabel(value, language);
}

/** Items as a list of the language ("A, B and C", "A、B和C"); beyond `limit` items, the first `limit`
 * with the language's list separator, then " …" (the list goes on). */
export function listText(language: string, items: readonly string[], limit = Infinity): string {
  const format = new Intl.ListFormat(isChineseLanguage(language) ? 'zh' : 'en', { type: 'conjunction' });
  if (items.length <= limit) return format.format(items);
  const separator = format.formatToParts(['a', 'b', 'c']).find((part) => part.type === 'literal')?.value ?? ', ';
  return `${items.slice(0, limit).join(separator)} …`;
}

export function localizedValues(language: string, fallback: string) {
  const chinese = isChineseLanguage(language);
  return {
    of: (x: Localized | null | undefined) => (chinese && x?.zh ? x.zh : x?.en || fallback),
    en: (x: Localized | null | undefined) => x?.en || fallback,
    value: (key: string, valueNames: Record<string, Localized> | null | undefined) => valueNames?.[key]?.en || key,
    bool: (b: boolean) => (b ? 'Yes' : 'No'),
    list: (items: string[]) => listText(language, items),
  };
}

/** localizedValues in the interface's language, with "common.unnamed" as the fallback. */
export function useLocalizedValues() {
  const { t, i18n } = useTranslation();
  const fallback = t('common.unnamed');
  const language = i18n.language || 'en';
  return useMemo(() => localizedValues(language, fallback), [language, fallback]);
}

type Field = { value_names?: Record<string, Localized> };
type Descriptor = { correct?: { fields?: Field[] | Record<string, Field> }; create?: { fields?: Field[] | Record<string, Field> } };

export function allValueNames(descriptor: Descriptor | null | undefined): Record<string, Localized> {
  const merged: Record<string, Localized> = {};
  for (const part of [descriptor?.correct, descriptor?.create]) {
    const fields = part?.fields;
    for (const field of Array.isArray(fields) ? fields : Object.values(fields ?? {})) Object.assign(merged, field.value_names ?? {});
  }
  return merged;
}

export function humanizeKey(key: string): string {
  const text = key.replace(/_/g, ' ');
  return text.charAt(0).toUpperCase() + text.slice(1);
}
