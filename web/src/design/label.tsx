import type { ComponentProps } from 'react';
import { Label as LabelPrimitive } from 'radix-ui';

export function Label({ className, ...props }: ComponentProps<typeof LabelPrimitive.Root>) {
  return (
    <LabelPrimitive.Root
      className={[
        'block text-sm font-medium leading-none text-foreground-secondary',
        'peer-disabled:cursor-not-allowed peer-disabled:opacity-70',
        className,
      ]
        .filter(Boolean)
        .join(' ')}
      {...props}
    />
  );
}
