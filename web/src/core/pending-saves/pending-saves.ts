// The one place that knows every autosaving editor: the save-status pill and the guards read
// one combined snapshot, and flushAllPendingSaves gives every editor the chance to write.
import { createContext, useContext, useEffect, useId, useRef, useSyncExternalStore } from 'react';

export interface PendingSaveSource {
  dirty: boolean;
  saving: boolean;
  error: unknown;
  flush: () => Promise<boolean>;
}

export interface PendingSaveState {
  hasSources: boolean;
  hasUnsaved: boolean;
  isSaving: boolean;
  hasError: boolean;
  errorCount: number;
  firstError: unknown;
}

const EMPTY: PendingSaveState = Object.freeze({
  hasSources: false,
  hasUnsaved: false,
  isSaving: false,
  hasError: false,
  errorCount: 0,
  firstError: null,
});
const CLEAN: PendingSaveState = Object.freeze({ ...EMPTY, hasSources: true });

const editors = new Map<string, PendingSaveSource>();
const flushCallbacks = new Set<() => Promise<boolean>>();
const listeners = new Set<() => void>();
let snapshot: PendingSaveState = EMPTY;

const hasError = (s: PendingSaveSource) => s.error !== null && s.error !== undefined;

function recompute(): void {
  let hasUnsaved = false;
  let isSaving = false;
  let errorCount = 0;
  let firstError: unknown = null;
  for (const source of editors.values()) {
    hasUnsaved ||= source.dirty;
    isSaving ||= source.saving;
    if (hasError(source)) {
      if (errorCount === 0) firstError = source.error;
      errorCount++;
    }
  }
  const next = {
    hasSources: editors.size > 0,
    hasUnsaved,
    isSaving,
    hasError: errorCount > 0,
    errorCount,
    firstError,
  };
  const same = (Object.keys(next) as (keyof PendingSaveState)[]).every((k) => Object.is(next[k], snapshot[k]));
  if (same) return;
  if (!next.hasSources) snapshot = EMPTY;
  else if (!hasUnsaved && !isSaving && errorCount === 0) snapshot = CLEAN;
  else snapshot = next;
  for (const l of [...listeners]) l();
}

export function getPendingSaveState(): PendingSaveState {
  return snapshot;
}

export function usePendingSaves(): PendingSaveState {
  return useSyncExternalStore((l) => {
    listeners.add(l);
    return () => listeners.delete(l);
  }, getPendingSaveState);
}

/** Registers an autosaving editor for the component's lifetime. */
export function useRegisterPendingSave(source: PendingSaveSource, enabled = true): void {
  const id = useId();
  const { dirty, saving, error, flush } = source;
  useEffect(() => {
    if (!enabled) return;
    editors.set(id, { dirty, saving, error, flush });
    recompute();
  }, [id, enabled, dirty, saving, error, flush]);
  useEffect(() => {
    if (!enabled) return;
    return () => {
      if (editors.delete(id)) recompute();
    };
  }, [id, enabled]);
}

async function runAll(flushes: Set<() => Promise<boolean>>): Promise<boolean> {
  if (flushes.size === 0) return true;
  const results = await Promise.allSettled([...flushes].map((f) => f()));
  return results.every((r) => r.status === 'fulfilled' && r.value === true);
}

/** Flushes every editor and every flush callback; true when all of them succeeded. */
export function flushAllPendingSaves(): Promise<boolean> {
  const all = new Set<() => Promise<boolean>>(flushCallbacks);
  for (const source of editors.values()) all.add(source.flush);
  return runAll(all);
}

/** Flushes only the editors that hold unsaved, saving or failed changes. */
export function flushDirtySaves(): Promise<boolean> {
  const dirty = new Set<() => Promise<boolean>>();
  for (const source of editors.values()) if (source.dirty || source.saving || hasError(source)) dirty.add(source.flush);
  return runAll(dirty);
}

export interface FlushRegistry {
  register(callback: () => Promise<boolean>): () => void;
}

export const FlushRegistryContext = createContext<FlushRegistry | null>(null);

/** Registers a component's own save as a flush callback for its lifetime. */
export function useFlushOnLeave(callback: () => Promise<boolean>): void {
  const latest = useRef(callback);
  latest.current = callback;
  const registry = useContext(FlushRegistryContext);
  useEffect(() => {
    const wrapper = () => latest.current();
    flushCallbacks.add(wrapper);
    const unregister = registry?.register(wrapper);
    return () => {
      flushCallbacks.delete(wrapper);
      unregister?.();
    };
  }, [registry]);
}
