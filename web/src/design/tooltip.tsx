import type { ReactNode } from 'react';
import { Tooltip as TooltipPrimitive } from 'radix-ui';
import { mergeClassNames } from './merge-class-names';

interface TooltipProps {
  content: ReactNode;
  /** The trigger: one element that can hold a ref and take focus or the pointer. */
  children: ReactNode;
  maxWidth?: string;
  className?: string;
}

/** Shows `content` 200 ms after the pointer or the focus reaches the trigger. */
export function Tooltip({ content, children, maxWidth = 'min(90vw, 56rem)', className }: TooltipProps) {
  if (content === null || content === undefined || content === '') return <>{children}</>;
  return (
    <TooltipPrimitive.Provider delayDuration={200}>
      <TooltipPrimitive.Root>
        <TooltipPrimitive.Trigger asChild>{children}</TooltipPrimitive.Trigger>
        <TooltipPrimitive.Portal>
          <TooltipPrimitive.Content
            sideOffset={4}
            style={{ maxWidth }}
            className={mergeClassNames(
              'z-50 break-words rounded-md border border-tooltip-border bg-tooltip px-3 py-2 text-xs',
              'text-tooltip-foreground shadow-sm motion-popup',
              className,
            )}
          >
            {content}
          </TooltipPrimitive.Content>
        </TooltipPrimitive.Portal>
      </TooltipPrimitive.Root>
    </TooltipPrimitive.Provider>
  );
}
