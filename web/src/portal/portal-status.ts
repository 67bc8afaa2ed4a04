// The status of a portal run as the shell's portal_status gives it, and the portal tasks of a case.
import { isChineseLanguage, type LocalizedLabel } from '../i18n/i18n';

export const liveStates = [
  'starting',
  'creating',
  'filling',
  'reconnecting',
  'needs_login',
  'needs_code',
  'needs_facts',
  'review',
] as const;
export const finalStates = ['done', 'mismatch', 'failed', 'cancelled', 'create_unconfirmed', 'create_needs_confirmation'] as const;

export type PortalState = (typeof liveStates)[number] | (typeof finalStates)[number];

export interface Readback {
  status: string;
  written: number;
  compared: number;
  mismatches: number;
  kept_refs: string[];
  left_refs: string[];
}

export interface FailureTrace {
  ended?: string | null;
  task_ref?: string | null;
  run_ref?: string | null;
}

export interface PagePdf {
  path: string;
  pages: number;
}

/** One reply of portal_status: the state, that state's fields, and the saved page PDF. */
export interface PortalView {
  state: PortalState | string;
  reason?: string;
  phase?: 'passcode' | 'security_question' | string;
  question?: string | null;
  can_resend?: boolean;
  retry?: boolean;
  count?: number;
  labels?: string[];
  support_ref?: string | null;
  readback?: Readback | null;
  as_of?: string | null;
  payload_receipt_id?: string | null;
  mismatch_refs?: string[];
  issued_at?: string | null;
  stage?: string;
  code?: string | null;
  form?: string | null;
  create?: boolean;
  trace?: FailureTrace | null;
  page_pdf?: PagePdf | null;
}

const FINAL: ReadonlySet<string> = new Set(finalStates);
const LIVE: ReadonlySet<string> = new Set(liveStates);

/** A state after which the run does nothing more; an unknown state counts as final. */
export const isFinalState = (state: string) => FINAL.has(state) || !LIVE.has(state);

/** The states in which "Stop" reaches a wait that the shell can end. */
export const stoppableStates: ReadonlySet<string> = new Set([
  'starting',
  'creating',
  'filling',
  'reconnecting',
  'needs_login',
  'needs_code',
]);

/** How a template describes a portal. */
export interface PortalInfo {
  site?: string | null;
  display_name?: LocalizedLabel | null;
  login_policy?: string | null;
  /**
   * The portal's forms by slug, named for the representative: a map from slug to name, or a list
   * of {form, name}. Only used to say where a fill stopped.
   */
  failure_forms?: Record<string, LocalizedLabel | string> | { form?: string; slug?: string; name?: LocalizedLabel | string }[] | null;
}

/** The portal's display name in the language, else `fallback` ("Portal"). */
export function portalNameOf(portal: PortalInfo | null | undefined, language: string, fallback: string): string {
  const name = portal?.display_name;
  const text = isChineseLanguage(language) ? name?.zh : name?.en;
  return text?.trim() || fallback;
}
