import type { ComponentProps } from 'react';
import { mergeClassNames } from './merge-class-names';

export function Textarea({ className, ...props }: ComponentProps<'textarea'>) {
  return (
    <textarea
      className={mergeClassNames(
        'block min-h-[84px] w-full resize-y rounded-md border border-border-strong bg-background-subtle px-3 py-2',
        'text-sm text-foreground-primary shadow-[inset_0_1px_0_var(--border-light)]',
        'placeholder:text-foreground-muted hover:border-border-hover',
        'focus-visible:outline-none focus-visible:border-accent-500 focus-visible:shadow-focus',
        'disabled:cursor-not-allowed disabled:opacity-50 disabled:bg-background-muted',
        className,
      )}
      {...props}
    />
  );
}
