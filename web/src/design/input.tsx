import type { ComponentProps } from 'react';
import { mergeClassNames } from './merge-class-names';

interface InputProps extends ComponentProps<'input'> {
  /** Shows the field as holding an error. */
  error?: boolean;
}

export function Input({ error = false, className, ...props }: InputProps) {
  return (
    <input
      autoCapitalize="off"
      autoCorrect="off"
      spellCheck={false}
      aria-invalid={error || undefined}
      className={mergeClassNames(
        'block h-8 w-full rounded-md border border-border-strong bg-background-elevated px-3 py-1 text-sm',
        'text-foreground-primary placeholder:text-foreground-muted hover:border-border-hover',
        'focus-visible:outline-none focus-visible:border-accent-500 focus-visible:shadow-focus',
        'disabled:cursor-not-allowed disabled:opacity-50 disabled:bg-background-subtle',
        error && 'border-error-500 hover:border-error-500 focus-visible:border-error-500 focus-visible:shadow-[0_0_0_3px_var(--error-bg)]',
        className,
      )}
      {...props}
    />
  );
}
