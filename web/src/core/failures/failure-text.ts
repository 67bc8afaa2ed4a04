import { scrubText, scrubWindow } from '../reporting/scrub';

// What a failure record may carry of a service's text: redacted, and never the messages that
// echo the user's input; and the route the failure happened on.
export const serverMessageWithheldCodes: ReadonlySet<string> = new Set(['input_invalid', 'invalid_request', 'partner_still_current']);

// Bytes of the text scrubbed per character it may keep: room for white space folded later.
const SCRUB_BYTES_PER_CHARACTER = 8;

/**
 * Removes tokens, e-mail addresses, home paths, everything the shell's scrubber removes, quoted
 * values and long numbers from a failure text, folds white space and cuts it to `limit` characters.
 */
export function redactFailureText(text: string, limit = 300): string {
  const scrubLimit = limit * SCRUB_BYTES_PER_CHARACTER;
  const marked = scrubWindow(text, scrubLimit)
    .replace(/(?:bearer\s+)+[A-Za-z0-9._~+/-]+=*/gi, '[token]')
    .replace(/\bdv_[A-Za-z0-9._/+=-]*/gi, '[token]')
    .replace(/[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}/g, '[email]')
    .replace(/(?:\/(?:Users|home)|[A-Za-z]:\\Users)[/\\][^\n]*/g, '~');
  // The shell's rules run before quoted text is cut out: that would break up the key-and-value
  // shapes they look for ("password": "x" inside a quoted JSON text) and leave the value behind.
  let out = scrubText(marked, scrubLimit)
    .replace(/"[^"]*"/g, '"…"')
    .replace(/“[^”]*”/g, '“…”')
    .replace(/‘[^’]*’/g, '‘…’')
    .replace(/«[^»]*»/g, '«…»')
    .replace(/(^|[^\p{L}\p{N}])'[^']*'(?![\p{L}\p{N}])/gu, "$1'…'")
    .replace(/\d{5,}/g, '[number]')
    .replace(/\s+/g, ' ')
    .trim();
  if ([...out].length > limit) out = [...out].slice(0, limit - 1).join('') + '…';
  return out;
}

/** The current route for a failure record: the fragment without its query, plus a "step" parameter. */
export function failureRoute(): string {
  const hash = window.location.hash.replace(/^#/, '') || '/';
  const q = hash.indexOf('?');
  const route = q < 0 ? hash : hash.slice(0, q);
  const step = q < 0 ? null : new URLSearchParams(hash.slice(q + 1)).get('step');
  return step === null ? route || '/' : `${route || '/'}?step=${encodeURIComponent(step)}`;
}
