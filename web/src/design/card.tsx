import type { ComponentProps } from 'react';
import { mergeClassNames } from './merge-class-names';

interface CardProps extends ComponentProps<'div'> {
  /** The border darkens on hover and the cursor becomes a pointer. */
  hoverable?: boolean;
}

export function Card({ hoverable = false, className, ...props }: CardProps) {
  return (
    <div
      className={mergeClassNames(
        'rounded-[var(--radius-card)] border border-[var(--rule-frame)] bg-background-elevated text-foreground-primary',
        'shadow-[var(--shadow-card)] transition-colors duration-fast',
        hoverable && 'cursor-pointer hover:border-border-hover',
        className,
      )}
      {...props}
    />
  );
}

export function CardHeader({ className, ...props }: ComponentProps<'div'>) {
  return <div className={mergeClassNames('flex flex-col gap-1.5 p-6', className)} {...props} />;
}

/** The card's title, a level-3 heading unless `level` says otherwise (a page's own title is level 1). */
export function CardTitle({ className, level = 3, ...props }: ComponentProps<'h3'> & { level?: 1 | 2 | 3 }) {
  const Heading = `h${level}` as const;
  return (
    <Heading
      className={mergeClassNames('font-display text-2xl font-semibold leading-none tracking-tight text-foreground-primary', className)}
      {...props}
    />
  );
}

export function CardDescription({ className, ...props }: ComponentProps<'p'>) {
  return <p className={mergeClassNames('text-sm text-foreground-secondary', className)} {...props} />;
}

export function CardContent({ className, ...props }: ComponentProps<'div'>) {
  return <div className={mergeClassNames('p-6 pt-0', className)} {...props} />;
}

export function CardFooter({ className, ...props }: ComponentProps<'div'>) {
  return <div className={mergeClassNames('flex items-center p-6 pt-0', className)} {...props} />;
}
