// Whether a family member is living or deceased, as the drawer's two buttons record it.
import { useTranslation } from 'react-i18next';
import type { useFactMutations } from '../../core/data/records';
import { showFailureToast } from '../../core/reporting/failure-notice';
import { toast } from 'sonner';
import { ALIVE_ABSENCE_KIND, type FactRowData } from '../../records';

export function useMemberLife(mutations: ReturnType<typeof useFactMutations>) {
  const { t } = useTranslation();
  /** Records "living"; a death on file is asked about and deleted first. */
  const recordLiving = async () => {
    try {
      await mutations.add.mutateAsync({ factType: 'fact_absence', values: { kind: ALIVE_ABSENCE_KIND } });
      toast.success(t('applications.saved'));
    } catch (error) {
      showFailureToast(t, error, 'save');
      throw error;
    }
  };
  const recordDeceased = async (living: FactRowData | null) => {
    try {
      if (living)
        await mutations.remove.mutateAsync({ factType: 'fact_absence', factId: living.fact_id, revision: living.revision, row: living });
    } catch (error) {
      showFailureToast(t, error, 'save');
    }
  };
  return { recordLiving, recordDeceased };
}
