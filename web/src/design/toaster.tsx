import { useTranslation } from 'react-i18next';
import { Toaster as SonnerToaster } from 'sonner';

/**
 * The toast area at the bottom right: rich colours per kind and a close button on every toast (a
 * toast that never times out, such as the update notice, is dismissed with it). Its own theme is
 * always light, whatever the page's theme.
 */
export function Toaster() {
  const { t } = useTranslation();
  return (
    <SonnerToaster
      theme="light"
      position="bottom-right"
      richColors
      closeButton
      toastOptions={{ closeButtonAriaLabel: t('common.close') }}
    />
  );
}
