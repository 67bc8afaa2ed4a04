import type { ComponentProps } from 'react';
import { LoaderCircle } from 'lucide-react';
import { mergeClassNames } from './merge-class-names';

export type ButtonVariant = 'primary' | 'default' | 'accent' | 'secondary' | 'ghost' | 'destructive' | 'outline' | 'link';
export type ButtonSize = 'sm' | 'default' | 'lg';

const solid = 'bg-accent-500 text-accent-foreground shadow-xs hover:bg-accent-600 active:bg-accent-700';

const VARIANTS: Record<ButtonVariant, string> = {
  primary: solid,
  default: solid,
  accent: solid,
  secondary: 'bg-background-elevated text-foreground-primary border border-border hover:bg-background-hover',
  ghost: 'bg-transparent text-foreground-secondary hover:bg-background-hover hover:text-foreground-primary',
  destructive: 'bg-error-solid text-white shadow-xs hover:bg-error-solid-hover',
  outline: 'bg-transparent border border-border text-foreground-primary hover:bg-background-hover',
  link: 'bg-transparent text-accent-500 underline-offset-4 hover:underline',
};

const SIZES: Record<ButtonSize, string> = {
  sm: 'px-3 py-1.5 text-sm',
  default: 'px-4 py-2 text-sm',
  lg: 'px-6 py-3 text-base',
};

/** The classes of a Button of that variant and size, for elements that must look like one. */
export function buttonClassNames(variant: ButtonVariant = 'primary', size: ButtonSize = 'default', className?: string) {
  return mergeClassNames(
    'inline-flex items-center justify-center gap-1.5 rounded-md font-medium whitespace-nowrap',
    'transition-colors duration-fast',
    'focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-ink focus-visible:ring-offset-2',
    'focus-visible:ring-offset-background-page disabled:pointer-events-none disabled:opacity-50',
    VARIANTS[variant],
    SIZES[size],
    className,
  );
}

export interface ButtonProps extends ComponentProps<'button'> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  /** Disables the button and shows a spinner before its children. */
  loading?: boolean;
}

export function Button({
  variant = 'primary',
  size = 'default',
  loading = false,
  disabled = false,
  className,
  type = 'button',
  children,
  ...props
}: ButtonProps) {
  return (
    <button
      type={type}
      className={buttonClassNames(variant, size, className)}
      disabled={loading || disabled}
      aria-busy={loading || undefined}
      {...props}
    >
      {loading && <LoaderCircle aria-hidden="true" className="size-4 motion-spin" data-testid="button-spinner" />}
      {children}
    </button>
  );
}
