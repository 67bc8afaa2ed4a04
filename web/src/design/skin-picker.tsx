import { useTranslation } from 'react-i18next';
import { SKINS, useTheme } from './theme-provider';
import { mergeClassNames } from './merge-class-names';

/** A radio group of the three skins; a press sets the skin. */
export function SkinPicker() {
  const { t } = useTranslation();
  const { skin, setSkin } = useTheme();
  return (
    <div role="radiogroup" aria-label={t('ui.skinSwitcher')} className="inline-flex gap-1">
      {SKINS.map((s) => (
        <button
          key={s}
          type="button"
          role="radio"
          aria-checked={skin === s}
          onClick={() => setSkin(s)}
          className={mergeClassNames(
            'rounded border px-2 py-0.5 text-xs focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-ink',
            skin === s ? 'border-accent-500 font-semibold text-foreground-primary' : 'border-border text-foreground-secondary',
          )}
        >
          {t(`ui.skins.${s}`)}
        </button>
      ))}
    </div>
  );
}
