// The service's demand for a newer client (HTTP 426), kept for the notice that shows it.
import { useSyncExternalStore } from 'react';

export interface ClientUpgradeNotice {
  minVersion: string | null;
  message: { en?: string; zh?: string } | null;
}

let upgradeNotice: ClientUpgradeNotice | null = null;
const upgradeListeners = new Set<() => void>();

export function setClientUpgradeNotice(details: unknown): void {
  const d = details && typeof details === 'object' ? (details as Record<string, unknown>) : {};
  upgradeNotice = {
    minVersion: typeof d.min_version === 'string' ? d.min_version : null,
    message: d.message && typeof d.message === 'object' ? (d.message as ClientUpgradeNotice['message']) : null,
  };
  for (const l of [...upgradeListeners]) l();
}

export function getClientUpgradeNotice(): ClientUpgradeNotice | null {
  return upgradeNotice;
}

export function useClientUpgradeNotice(): ClientUpgradeNotice | null {
  return useSyncExternalStore(
    (l) => {
      upgradeListeners.add(l);
      return () => upgradeListeners.delete(l);
    },
    () => upgradeNotice,
  );
}
