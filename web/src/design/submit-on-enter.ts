import type { KeyboardEvent as ReactKeyboardEvent } from 'react';

type AnyKeyboardEvent = KeyboardEvent | ReactKeyboardEvent;

function isComposing(event: AnyKeyboardEvent): boolean {
  const native = 'nativeEvent' in event ? event.nativeEvent : event;
  // keyCode 229 is what input methods report for keys that belong to a composition.
  return native.isComposing || native.keyCode === 229;
}

/**
 * On Enter in a control of a form inside a dialog, submits that form through its normal
 * submission (validation and submit handlers run) and tells that it did; every other key, a
 * composing input method, an event already handled or a control outside a dialog's form is left
 * alone and gives false.
 */
export function submitDialogFormOnEnter(event: AnyKeyboardEvent): boolean {
  if (event.key !== 'Enter' || event.defaultPrevented || isComposing(event)) return false;
  const target = event.currentTarget instanceof Element ? event.currentTarget : event.target;
  if (!(target instanceof Element)) return false;
  const form = 'form' in target && target.form instanceof HTMLFormElement ? target.form : target.closest('form');
  if (!form || !target.closest('[role="dialog"]')) return false;
  event.preventDefault();
  form.requestSubmit();
  return true;
}
