// The collapsed technical details of a failure, with the Report button when there is a record of it.
import { useTranslation } from 'react-i18next';
import type { FailureRecord } from '../failures/failure';
import { ReportButton } from './report-dialog';

export function FailureDetails({ text, failure }: { text: string; failure?: FailureRecord | null }) {
  const { t } = useTranslation();
  return (
    <div className="grid gap-2">
      {failure && (
        <div>
          <ReportButton failure={failure} />
        </div>
      )}
      <details className="text-xs text-foreground-secondary">
        <summary className="cursor-pointer select-none">{t('generate.details')}</summary>
        <pre className="mt-1 overflow-x-auto whitespace-pre-wrap break-words rounded bg-background-subtle p-2 font-mono">{text}</pre>
      </details>
    </div>
  );
}
