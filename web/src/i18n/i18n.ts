import i18next from 'i18next';
import { initReactI18next } from 'react-i18next';
import { enCommon } from './en/common';
import { enErrors } from './en/errors';
import { zhCommon } from './zh/common';
import { zhErrors } from './zh/errors';
import { spaceLatinValues } from './zh-spacing';

/** The web-storage key under which the chosen interface language is kept. */
export const LANGUAGE_STORAGE_KEY = 'language';

export type Language = 'en' | 'zh';

export const resources = {
  en: { common: enCommon, errors: enErrors },
  zh: { common: zhCommon, errors: zhErrors },
} as const;

/** Every code beginning with "zh" (in any case) is Chinese; every other code is English. */
export function isChineseLanguage(code: string | null | undefined): boolean {
  return typeof code === 'string' && code.toLowerCase().startsWith('zh');
}

/** A text that a service gives in both languages, e.g. a template's display name. */
export type LocalizedLabel = { readonly en?: string | null; readonly zh?: string | null };

/**
 * The Chinese text of a label when the language is Chinese and a Chinese text is given, else the
 * English one; the other language when the chosen one is missing, and "" when neither is given.
 */
export function localizedLabel(label: LocalizedLabel | null | undefined, lang: string | null | undefined): string {
  const en = label?.en ?? '';
  const zh = label?.zh ?? '';
  if (isChineseLanguage(lang) && zh !== '') return zh;
  return en !== '' ? en : zh;
}

/** The value of the root element's lang attribute for a language code. */
export function htmlLangFor(code: string | null | undefined): 'zh-CN' | 'en' {
  return isChineseLanguage(code) ? 'zh-CN' : 'en';
}

/**
 * The interface language of any code: "zh" for every code beginning with "zh" in any case ("ZH",
 * "zh-cn"), "en" for every other. The catalogue library matches codes by their exact case, so a
 * stored code is normalised before it reaches it; the texts, the root's lang and the active button
 * of the language switch then always agree.
 */
export function normalizeLanguage(code: string | null | undefined): Language {
  return isChineseLanguage(code) ? 'zh' : 'en';
}

function readStoredLanguage(): Language {
  try {
    return normalizeLanguage(globalThis.localStorage?.getItem(LANGUAGE_STORAGE_KEY));
  } catch {
    // Storage can be unavailable (private mode, a sandboxed frame): start in English.
    return 'en';
  }
}

function applyHtmlLang(code: string): void {
  if (typeof document !== 'undefined') document.documentElement.lang = htmlLangFor(code);
}

/** The one catalogue instance of the interface. */
export const i18nInstance = i18next.createInstance();

i18nInstance.on('languageChanged', applyHtmlLang);

void i18nInstance
  .use(initReactI18next)
  .use({
    type: 'postProcessor',
    name: 'zhSpacing',
    process: (text: string, _key: unknown, options: Record<string, unknown> | undefined, translator: { language?: string }) =>
      String(options?.lng ?? translator.language ?? '').startsWith('zh') ? spaceLatinValues(text, options) : text,
  })
  .init({
    resources,
    lng: readStoredLanguage(),
    fallbackLng: 'en',
    ns: ['common', 'errors'],
    defaultNS: 'common',
    // Keys are also built from codes that services send; a ":" in such a code must not be read as a
    // namespace prefix. Other namespaces are named with the `ns` option.
    nsSeparator: false,
    keySeparator: '.',
    // The texts are bundled: initialise synchronously so that nothing waits for the catalogue.
    initAsync: false,
    interpolation: {
      // React escapes text when it draws it; texts are never rendered as HTML.
      escapeValue: false,
      // A value passed with a lookup is never read for placeholders or references itself.
      skipOnVariables: true,
    },
    // A placeholder whose value was not passed becomes empty.
    missingInterpolationHandler: () => '',
    postProcess: ['zhSpacing'],
    returnNull: false,
    returnEmptyString: true,
    react: { useSuspense: false },
  });

applyHtmlLang(i18nInstance.language);

/**
 * Switches the interface language at once (every mounted component using the catalogue redraws and
 * the root element's lang follows), then stores the code so that the next start uses it.
 */
export async function setLanguage(lang: Language): Promise<void> {
  await i18nInstance.changeLanguage(lang);
  try {
    globalThis.localStorage?.setItem(LANGUAGE_STORAGE_KEY, lang);
  } catch {
    // The change still applies for this session.
  }
}

const listFormats = new Map<string, Intl.ListFormat>();

/**
 * Items joined as a plain list in the language's own way ("A, B, C" in English, "A、B、C" in
 * Chinese), for lists shown inside a text.
 */
export function listText(items: readonly string[], language: string | null | undefined): string {
  const lang = language?.startsWith('zh') ? 'zh' : 'en';
  let format = listFormats.get(lang);
  if (!format) {
    format = new Intl.ListFormat(lang, { type: 'conjunction', style: 'narrow' });
    listFormats.set(lang, format);
  }
  return format.format(items);
}

/** The code in use, as the instance reports it. */
export function currentLanguage(): string {
  return i18nInstance.language ?? 'en';
}

export default i18nInstance;
