import type { TFunction } from 'i18next';
import { AccountdError } from './accountd-client';

/** The computer-switch limit and the client-upgrade demand, worded for the representative. */
export function authErrorText(t: TFunction, error: unknown): string | null {
  if (error instanceof AccountdError) {
    if (error.code === 'device_swap_cooldown') return error.message || t('login.deviceSwapCooldown');
    if (error.code === 'client_upgrade_required') return error.message || t('login.clientUpgradeRequired');
  }
  return null;
}

/** A sign-in failure as the sign-in page and the sign-in-again dialog word it. */
export function loginErrorText(t: TFunction, error: unknown): string {
  const special = authErrorText(t, error);
  if (special) return special;
  if (error instanceof AccountdError && (error.status === 400 || error.status === 401)) return t('login.invalidCredentials');
  return t('login.failed');
}
