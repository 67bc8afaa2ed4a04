import type { ComponentProps } from 'react';
import { mergeClassNames } from './merge-class-names';

export type IconCircleVariant = 'purple' | 'indigo' | 'teal' | 'orange' | 'success' | 'warning' | 'error';
export type IconCircleSize = 'sm' | 'md' | 'lg';

const VARIANTS: Record<IconCircleVariant, string> = {
  purple: 'bg-avatar-purple-bg text-avatar-purple-text',
  indigo: 'bg-avatar-indigo-bg text-avatar-indigo-text',
  teal: 'bg-avatar-teal-bg text-avatar-teal-text',
  orange: 'bg-avatar-orange-bg text-avatar-orange-text',
  success: 'bg-success-bg text-success-600',
  warning: 'bg-warning-bg text-warning-600',
  error: 'bg-error-bg text-error-600',
};

const SIZES: Record<IconCircleSize, string> = {
  sm: 'size-8 p-2',
  md: 'size-12 p-3',
  lg: 'size-16 p-4',
};

interface IconCircleProps extends ComponentProps<'div'> {
  variant?: IconCircleVariant;
  size?: IconCircleSize;
}

export function IconCircle({ variant = 'indigo', size = 'md', className, ...props }: IconCircleProps) {
  return (
    <div
      className={mergeClassNames(
        'inline-flex shrink-0 items-center justify-center rounded-full',
        VARIANTS[variant],
        SIZES[size],
        className,
      )}
      {...props}
    />
  );
}
