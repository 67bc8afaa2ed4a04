// The always-loaded layer over the lazily loaded bridge module: every service client gets
// `lazyNativeFetch` where a fetch function is expected, and the two answers that never change
// while the page lives are kept here.
import type { MachineIdentity, PortalTokens, RefreshTokenStore } from './native';
import type { CloseRequestEvent } from './page-api';

type NativeModule = typeof import('./native');

let modulePromise: Promise<NativeModule> | null = null;

/** Loads the bridge module once; concurrent first calls share the load. */
export function loadNativeBridge(): Promise<NativeModule> {
  if (!modulePromise) {
    modulePromise = import('./native');
    modulePromise.catch(() => {
      modulePromise = null;
    });
  }
  return modulePromise;
}

export const lazyNativeFetch: typeof fetch = async (input, init) =>
  (await loadNativeBridge()).nativeFetch(input as string | URL | Request, init);

export const refreshTokenStoreBridge: RefreshTokenStore = {
  load: async () => (await loadNativeBridge()).sealedRefreshTokenStore.load(),
  save: async (token) => (await loadNativeBridge()).sealedRefreshTokenStore.save(token),
  clear: async () => (await loadNativeBridge()).sealedRefreshTokenStore.clear(),
};

let identity: MachineIdentity | null = null;

/** The machine identity, kept after the first success; null (and not kept) after a failure. */
export async function loadMachineIdentity(): Promise<MachineIdentity | null> {
  if (identity) return identity;
  try {
    identity = await (await loadNativeBridge()).machineIdentity();
    return identity;
  } catch (error) {
    console.error('machine identity unavailable', error);
    return null;
  }
}

const FALLBACK_CONCURRENCY = 3;
let concurrency: Promise<number> | null = null;

/** The shell's recommended concurrency, asked once; 3 when asking fails. */
export function loadRecommendedConcurrency(): Promise<number> {
  if (!concurrency) {
    concurrency = loadNativeBridge()
      .then((m) => m.recommendedConcurrency())
      .catch(() => FALLBACK_CONCURRENCY);
  }
  return concurrency;
}

export const portalBridge = {
  available: async () => (await loadNativeBridge()).portal.available(),
  start: async (applicationId: string, taskId: string, tokens: PortalTokens, options: Record<string, unknown>) =>
    (await loadNativeBridge()).portal.start(applicationId, taskId, tokens, options),
  status: async (handle: string, tokens: PortalTokens) => (await loadNativeBridge()).portal.status(handle, tokens),
  answer: async (handle: string, answer: unknown) => (await loadNativeBridge()).portal.answer(handle, answer),
  activeFor: async (applicationId: string) => (await loadNativeBridge()).portal.activeFor(applicationId),
};

export const saveDownloadBridge = async (bytes: Uint8Array, fileName: string) => (await loadNativeBridge()).saveDownload(bytes, fileName);
export const saveFolderBridge = async () => (await loadNativeBridge()).saveFolder();
export const chooseSaveFolderBridge = async (title: string) => (await loadNativeBridge()).chooseSaveFolder(title);
export const zirvanBindingRefBridge = async (userId: string) => (await loadNativeBridge()).zirvanBindingRef(userId);
export const updatesEnabledBridge = async () => (await loadNativeBridge()).updatesEnabled();
export const onUpdateReadyBridge = async (callback: (version: string) => void) => (await loadNativeBridge()).onUpdateReady(callback);
export const checkForUpdateBridge = async () => (await loadNativeBridge()).checkForUpdate();
export const installUpdateBridge = async () => (await loadNativeBridge()).installUpdate();
export const hasActivePortalFillsBridge = async () => (await loadNativeBridge()).hasActivePortalFills();
export const revealInFolderBridge = async (path: string) => (await loadNativeBridge()).revealInFolder(path);
export const openSavedFileBridge = async (path: string) => (await loadNativeBridge()).openSavedFile(path);
export const onWindowCloseRequestedBridge = async (handler: (event: CloseRequestEvent) => void | Promise<void>) =>
  (await loadNativeBridge()).onWindowCloseRequested(handler);
export const destroyWindowBridge = async () => (await loadNativeBridge()).destroyWindow();

/** Forgets the kept answers (tests). */
export function resetNativeLoaderForTests(): void {
  identity = null;
  concurrency = null;
}
