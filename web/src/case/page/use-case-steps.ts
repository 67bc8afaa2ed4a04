// The case page's steps: which one shows (the URL's "step"), moving to another once the page's
// unsaved answers are saved, and jumping to the step and place of an anchor or a history gap.
import { useCallback, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { useSearchParams } from 'react-router';
import type { CaseOutlineResult } from '../outline/case-outline-builder';
import { REVIEW_STEP } from '../outline/case-outline';

/** Scrolls to the element of an anchor once it is drawn (a record's portal login editor carries
 * its anchor as its id). */
export function scrollToAnchor(anchor: string) {
  let tries = 0;
  const find = () => {
    const element = document.querySelector(`[data-field-name="${CSS.escape(anchor)}"]`) ?? document.getElementById(anchor);
    if (element) element.scrollIntoView?.({ block: 'center' });
    else if (++tries < 20) setTimeout(find, 25);
  };
  setTimeout(find, 0);
}

/** A visible element with the anchor and an enabled button in it: the button, once it is drawn. */
async function buttonAt(anchor: string): Promise<{ row: HTMLElement; button: HTMLButtonElement } | null> {
  for (let i = 0; i < 20; i++) {
    const row = document.querySelector<HTMLElement>(`[data-field-name="${CSS.escape(anchor)}"]`);
    const button = row?.querySelector<HTMLButtonElement>('button:not([disabled])');
    if (row && button) return { row, button };
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  return null;
}

export function useCaseSteps(
  outline: Pick<CaseOutlineResult, 'stepIds' | 'stepOfAnchor'>,
  flushPage: () => Promise<boolean>,
  setNotice: (notice: string | null) => void,
) {
  const { t } = useTranslation();
  const [params, setParams] = useSearchParams();
  const stepIds = outline.stepIds;
  const stepParam = params.get('step');
  const steps = [...stepIds, REVIEW_STEP];
  const step = stepParam && steps.includes(stepParam) ? stepParam : (stepIds[0] ?? REVIEW_STEP);

  const canvas = useRef<HTMLDivElement>(null);
  const changeStep = useCallback(
    async (next: string) => {
      if (!(await flushPage())) {
        setNotice(t('applications.autosave.unsaved'));
        return false;
      }
      setNotice(null);
      setParams(
        (p) => {
          const copy = new URLSearchParams(p);
          if (next) copy.set('step', next);
          else copy.delete('step');
          return copy;
        },
        { replace: false },
      );
      canvas.current?.scrollTo?.({ top: 0 });
      return true;
    },
    [flushPage, setNotice, setParams, t],
  );
  const jumpTo = useCallback(
    async (anchor: string) => {
      const target = anchor.startsWith('participant/') ? (stepIds[0] ?? REVIEW_STEP) : outline.stepOfAnchor(anchor, REVIEW_STEP);
      if (target !== step && !(await changeStep(target))) return;
      scrollToAnchor(anchor);
    },
    [changeStep, outline, step, stepIds],
  );

  // Jumping to a gap: the step of its history, then the gap's own "+ Fill gap" once it is drawn.
  const openGap = useCallback(
    async (itemAnchor: string, anchor: string) => {
      const target = outline.stepOfAnchor(itemAnchor, REVIEW_STEP);
      if (target !== step && !(await changeStep(target))) return;
      const found = await buttonAt(anchor);
      if (!found) return;
      found.row.scrollIntoView?.({ block: 'center' });
      found.button.click();
    },
    [changeStep, outline, step],
  );
  return { step, steps, stepIds, canvas, changeStep, jumpTo, openGap };
}
