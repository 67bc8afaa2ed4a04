import { useEffect, useRef } from 'react';
import { useLocation } from 'react-router';
import { FOCUS_FIRST_FIELD } from '../design/focus-first-field';

/** The id of the signed-in frame's main element, the target of "Skip to content". */
export const MAIN_ID = 'main-content';

const FIELD = 'input:not([type="hidden"]):not([disabled]), textarea:not([disabled]), select:not([disabled]), [role="combobox"]';

const POPUPS = '[role="dialog"], [role="alertdialog"], [role="menu"], [role="listbox"], [data-radix-popper-content-wrapper]';

function wantsFirstField(state: unknown): boolean {
  return typeof state === 'object' && state !== null && (state as typeof FOCUS_FIRST_FIELD).focusFirstField === true;
}

/** The first field after the heading, past the page's header (whose status or actions are no
 * field of what was created). */
function firstFieldAfter(heading: HTMLElement, main: HTMLElement): HTMLElement | null {
  const after = heading.closest('header') ?? heading;
  for (const field of main.querySelectorAll<HTMLElement>(FIELD)) {
    if (after.contains(field)) continue;
    if (after.compareDocumentPosition(field) & Node.DOCUMENT_POSITION_FOLLOWING) return field;
  }
  return null;
}

/**
 * Opens each new page at its top and moves the keyboard focus into it (on mount, and whenever the
 * path changes): to the page's first heading, or, after a creation (`FOCUS_FIRST_FIELD`), to the
 * first field after it.
 * Pages draw their heading once their data is there, so the main element is watched until it
 * shows. Only focus still where the navigation left it (on nothing, in the frame, or on the link
 * that navigated) is moved: focus the page or the representative has put elsewhere stays.
 */
export function useFocusPageHeading(pathname: string) {
  const main = useRef<HTMLElement>(null);
  const { state } = useLocation();
  const firstField = wantsFirstField(state);
  useEffect(() => {
    const root = main.current;
    if (!root) return;
    // A new page opens at its top: the frame's scrolling area would otherwise keep where the last
    // page was scrolled to (a restored scroll after an update comes later, in its own frame).
    root.scrollTop = 0;
    // Focus a page has put on one of its fields as it mounted stays; a link of the page that
    // navigated (one that stays on screen, such as the people list beside a person) does not.
    const before = document.activeElement;
    const navigatedFrom = before instanceof HTMLAnchorElement ? before : null;
    let onHeading: HTMLElement | null = null;
    const movable = () => {
      const active = document.activeElement;
      if (!active || active === document.body || active === onHeading || active === navigatedFrom) return true;
      // The frame around the page (header, skip link), but not a dialog or menu open over it.
      return !root.contains(active) && !active.closest(POPUPS);
    };
    const place = (): boolean => {
      if (!movable()) return true;
      const heading = root.querySelector<HTMLElement>('h1');
      if (!heading) return false;
      const field = firstField ? firstFieldAfter(heading, root) : null;
      if (field) {
        field.focus({ preventScroll: true });
        return true;
      }
      if (onHeading !== heading) {
        if (!heading.hasAttribute('tabindex')) heading.tabIndex = -1;
        heading.focus({ preventScroll: true });
        onHeading = heading;
      }
      // A created record's fields may draw after its heading: keep watching for them.
      return !firstField;
    };
    if (place()) return;
    const observer = new MutationObserver(() => {
      if (place()) observer.disconnect();
    });
    observer.observe(root, { childList: true, subtree: true });
    return () => observer.disconnect();
  }, [pathname, firstField]);
  return main;
}
