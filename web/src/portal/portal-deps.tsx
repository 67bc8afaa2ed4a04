// What the portal panel needs from outside the page: the shell's portal commands and the two
// application tokens a run works with. Tests put fakes in the context.
import { createContext, useContext } from 'react';
import { accountdClient } from '../core/account/accountd-client';
import type { PortalTokens } from '../core/native/native';
import { portalBridge } from '../core/native/native-loader';

export interface PortalStartOptions {
  show_browser: boolean;
  page_pdf: string | null;
  create: 'ask' | 'confirmed' | 'again';
}

export type PortalAnswer =
  { kind: 'code'; value: string } | { kind: 'resend' } | { kind: 'relogin' } | { kind: 'finish' } | { kind: 'cancel' };

export interface PortalCommands {
  start(applicationId: string, taskId: string, tokens: PortalTokens, options: PortalStartOptions): Promise<unknown>;
  status(handle: string, tokens: PortalTokens): Promise<unknown>;
  answer(handle: string, answer: PortalAnswer): Promise<unknown>;
  /** [task id, handle] of every live run of the case. */
  activeFor(applicationId: string): Promise<unknown>;
}

export interface PortalDeps {
  commands: PortalCommands;
  /** Fresh application tokens for the case service and the runtime (the account client caches them). */
  tokens(): Promise<PortalTokens>;
  /** Time between two polls of a followed run; one second unless a test shortens it. */
  pollIntervalMs?: number;
}

/** The application tokens of a run, taken afresh before every start and every poll. */
export async function portalTokens(getAppToken: (audience: string) => Promise<string> = accountdClient.getAppToken): Promise<PortalTokens> {
  const [tovane, zirvan] = await Promise.all([getAppToken('tovane'), getAppToken('zirvan')]);
  return { tovane, zirvan };
}

const defaultDeps: PortalDeps = {
  commands: {
    start: (applicationId, taskId, tokens, options) => portalBridge.start(applicationId, taskId, tokens, { ...options }),
    status: (handle, tokens) => portalBridge.status(handle, tokens),
    answer: (handle, answer) => portalBridge.answer(handle, answer),
    activeFor: (applicationId) => portalBridge.activeFor(applicationId),
  },
  tokens: () => portalTokens(),
};

export const PortalDepsContext = createContext<PortalDeps>(defaultDeps);
export const usePortalDeps = () => useContext(PortalDepsContext);
