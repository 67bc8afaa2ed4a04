// The shell's portal commands for a browser test, played from a list of status views: each poll
// answers the current view and moves on, except at a view that waits for an answer, which stays
// until the page sends that answer ("cancel" ends every wait). api_request keeps going to the
// stand-in services.
import type { CommandFixture } from './test-bridge';

export interface PortalStub {
  commands: Record<string, CommandFixture>;
  /** The arguments of every portal_start. */
  starts: { applicationId: string; taskId: string; tokens: { tovane: string; zirvan: string }; options: Record<string, unknown> }[];
  /** The answers the page sent, in order. */
  answers: unknown[];
  /** The handles live runs are listed under for portal_active_for, by case id. */
  active: Map<string, [string, string][]>;
}

export function portalStub(
  views: Record<string, unknown>[],
  waitsFor: Record<number, string> = {},
  handle = '0123456789abcdef',
): PortalStub {
  let at = 0;
  const stub: PortalStub = {
    starts: [],
    answers: [],
    active: new Map(),
    commands: {
      zirvan_binding_ref: 'zirvan_account_binding:' + 'ab'.repeat(32),
      portal_start: (payload: unknown) => {
        stub.starts.push(payload as PortalStub['starts'][number]);
        return handle;
      },
      portal_status: (payload: unknown) => {
        const asked = (payload as { handle?: string }).handle;
        if (asked !== handle) throw new Error('unknown portal fill');
        const view = views[Math.min(at, views.length - 1)]!;
        if (waitsFor[at] === undefined && at < views.length - 1) at += 1;
        return { page_pdf: null, ...view };
      },
      portal_answer: (payload: unknown) => {
        const { handle: asked, answer } = payload as { handle?: string; answer?: { kind?: string } };
        if (asked !== handle) throw new Error('unknown portal fill');
        stub.answers.push(answer);
        if (waitsFor[at] === answer?.kind || answer?.kind === 'cancel') at = Math.min(at + 1, views.length - 1);
        return null;
      },
      portal_active_for: (payload: unknown) => stub.active.get((payload as { applicationId: string }).applicationId) ?? [],
      portal_available: true,
    },
  };
  return stub;
}
