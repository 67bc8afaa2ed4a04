import type { ReactNode } from 'react';
import { QuickJumpDialog } from './quick-jump/quick-jump-dialog';

/** Where the header mounts the quick jump dialog (it also listens for Ctrl+K / Cmd+K itself). */
export function QuickJumpSlot(open: boolean, onOpenChange: (open: boolean) => void): ReactNode {
  return <QuickJumpDialog open={open} onOpenChange={onOpenChange} />;
}
