import { useTranslation } from 'react-i18next';
import { isChineseLanguage, setLanguage, type Language } from '../i18n/i18n';
import { mergeClassNames } from './merge-class-names';

const CHOICES: { code: Language; label: string }[] = [
  { code: 'en', label: 'EN' },
  { code: 'zh', label: '中文' },
];

/** Two buttons, "EN" and "中文"; a press switches the interface language and keeps the choice. */
export function LanguageSwitch() {
  const { i18n } = useTranslation();
  const active: Language = isChineseLanguage(i18n.language) ? 'zh' : 'en';
  return (
    <div className="inline-flex rounded-md border border-border p-0.5" role="group">
      {CHOICES.map(({ code, label }) => (
        <button
          key={code}
          type="button"
          aria-pressed={active === code}
          onClick={() => void setLanguage(code)}
          className={mergeClassNames(
            'rounded px-2 py-0.5 text-xs font-medium focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-ink',
            active === code ? 'bg-accent-500 text-accent-foreground' : 'text-foreground-secondary hover:bg-background-hover',
          )}
        >
          {label}
        </button>
      ))}
    </div>
  );
}
