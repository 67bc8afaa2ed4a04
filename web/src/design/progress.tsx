import type { ComponentProps } from 'react';
import { Progress as ProgressPrimitive } from 'radix-ui';
import { mergeClassNames } from './merge-class-names';

interface ProgressProps extends Omit<ComponentProps<typeof ProgressPrimitive.Root>, 'value' | 'max'> {
  /** How much is done, from 0 to max; null while the amount is not known yet. */
  value: number | null;
  max: number;
}

/**
 * A bar that fills as work gets done (an import's records, the forms of "Generate all"): a track
 * in the muted surface with the action colour filling it; announced as a progress bar with its
 * value. A value outside 0..max is held at the nearer end.
 */
export function Progress({ value, max, className, ...props }: ProgressProps) {
  const top = Math.max(max, 1);
  const done = value === null ? null : Math.min(Math.max(value, 0), top);
  return (
    <ProgressPrimitive.Root
      value={done}
      max={top}
      className={mergeClassNames('relative h-2 w-full overflow-hidden rounded-full bg-background-muted', className)}
      {...props}
    >
      <ProgressPrimitive.Indicator
        className="h-full rounded-full bg-accent-500 transition-[width] duration-normal ease-standard"
        style={{ width: `${done === null ? 0 : (done / top) * 100}%` }}
      />
    </ProgressPrimitive.Root>
  );
}
