// Makes a person a representative: chosen from People, or created on the spot as a representative.
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { useRepresentativeMutations } from '../../core/data/applications';
import { showFailureToast } from '../../core/reporting/failure-notice';
import { TovaneError } from '../../core/services/service-requester';
import { PersonPicker } from '../choosers/person-picker';
import { representativeId, type Representative } from './representative-labels';

export interface AddRepresentativePickerProps {
  /** The new representative, or the existing one when the person already is one. */
  onAdded?: (representativeId: string, created: Representative | null) => void;
  disabled?: boolean;
}

export function AddRepresentativePicker({ onAdded, disabled = false }: AddRepresentativePickerProps) {
  const { t } = useTranslation();
  const { add } = useRepresentativeMutations();
  const addPerson = async (personId: string) => {
    if (!personId) return;
    try {
      const made = (await add.mutateAsync(personId)) as unknown as Representative | null;
      toast.success(made?.is_default ? t('representatives.addedDefault') : t('representatives.added'));
      if (made && representativeId(made)) onAdded?.(representativeId(made), made);
    } catch (error) {
      if (error instanceof TovaneError && error.code === 'representative_exists') {
        toast.info(t('representatives.exists'));
        const existing = (error.details as { representative_id?: string } | null)?.representative_id;
        if (existing) onAdded?.(existing, null);
        return;
      }
      showFailureToast(t, error, 'save');
    }
  };
  return (
    <PersonPicker
      value={null}
      ariaLabel={t('representatives.add')}
      allowCreate
      createKind="representative"
      disabled={disabled || add.isPending}
      onChange={(id) => void addPerson(id)}
    />
  );
}
