import type { ComponentProps } from 'react';
import { Switch as SwitchPrimitive } from 'radix-ui';
import { mergeClassNames } from './merge-class-names';

export function Switch({ className, ...props }: ComponentProps<typeof SwitchPrimitive.Root>) {
  return (
    <SwitchPrimitive.Root
      className={mergeClassNames(
        'peer inline-flex h-5 w-9 shrink-0 cursor-pointer items-center rounded-full transition-colors duration-fast',
        'data-[state=checked]:bg-accent-500 data-[state=unchecked]:bg-background-muted',
        'data-[state=unchecked]:shadow-[inset_0_0_0_2px_var(--border-default)]',
        'focus-visible:outline-none focus-visible:shadow-focus disabled:cursor-not-allowed disabled:opacity-50',
        className,
      )}
      {...props}
    >
      <SwitchPrimitive.Thumb
        className={
          'pointer-events-none block size-4 translate-x-0.5 rounded-full border border-border-strong ' +
          'bg-background-elevated shadow-sm transition-transform duration-fast data-[state=checked]:translate-x-4.5'
        }
      />
    </SwitchPrimitive.Root>
  );
}
