// A short list of options as a row of toggle buttons (a radio group): arrow keys move and choose.
import { useRef, type KeyboardEvent } from 'react';
import { mergeClassNames } from '../../design/merge-class-names';

export type ChoiceTone = 'default' | 'warning' | 'positive';

export interface ChoiceOption {
  value: string;
  label: string;
  tone?: ChoiceTone;
  disabled?: boolean;
}

export interface ChoiceGroupProps {
  id?: string;
  name?: string;
  options: readonly ChoiceOption[];
  value: string;
  onChange: (value: string) => void;
  ariaLabel?: string;
  ariaLabelledBy?: string;
  disabled?: boolean;
  error?: boolean;
  onBlur?: () => void;
  className?: string;
}

const TONES: Record<ChoiceTone, string> = {
  default: 'data-[checked=true]:bg-accent-500 data-[checked=true]:text-accent-foreground data-[checked=true]:border-accent-500',
  warning: 'data-[checked=true]:bg-warning-500 data-[checked=true]:text-white data-[checked=true]:border-warning-500',
  positive: 'data-[checked=true]:bg-success-500 data-[checked=true]:text-white data-[checked=true]:border-success-500',
};

export function ChoiceGroup({
  id,
  name,
  options,
  value,
  onChange,
  ariaLabel,
  ariaLabelledBy,
  disabled = false,
  error = false,
  onBlur,
  className,
}: ChoiceGroupProps) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const enabled = options.map((o, i) => (o.disabled ? -1 : i)).filter((i) => i >= 0);
  const checkedIndex = options.findIndex((o) => o.value === value);
  const tabStop = checkedIndex >= 0 ? checkedIndex : (enabled[0] ?? -1);

  const move = (from: number, step: number) => {
    if (!enabled.length) return;
    const at = enabled.indexOf(from);
    const next = enabled[(at + step + enabled.length) % enabled.length]!;
    refs.current[next]?.focus();
    onChange(options[next]!.value);
  };

  const handleKeyDown = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    if (event.key === 'ArrowRight' || event.key === 'ArrowDown') {
      event.preventDefault();
      move(index, 1);
    } else if (event.key === 'ArrowLeft' || event.key === 'ArrowUp') {
      event.preventDefault();
      move(index, -1);
    }
  };

  return (
    <div
      id={id}
      role="radiogroup"
      aria-label={ariaLabel}
      aria-labelledby={ariaLabelledBy}
      aria-invalid={error || undefined}
      data-field-name={name}
      className={mergeClassNames('inline-flex flex-wrap gap-1', className)}
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) onBlur?.();
      }}
    >
      {options.map((option, index) => {
        const checked = option.value === value;
        return (
          <button
            key={option.value}
            ref={(element) => {
              refs.current[index] = element;
            }}
            type="button"
            role="radio"
            aria-checked={checked}
            data-checked={checked}
            tabIndex={index === tabStop ? 0 : -1}
            disabled={disabled || option.disabled}
            onClick={() => onChange(option.value)}
            onKeyDown={(event) => handleKeyDown(event, index)}
            className={mergeClassNames(
              'rounded-md border border-border-strong bg-background-elevated px-3 py-1 text-sm text-foreground-primary',
              'hover:bg-background-hover focus-visible:outline-none focus-visible:shadow-focus disabled:opacity-50',
              error && !checked && 'border-error-500',
              TONES[option.tone ?? 'default'],
            )}
          >
            {option.label}
          </button>
        );
      })}
    </div>
  );
}
