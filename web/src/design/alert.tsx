import type { ComponentProps } from 'react';

export type AlertVariant = 'default' | 'destructive' | 'encouragement';

const VARIANTS: Record<AlertVariant, string> = {
  default: 'bg-accent-50 border-accent-500',
  destructive: 'bg-error-bg border-error-border',
  encouragement: 'bg-success-bg border-success-border',
};

interface AlertProps extends ComponentProps<'div'> {
  variant?: AlertVariant;
}

export function Alert({ variant = 'default', className, role = 'alert', ...props }: AlertProps) {
  const classes = ['w-full rounded-md border p-4 text-foreground-primary', VARIANTS[variant], className];
  return <div role={role} className={classes.filter(Boolean).join(' ')} {...props} />;
}

export function AlertBody({ className, ...props }: ComponentProps<'div'>) {
  return <div className={['text-sm', className].filter(Boolean).join(' ')} {...props} />;
}
