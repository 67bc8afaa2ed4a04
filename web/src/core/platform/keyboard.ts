// Keyboard facts of the platform the interface runs on.
export function isMacPlatform(): boolean {
  const nav = typeof navigator === 'undefined' ? null : navigator;
  const text = nav?.platform || nav?.userAgent || '';
  return /mac|iphone|ipad/i.test(text);
}

export const pasteShortcutLabel = () => (isMacPlatform() ? '⌘V' : 'Ctrl+V');
