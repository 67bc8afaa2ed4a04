// What changed elsewhere while a row was open here: fields taken in, and clashes to pick.
import { useTranslation } from 'react-i18next';
import { Alert, AlertBody } from '../../design/alert';
import { Button } from '../../design/button';
import { localizedLabel, listText } from '../../i18n/i18n';
import type { FactField } from '../form-engine/types';
import type { ConflictClash, EditConflict } from './edit-conflict';

export interface ConflictPanelProps {
  conflict: EditConflict;
  fields: readonly FactField[];
  onPick: (field: string, picked: 'theirs' | 'mine') => void;
  disabled?: boolean;
}

function useShownValue(fields: readonly FactField[]) {
  const { t, i18n } = useTranslation();
  return (key: string, value: string) => {
    const field = fields.find((f) => f.key === key);
    if (value.trim() === '') return t('conflict.empty');
    if (field?.refers_to) return t('conflict.another');
    if (field?.type === 'boolean') return value === 'true' ? t('records.choice.yes') : t('records.choice.no');
    return localizedLabel(field?.value_names?.[value], i18n.language) || value;
  };
}

export function ConflictChoice({
  clash,
  fields,
  onPick,
  disabled,
}: {
  clash: ConflictClash;
  fields: readonly FactField[];
  onPick: ConflictPanelProps['onPick'];
  disabled?: boolean;
}) {
  const { t, i18n } = useTranslation();
  const shown = useShownValue(fields);
  const field = fields.find((f) => f.key === clash.field);
  const name = localizedLabel(field?.display_name, i18n.language) || clash.field;
  return (
    <div className="flex flex-col gap-1" data-field-name={clash.field} role="group" aria-label={name}>
      <span className="text-sm font-medium">{name}</span>
      <div className="flex flex-wrap gap-2">
        <Button
          type="button"
          size="sm"
          variant={clash.picked === 'theirs' ? 'primary' : 'secondary'}
          aria-pressed={clash.picked === 'theirs'}
          disabled={disabled}
          onClick={() => onPick(clash.field, 'theirs')}
        >
          {t('conflict.useTheirs', { value: shown(clash.field, clash.theirs) })}
        </Button>
        <Button
          type="button"
          size="sm"
          variant={clash.picked === 'mine' ? 'primary' : 'secondary'}
          aria-pressed={clash.picked === 'mine'}
          disabled={disabled}
          onClick={() => onPick(clash.field, 'mine')}
        >
          {t('conflict.keepMine', { value: shown(clash.field, clash.mine) })}
        </Button>
      </div>
    </div>
  );
}

export function ConflictPanel({ conflict, fields, onPick, disabled }: ConflictPanelProps) {
  const { t, i18n } = useTranslation();
  const names = conflict.taken.map((key) => localizedLabel(fields.find((f) => f.key === key)?.display_name, i18n.language) || key);
  return (
    <Alert variant="default" data-testid="conflict-panel">
      <AlertBody className="flex flex-col gap-3">
        {conflict.clashes.length > 0 && <p>{t('conflict.record')}</p>}
        {conflict.clashes.map((clash) => (
          <ConflictChoice key={clash.field} clash={clash} fields={fields} onPick={onPick} disabled={disabled} />
        ))}
        {conflict.taken.length > 0 && <p>{t('conflict.recordTaken', { fields: listText(names, i18n.language) })}</p>}
      </AlertBody>
    </Alert>
  );
}
