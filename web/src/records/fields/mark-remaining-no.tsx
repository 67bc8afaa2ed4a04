// A list of yes/no questions, one row each, with a button that answers No to every open one.
import type { HTMLAttributes, ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../design/button';
import { mergeClassNames } from '../../design/merge-class-names';
import { ChoiceGroup, type ChoiceTone } from './choice-group';

export interface YesNoChoice {
  value: string;
  label: string;
}

export interface MarkRemainingItem {
  key: string;
  label: ReactNode;
  description?: ReactNode;
  no: YesNoChoice;
  yes: YesNoChoice;
  yesTone?: ChoiceTone;
  /** The current answer: the no or yes value, or "" while unanswered. */
  value: string;
  disabled?: boolean;
  status?: ReactNode;
  footer?: ReactNode;
  /** Shown under the row while it is answered yes. */
  details?: ReactNode;
  rowProps?: HTMLAttributes<HTMLDivElement>;
}

export interface MarkRemainingNoProps {
  items: readonly MarkRemainingItem[];
  onAnswer: (key: string, value: string) => void;
  /** Answers no for the given (unanswered, enabled) items; when absent, onAnswer is called for each. */
  onMarkRemaining?: (keys: string[]) => void;
  markRemainingLabel?: ReactNode;
  title?: ReactNode;
}

export function MarkRemainingNo({ items, onAnswer, onMarkRemaining, markRemainingLabel, title }: MarkRemainingNoProps) {
  const { t } = useTranslation();
  const open = items.filter((item) => item.value === '' && !item.disabled);
  const markAll = () => {
    const keys = open.map((item) => item.key);
    if (onMarkRemaining) onMarkRemaining(keys);
    else for (const item of open) onAnswer(item.key, item.no.value);
  };
  const label =
    markRemainingLabel ??
    (open[0] ? `${open[0].no.label === t('records.choice.no') ? t('layout.markRemainingNo') : open[0].no.label} (${open.length})` : null);
  return (
    <div className="flex flex-col gap-2">
      {title && <h4 className="text-sm font-semibold text-foreground-primary">{title}</h4>}
      {items.map((item) => {
        const unanswered = item.value === '';
        return (
          <div
            key={item.key}
            {...item.rowProps}
            data-unanswered={unanswered || undefined}
            className={mergeClassNames(
              'flex flex-col gap-1 rounded-md border border-border px-3 py-2',
              unanswered && 'border-warning-border bg-warning-bg',
              item.rowProps?.className,
            )}
          >
            <div className="flex flex-wrap items-center gap-3">
              <div className="flex-1 text-sm">
                <div className="text-foreground-primary">{item.label}</div>
                {item.description && <div className="text-xs text-foreground-muted">{item.description}</div>}
              </div>
              {item.status}
              <ChoiceGroup
                ariaLabel={typeof item.label === 'string' ? item.label : undefined}
                options={[
                  { value: item.no.value, label: item.no.label },
                  { value: item.yes.value, label: item.yes.label, tone: item.yesTone ?? 'warning' },
                ]}
                value={item.value}
                onChange={(value) => onAnswer(item.key, value)}
                disabled={item.disabled}
              />
            </div>
            {item.value === item.yes.value && item.details}
            {item.footer}
          </div>
        );
      })}
      {open.length > 0 && label && (
        <Button type="button" variant="secondary" size="sm" className="self-start" onClick={markAll}>
          {label}
        </Button>
      )}
    </div>
  );
}
