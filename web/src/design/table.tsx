import type { ComponentProps } from 'react';
import { mergeClassNames } from './merge-class-names';

/**
 * `scrollLabel` names the box the table scrolls in and lets the keyboard reach it, for a table that
 * can be wider than its box while holding nothing focusable (a table without rows, say).
 */
export function Table({ className, scrollLabel, ...props }: ComponentProps<'table'> & { scrollLabel?: string }) {
  return (
    <div
      className="relative w-full overflow-auto focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-ink"
      {...(scrollLabel ? { role: 'group', 'aria-label': scrollLabel, tabIndex: 0 } : {})}
    >
      <table className={mergeClassNames('w-full caption-bottom text-sm', className)} {...props} />
    </div>
  );
}

export function TableHeader({ className, ...props }: ComponentProps<'thead'>) {
  return <thead className={mergeClassNames('[&_tr]:border-b', className)} {...props} />;
}

export function TableBody({ className, ...props }: ComponentProps<'tbody'>) {
  return <tbody className={mergeClassNames('[&_tr:last-child]:border-0', className)} {...props} />;
}

export function TableFooter({ className, ...props }: ComponentProps<'tfoot'>) {
  return <tfoot className={mergeClassNames('border-t bg-background-subtle font-medium [&>tr]:last:border-b-0', className)} {...props} />;
}

interface TableRowProps extends ComponentProps<'tr'> {
  /** Marks the row as the chosen one: accent background and an accent bar on its left. */
  selected?: boolean;
}

export function TableRow({ selected = false, className, ...props }: TableRowProps) {
  return (
    <tr
      data-state={selected ? 'selected' : undefined}
      aria-selected={selected || undefined}
      className={mergeClassNames(
        'border-b border-border-light transition-colors duration-fast hover:bg-background-hover',
        'data-[state=selected]:bg-accent-50 data-[state=selected]:shadow-[inset_2px_0_0_var(--accent-500)]',
        className,
      )}
      {...props}
    />
  );
}

export function TableHead({ className, ...props }: ComponentProps<'th'>) {
  return (
    <th
      className={mergeClassNames(
        'label-caps h-12 border-b border-border bg-background-elevated px-4 text-left align-middle',
        '[&:has([role=checkbox])]:pr-0',
        className,
      )}
      {...props}
    />
  );
}

export function TableCell({ className, ...props }: ComponentProps<'td'>) {
  return <td className={mergeClassNames('p-4 align-middle [&:has([role=checkbox])]:pr-0', className)} {...props} />;
}

export function TableCaption({ className, ...props }: ComponentProps<'caption'>) {
  return <caption className={mergeClassNames('mt-4 text-sm text-foreground-secondary', className)} {...props} />;
}
