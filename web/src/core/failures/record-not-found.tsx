import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';

export interface RecordNotFoundProps {
  message: string;
  backTo: string;
  backLabel: string;
}

/** The block a record page shows when its record does not exist (any more). */
export function RecordNotFound({ message, backTo, backLabel }: RecordNotFoundProps) {
  const { t } = useTranslation();
  return (
    <div role="status" data-testid="record-not-found" className="mx-auto max-w-lg space-y-3 p-8 text-center">
      <h2 className="text-lg font-semibold text-foreground-primary">{t('notFound.title')}</h2>
      <p className="text-foreground-secondary">{message}</p>
      <Link to={backTo} className="text-accent-ink underline-offset-4 hover:underline">
        {backLabel}
      </Link>
    </div>
  );
}
