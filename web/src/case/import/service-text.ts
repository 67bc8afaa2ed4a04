import { localizedText, type Localized } from '../../core/data/localized';
import { i18nInstance } from '../../i18n/i18n';

/** A service's text or localized text in the interface's language. */
export const serviceText = (x: string | Localized | null | undefined) => localizedText(x, i18nInstance.language);
