// The check's buttons, where the case page and its forms panel show them: "Check", "Check results"
// with the count of issues while the results are closed, and "Fix next →".
import { useTranslation } from 'react-i18next';
import { Button } from '../../design/button';

export interface CheckActionsProps {
  onCheck?: (() => void) | null;
  checking?: boolean;
  issueCount: number;
  drawerOpen: boolean;
  onToggleResults?: (() => void) | null;
  onFixNext?: (() => void) | null;
  checkVariant?: 'primary' | 'secondary';
}

export function CheckActions({
  onCheck,
  checking,
  issueCount,
  drawerOpen,
  onToggleResults,
  onFixNext,
  checkVariant = 'secondary',
}: CheckActionsProps) {
  const { t } = useTranslation();
  return (
    <>
      {onCheck && (
        <Button variant={checkVariant} loading={checking} onClick={onCheck}>
          {t('applications.check')}
        </Button>
      )}
      {onToggleResults && issueCount > 0 && (
        <Button variant="secondary" aria-expanded={drawerOpen} onClick={onToggleResults}>
          {t('caseOutline.showCheckResults')}
          {!drawerOpen && ` (${issueCount})`}
        </Button>
      )}
      {onFixNext && (
        <Button variant="secondary" onClick={onFixNext}>
          {t('caseOutline.fixNextItem')}
        </Button>
      )}
    </>
  );
}
