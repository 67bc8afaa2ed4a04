import type { ReactNode } from 'react';

/** Where the header mounts the quick jump dialog. */
export function QuickJumpSlot(_open: boolean, _onOpenChange: (open: boolean) => void): ReactNode {
  return null;
}
