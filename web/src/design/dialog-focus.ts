import { useCallback, useRef } from 'react';

const DIALOG_SELECTOR = '[role="dialog"], [role="alertdialog"]';

let lastFocusedOutsideDialog: HTMLElement | null = null;
let listening = false;

function insideDialog(element: Element): boolean {
  return element.closest(DIALOG_SELECTOR) !== null;
}

/**
 * The element that stands for a focused one: itself, or for an item of a menu (which leaves the page
 * with its menu) the button that opened the menu, found through the menu's label (a sub-menu's
 * label is an item of its parent menu, whose own trigger is taken then).
 */
function lastingElement(element: HTMLElement): HTMLElement | null {
  let current: HTMLElement | null = element;
  for (let depth = 0; current && depth < 8; depth += 1) {
    const menu: Element | null = current.closest('[role="menu"]');
    if (!menu) return current;
    const label = menu.getAttribute('aria-labelledby');
    current = label ? document.getElementById(label) : null;
  }
  return null;
}

/**
 * Installs, once per page, the listener that records the last element focused outside dialogs.
 * For a menu item it records the menu's trigger: a dialog opened from a menu gives the focus back
 * there, as the item went away with its menu.
 */
export function installDialogFocusRecorder() {
  if (listening || typeof document === 'undefined') return;
  listening = true;
  document.addEventListener(
    'focusin',
    (event) => {
      const target = event.target instanceof HTMLElement ? lastingElement(event.target) : null;
      if (target && target !== document.body && !insideDialog(target)) lastFocusedOutsideDialog = target;
    },
    true,
  );
}

installDialogFocusRecorder();

type AutoFocusHandler = (event: Event) => void;

/**
 * The focus rule of the dialogs: remember where the focus was when the dialog opened (or, when it
 * was on the body or inside another dialog, the last element focused outside any dialog), and give
 * it back on close when the focus has nowhere else to be. A caller's close handler that prevents
 * the default keeps the focus where it puts it.
 */
export function useDialogFocusRestore(onOpenAutoFocus?: AutoFocusHandler, onCloseAutoFocus?: AutoFocusHandler) {
  const remembered = useRef<HTMLElement | null>(null);

  const handleOpenAutoFocus = useCallback(
    (event: Event) => {
      const active = document.activeElement;
      remembered.current =
        active instanceof HTMLElement && active !== document.body && !insideDialog(active) ? active : lastFocusedOutsideDialog;
      onOpenAutoFocus?.(event);
    },
    [onOpenAutoFocus],
  );

  const handleCloseAutoFocus = useCallback(
    (event: Event) => {
      onCloseAutoFocus?.(event);
      if (event.defaultPrevented) return;
      event.preventDefault();
      // An element that left the page with what held it (a menu item that opened the dialog) gives
      // way to the last element focused outside dialogs, such as that menu's trigger.
      const target = remembered.current?.isConnected ? remembered.current : lastFocusedOutsideDialog;
      remembered.current = null;
      const active = document.activeElement;
      if (target && target.isConnected && (!active || active === document.body)) {
        target.focus({ preventScroll: true });
      }
    },
    [onCloseAutoFocus],
  );

  return { onOpenAutoFocus: handleOpenAutoFocus, onCloseAutoFocus: handleCloseAutoFocus };
}
