import type { ComponentProps } from 'react';
import { mergeClassNames } from './merge-class-names';

export type BadgeVariant =
  'default' | 'active' | 'success' | 'approved' | 'warning' | 'attention' | 'error' | 'info' | 'secondary' | 'outline';

const accent = 'bg-accent-50 text-accent-ink border-accent-100';
const success = 'bg-success-bg text-success-600 border-success-border';
const warning = 'bg-warning-bg text-warning-600 border-warning-border';

const VARIANTS: Record<BadgeVariant, string> = {
  default: accent,
  active: accent,
  success,
  approved: success,
  warning,
  attention: warning,
  error: 'bg-error-bg text-error-600 border-error-border',
  info: 'bg-info-bg text-info-600 border-info-border',
  secondary: 'bg-background-subtle text-foreground-secondary border-border',
  outline: 'bg-transparent text-foreground-secondary border-border',
};

interface BadgeProps extends ComponentProps<'span'> {
  variant?: BadgeVariant;
  /** Accepted for callers that pass it; it has no effect. */
  glow?: boolean;
}

export function Badge({ variant = 'default', glow: _glow, className, ...props }: BadgeProps) {
  return (
    <span
      className={mergeClassNames(
        'inline-flex items-center rounded-full border px-2 py-0.5 text-[11px] font-semibold leading-none',
        VARIANTS[variant],
        className,
      )}
      {...props}
    />
  );
}
