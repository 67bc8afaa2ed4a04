import { useTranslation } from 'react-i18next';
import { SESSION_DURATION_CHOICES, type SessionDurationDays } from './session-policy';

export function SessionDurationSelect({
  id,
  value,
  onChange,
}: {
  id: string;
  value: SessionDurationDays;
  onChange: (days: SessionDurationDays) => void;
}) {
  const { t } = useTranslation();
  return (
    <select
      id={id}
      value={value}
      onChange={(e) => onChange(Number(e.target.value) as SessionDurationDays)}
      className="rounded-md border border-border bg-background-elevated px-2 py-1.5 text-sm text-foreground-primary"
    >
      {SESSION_DURATION_CHOICES.map((d) => (
        <option key={d} value={d}>
          {t(`sessionDuration.d${d}`)}
        </option>
      ))}
    </select>
  );
}
