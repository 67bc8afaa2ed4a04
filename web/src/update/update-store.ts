// The interface's one update store: learns of a waiting update from the shell, tells the
// representative, and restarts into it only past the blockers (unsaved edits, a running fill).
import type { QueryClient } from '@tanstack/react-query';
import { useSyncExternalStore } from 'react';

export type UpdateStatus = 'idle' | 'checking' | 'ready' | 'installing';
export type UpdateBlocker = 'unsaved' | 'portal_fill';

export interface UpdateState {
  enabled: boolean;
  status: UpdateStatus;
  readyVersion: string | null;
  confirmBlockers: UpdateBlocker[] | null;
}

export interface UpdateStoreDeps {
  desktop: boolean;
  updatesEnabled(): Promise<boolean>;
  onUpdateReady(callback: (version: string) => void): Promise<() => void>;
  checkForUpdate(): Promise<{ status: 'disabled' | 'up_to_date' | 'ready'; version?: string | null }>;
  installUpdate(): Promise<unknown>;
  hasActivePortalFills(): Promise<boolean>;
  flushAllPendingSaves(): Promise<boolean>;
  currentUserId(): string | null;
  currentRoute(): string;
  mainScrollTop(): number;
  saveUpdateResume(record: { userId: string; route: string; scrollTop: number; targetVersion: string | null }): unknown;
  clearUpdateResume(): void;
  notify: {
    ready(version: string): void;
    upToDate(): void;
    checkFailed(): void;
    installFailed(): void;
  };
}

export interface UpdateStore {
  watchUpdates(cache: QueryClient): void;
  checkForUpdates(): Promise<void>;
  requestInstallUpdate(options?: { force?: boolean }): Promise<void>;
  dismissConfirm(): void;
  getSnapshot(): UpdateState;
  subscribe(listener: () => void): () => void;
  dispose(): void;
}

const INITIAL: UpdateState = { enabled: false, status: 'idle', readyVersion: null, confirmBlockers: null };

export function createUpdateStore(deps: UpdateStoreDeps): UpdateStore {
  let state = INITIAL;
  let cache: QueryClient | null = null;
  let watching = false;
  let lastAnnounced: string | null = null;
  let stop: (() => void) | null = null;
  const listeners = new Set<() => void>();

  const set = (patch: Partial<UpdateState>) => {
    state = { ...state, ...patch };
    for (const l of [...listeners]) l();
  };

  const deliver = (version: string) => {
    const isNew = version !== lastAnnounced;
    lastAnnounced = version;
    set({ enabled: true, readyVersion: version, status: state.status === 'installing' ? 'installing' : 'ready' });
    if (isNew) deps.notify.ready(version);
  };

  const store: UpdateStore = {
    watchUpdates(next) {
      cache = next;
      if (!deps.desktop || watching) return;
      watching = true;
      deps.updatesEnabled().then(
        (enabled) => {
          if (enabled && !state.enabled) set({ enabled: true });
        },
        () => undefined,
      );
      deps.onUpdateReady(deliver).then(
        (unlisten) => {
          stop = unlisten;
        },
        () => undefined,
      );
    },

    async checkForUpdates() {
      if (!deps.desktop || state.status === 'checking' || state.status === 'installing') return;
      if (state.readyVersion) {
        deps.notify.ready(state.readyVersion);
        return;
      }
      set({ status: 'checking' });
      try {
        const answer = await deps.checkForUpdate();
        if (answer.status === 'ready' && answer.version) deliver(answer.version);
        else if (answer.status === 'up_to_date') {
          set({ enabled: true, status: 'idle' });
          deps.notify.upToDate();
        } else set({ enabled: false, status: 'idle' });
      } catch {
        set({ status: 'idle' });
        deps.notify.checkFailed();
      }
    },

    async requestInstallUpdate(options = {}) {
      if (!deps.desktop || state.status === 'installing' || state.readyVersion === null) return;
      if (!options.force) {
        const flushed = await deps.flushAllPendingSaves().catch(() => false);
        const writing = cache ? cache.isMutating() : 0;
        const filling = await deps.hasActivePortalFills().catch(() => false);
        const blockers: UpdateBlocker[] = [];
        if (!flushed || writing > 0) blockers.push('unsaved');
        if (filling) blockers.push('portal_fill');
        if (blockers.length) {
          set({ confirmBlockers: blockers });
          return;
        }
      }
      const version = state.readyVersion;
      set({ confirmBlockers: null, status: 'installing' });
      const userId = deps.currentUserId();
      if (userId) deps.saveUpdateResume({ userId, route: deps.currentRoute(), scrollTop: deps.mainScrollTop(), targetVersion: version });
      try {
        await deps.installUpdate();
      } catch {
        deps.clearUpdateResume();
        set({ status: 'ready' });
        deps.notify.installFailed();
      }
    },

    dismissConfirm() {
      if (state.confirmBlockers !== null) set({ confirmBlockers: null });
    },
    getSnapshot: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    dispose() {
      stop?.();
      stop = null;
    },
  };
  return store;
}

export function useUpdateStoreState(store: UpdateStore): UpdateState {
  return useSyncExternalStore(store.subscribe, store.getSnapshot);
}
