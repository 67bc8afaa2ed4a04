// A labelled group of radio choices, each with an optional hint line; used by the export dialog
// and the case list's status filter.
import { useId, type ReactNode } from 'react';
import { mergeClassNames } from '../../design/merge-class-names';

export interface Choice<T extends string> {
  value: T;
  label: ReactNode;
  hint?: ReactNode;
  disabled?: boolean;
}

interface ChoiceListProps<T extends string> {
  label: ReactNode;
  hideLabel?: boolean;
  value: T;
  choices: readonly Choice<T>[];
  onChange: (value: T) => void;
  disabled?: boolean;
  /** "row": compact buttons side by side (filters); "cards": one bordered card per choice. */
  look?: 'row' | 'cards';
  className?: string;
}

export function ChoiceList<T extends string>({
  label,
  hideLabel = false,
  value,
  choices,
  onChange,
  disabled = false,
  look = 'cards',
  className,
}: ChoiceListProps<T>) {
  const name = useId();
  return (
    <fieldset className={mergeClassNames('min-w-0', className)} disabled={disabled}>
      <legend className={hideLabel ? 'sr-only' : 'mb-1.5 text-sm font-medium text-foreground-secondary'}>{label}</legend>
      <div className={look === 'row' ? 'inline-flex flex-wrap gap-1 rounded-md border border-border p-0.5' : 'grid gap-2'}>
        {choices.map((choice) => {
          const checked = choice.value === value;
          return (
            <label
              key={choice.value}
              className={mergeClassNames(
                'flex cursor-pointer items-start gap-2 text-sm',
                look === 'row'
                  ? 'rounded px-3 py-1 has-[:focus-visible]:ring-2 has-[:focus-visible]:ring-accent-ink'
                  : 'rounded-md border border-border px-3 py-2 has-[:focus-visible]:ring-2 has-[:focus-visible]:ring-accent-ink',
                checked && (look === 'row' ? 'bg-accent-50 font-medium text-accent-ink' : 'border-accent-500 bg-accent-50'),
                (choice.disabled || disabled) && 'cursor-not-allowed opacity-50',
              )}
            >
              <input
                type="radio"
                name={name}
                value={choice.value}
                checked={checked}
                disabled={choice.disabled}
                onChange={() => onChange(choice.value)}
                className={look === 'row' ? 'sr-only' : 'mt-0.5 accent-[var(--accent-500)]'}
              />
              <span className="min-w-0">
                <span className="block">{choice.label}</span>
                {choice.hint && <span className="block text-xs text-foreground-secondary">{choice.hint}</span>}
              </span>
            </label>
          );
        })}
      </div>
    </fieldset>
  );
}

/** A native select styled as the design's fields. */
export function selectClassNames(className?: string) {
  return mergeClassNames(
    'h-8 w-full rounded-md border border-border-strong bg-background-elevated px-2 text-sm text-foreground-primary',
    'hover:border-border-hover focus-visible:border-accent-500 focus-visible:outline-none disabled:cursor-not-allowed disabled:opacity-50',
    className,
  );
}
