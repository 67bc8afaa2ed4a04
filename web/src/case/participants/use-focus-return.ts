// Hands focus back to the card a sheet was opened from.
import { useEffect, useRef } from 'react';

/**
 * Focus comes back to the card a sheet was opened from: once the sheet is gone, for 5 s and every
 * 300 ms, while focus rests on nothing (or inside an inline editor), the card's button takes it;
 * focus moving anywhere else ends this.
 */
export function useFocusReturn() {
  const anchor = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  useEffect(() => () => void (timer.current && clearInterval(timer.current)), []);
  return {
    arm: (a: string | undefined) => {
      anchor.current = a ?? null;
    },
    release: () => {
      const a = anchor.current;
      if (!a) return;
      if (timer.current) clearInterval(timer.current);
      const started = Date.now();
      timer.current = setInterval(() => {
        const active = document.activeElement;
        const idle = !active || active === document.body || !!active.closest('[data-testid="inline-fact-editor"]');
        const card = document.querySelector<HTMLElement>(`[data-field-name="${CSS.escape(a)}"]`);
        const button = card?.querySelector<HTMLElement>('button:not([disabled])');
        if (Date.now() - started > 5000 || (!idle && active !== button) || document.querySelector('[role="dialog"]')) {
          if (Date.now() - started > 5000 || !idle) clearInterval(timer.current!);
          return;
        }
        if (button && active !== button) button.focus();
      }, 300);
    },
  };
}

export type FocusReturn = ReturnType<typeof useFocusReturn>;
