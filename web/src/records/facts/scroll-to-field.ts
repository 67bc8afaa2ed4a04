// Bringing a named field into view, waiting for it to appear when the page is still drawing.

const HIGHLIGHT = 'validation-error-highlight';
const FOLDED = { national_id: 'show-national-id', pr: 'show-pr' } as const;

const byName = (root: ParentNode, name: string) =>
  root.querySelector<HTMLElement>(`[name="${CSS.escape(name)}"], [id="${CSS.escape(name)}"], [data-field-name="${CSS.escape(name)}"]`);

/** The element a field path names, or null. */
export function findFieldElement(rawName: string, root: ParentNode = document): HTMLElement | null {
  const name = rawName.replace(/\[(\d+)\]/g, '.$1');
  const direct = byName(root, name);
  if (direct) return direct;
  const parts = name.split('.');
  if (parts.length > 1) {
    const container = root.querySelector<HTMLElement>(`[data-field-array="${CSS.escape(parts[0]!)}"]`);
    if (container) {
      const last = parts[parts.length - 1]!;
      if (/^\d+$/.test(last)) {
        const rows = container.querySelectorAll<HTMLElement>('[data-row-index]');
        const row = [...rows].find((r) => r.dataset.rowIndex === last) ?? rows[Number(last)];
        return row?.querySelector<HTMLElement>('input, select, textarea, button') ?? row ?? null;
      }
      const inner = byName(container, last) ?? byName(container, parts.slice(1).join('.'));
      if (inner) return inner;
    }
    return null;
  }
  return root.querySelector<HTMLElement>(`[data-section="${CSS.escape(name)}"], [data-field-array="${CSS.escape(name)}"]`);
}

function focusTarget(element: HTMLElement): HTMLElement {
  if (element.matches('input, select, textarea, button')) return element;
  return (
    element.querySelector<HTMLElement>('input:not([disabled]), select:not([disabled]), textarea:not([disabled]), button:not([disabled])') ??
    element
  );
}

/** Scrolls to the field, marks it for 2.5 s and focuses it; retries while it is not there yet. */
export function scrollToField(
  name: string,
  { maxRetries = 4, retryDelay = 200 }: { maxRetries?: number; retryDelay?: number } = {},
): Promise<boolean> {
  return new Promise((resolve) => {
    const attempt = (n: number) => {
      const folded = (['.national_id.', '.pr.'] as const).find((part) => name.includes(part));
      if (folded) {
        const toggle = document.getElementById(FOLDED[folded === '.national_id.' ? 'national_id' : 'pr']);
        if (toggle && toggle.getAttribute('aria-expanded') !== 'true') {
          toggle.click();
          resolve(true);
          return;
        }
      }
      const element = findFieldElement(name);
      if (element) {
        element.scrollIntoView?.({ behavior: 'smooth', block: 'center' });
        element.classList.add(HIGHLIGHT);
        setTimeout(() => element.classList.remove(HIGHLIGHT), 2500);
        focusTarget(element).focus({ preventScroll: true });
        resolve(true);
        return;
      }
      if (n >= maxRetries) {
        resolve(false);
        return;
      }
      setTimeout(() => attempt(n + 1), retryDelay * (n + 1));
    };
    attempt(0);
  });
}

export function scrollToFieldWithRetry(name: string, delay = 300): Promise<boolean> {
  return new Promise((resolve) => setTimeout(() => void scrollToField(name, { maxRetries: 5, retryDelay: 250 }).then(resolve), delay));
}
