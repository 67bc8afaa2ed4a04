import { useTranslation } from 'react-i18next';
import { PageHeader } from '../../design/page-header';

/** Stands where a page of a later build will be. */
export function PlaceholderPage({ titleKey }: { titleKey: string }) {
  const { t } = useTranslation();
  return (
    <div data-testid="placeholder-page">
      <PageHeader title={t(titleKey)} description={t('placeholder.notYet')} />
    </div>
  );
}
