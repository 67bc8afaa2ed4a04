// The shell's page API: the functions the shell injects into its own pages to call commands and
// to receive events. Everything in the interface that talks to the shell goes through
// `pageApi()`, so tests replace the shell with `setPageApi()` (the one seam for a fake shell).

export type Unlisten = () => void;

export interface CloseRequestEvent {
  /** Keeps the window open. */
  preventDefault(): void;
}

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export interface PageApi {
  /** Calls a shell command with JSON arguments or a raw body; rejects with the shell's failure text. */
  invoke(command: string, payload?: Record<string, unknown> | Uint8Array, options?: InvokeOptions): Promise<unknown>;
  /** Subscribes to a shell event; answers the unsubscribe function. */
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  /** Subscribes to the current window's close request. */
  onCloseRequested(handler: (event: CloseRequestEvent) => void | Promise<void>): Promise<Unlisten>;
  /** Destroys the current window (after a close request was kept open). */
  destroyWindow(): Promise<void>;
}

declare global {
  interface Window {
    /** Installed by the shell at document start on its own pages. */
    __QUILLET__?: PageApi;
  }
}

let override: PageApi | null = null;

/** Replaces the shell's page API (tests and the browser-test bridge); `null` restores it. */
export function setPageApi(api: PageApi | null): void {
  override = api;
}

export function pageApi(): PageApi {
  const api = override ?? (typeof window !== 'undefined' ? window.__QUILLET__ : undefined);
  if (!api) throw new Error('The desktop shell is not available.');
  return api;
}
