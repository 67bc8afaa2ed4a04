import { Toaster as SonnerToaster } from 'sonner';

/** The toast area; its own theme is always light, whatever the page's theme. */
export function Toaster() {
  return <SonnerToaster theme="light" position="bottom-right" />;
}
