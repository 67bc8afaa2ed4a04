import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { mergeClassNames } from './merge-class-names';
import { Tooltip } from './tooltip';
import { formatCalendarDate, formatDateTimeParts, type DateTimeStyle } from './date-time.utils';

/** Milliseconds until 50 ms after the next full minute. */
function untilNextMinute(now: number): number {
  return 60_000 - (now % 60_000) + 50;
}

/** The current moment, refreshed just after each full minute and whenever the page shows again. */
export function useNow(): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const tick = () => {
      const current = new Date();
      setNow(current);
      clearTimeout(timer);
      timer = setTimeout(tick, untilNextMinute(current.getTime()));
    };
    timer = setTimeout(tick, untilNextMinute(Date.now()));
    // After a sleep the timer is late; the page becoming visible again refreshes at once.
    const onVisibility = () => {
      if (document.visibilityState === 'visible') tick();
    };
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, []);
  return now;
}

interface DateTimeTextProps {
  value: Date | string | number;
  style?: DateTimeStyle;
  className?: string;
}

/** A moment in the representative's time zone; its tooltip tells the forms' (Vancouver) time. */
export function DateTimeText({ value, style = 'full', className }: DateTimeTextProps) {
  const { t, i18n } = useTranslation();
  const parts = formatDateTimeParts(value, i18n.language, style);
  if (!parts.valid) return null;
  const iso = (value instanceof Date ? value : new Date(value)).toISOString();
  return (
    <Tooltip content={t('time.formHint', { form: parts.form })}>
      <time dateTime={iso} className={mergeClassNames('cursor-default', className)}>
        {parts.local}
      </time>
    </Tooltip>
  );
}

/** The current moment, with a warning when "today" here is not "today" in Vancouver. */
export function NowLine({ className }: { className?: string }) {
  const { t, i18n } = useTranslation();
  const now = useNow();
  const parts = formatDateTimeParts(now, i18n.language, 'short');
  const day = formatCalendarDate(parts.formDay, i18n.language);
  let text = t('time.now', { local: parts.local });
  if (parts.dayDiffers) text += ' ' + t(parts.monthDiffers ? 'time.monthDiffers' : 'time.dayDiffers', { day });
  return (
    <p
      data-day-differs={parts.dayDiffers || undefined}
      className={[
        'text-xs',
        parts.dayDiffers
          ? 'rounded-md border border-warning-border bg-warning-bg px-2 py-1 font-medium text-foreground-primary'
          : 'text-foreground-secondary',
        className,
      ]
        .filter(Boolean)
        .join(' ')}
    >
      {text}
    </p>
  );
}

interface AsOfLineProps {
  /** The Vancouver day the forms carry, "YYYY-MM-DD". */
  asOf: string;
  /** The moment the forms were made or the portal fill started. */
  at: Date | string | number;
  portal?: boolean;
  className?: string;
}

/** The date a set of forms carries and when it was made; warns when that day is not today here. */
export function AsOfLine({ asOf, at, portal = false, className }: AsOfLineProps) {
  const { t, i18n } = useTranslation();
  const parts = formatDateTimeParts(at, i18n.language, 'short');
  const text = t(portal ? 'time.asOfPortal' : 'time.asOf', {
    day: formatCalendarDate(asOf, i18n.language),
    local: parts.local,
  });
  const sameDay = parts.localDay === asOf;
  return (
    <p
      data-day-differs={sameDay ? undefined : true}
      className={['text-xs', sameDay ? 'text-foreground-secondary' : 'font-medium text-warning-600', className].filter(Boolean).join(' ')}
    >
      {text}
    </p>
  );
}
