// Asks for a default representative when there are several and none is the default, so that new
// cases get one.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { needsDefaultRepresentative, useRepresentativeMutations, useRepresentatives } from '../../core/data/applications';
import { showFailureToast } from '../../core/reporting/failure-notice';
import { Alert } from '../../design/alert';
import { Button } from '../../design/button';
import { mergeClassNames } from '../../design/merge-class-names';
import { representativeId, useRepresentativeLabels, type Representative } from './representative-labels';

export interface DefaultRepresentativeNudgeProps {
  className?: string;
}

export function DefaultRepresentativeNudge({ className }: DefaultRepresentativeNudgeProps) {
  const { t, i18n } = useTranslation();
  const active = useRepresentatives(false);
  const list = (active.data ?? []) as unknown as Representative[];
  const labelOf = useRepresentativeLabels(list);
  const { update } = useRepresentativeMutations();
  const [chosen, setChosen] = useState('');
  if (!needsDefaultRepresentative(list)) return null;

  const choice = list.find((r) => representativeId(r) === chosen);
  const makeDefault = async () => {
    if (!choice) return;
    try {
      await update.mutateAsync({ id: representativeId(choice), body: { is_default: true, expected_revision: choice.revision } });
      toast.success(t('representatives.defaultSet', { name: labelOf(choice) }));
      setChosen('');
    } catch (error) {
      showFailureToast(t, error, 'save');
    }
  };
  return (
    <Alert className={mergeClassNames('flex flex-col gap-2', className)} data-testid="default-representative-nudge">
      <p className="text-sm">{t('representatives.pickDefault', { count: list.length })}</p>
      <div className="flex flex-wrap items-center gap-2">
        <select
          aria-label={t('representatives.choose')}
          className="h-9 min-w-56 rounded-md border border-border bg-background-elevated px-2 text-sm text-foreground-primary"
          value={chosen}
          disabled={update.isPending}
          onChange={(event) => setChosen(event.currentTarget.value)}
        >
          <option value="">{i18n.getFixedT('en')('representatives.choose')}</option>
          {list.map((r) => (
            <option key={representativeId(r)} value={representativeId(r)}>
              {labelOf(r)}
            </option>
          ))}
        </select>
        <Button type="button" size="sm" disabled={!choice} loading={update.isPending} onClick={() => void makeDefault()}>
          {t('representatives.makeDefault')}
        </Button>
      </div>
    </Alert>
  );
}
