// Build constants of this edition, generated from config/app.json and config/editions/*.json
// (the same source as the shell's compiled configuration).
declare const __QUILLET_APP_VERSION__: string;
declare const __QUILLET_EDITION__: 'local' | 'production';
declare const __QUILLET_SERVICE_BASE_URLS__: Record<ServiceKey, string>;

export type ServiceKey = 'accountd' | 'tovane' | 'morvex';

export const appVersion: string = __QUILLET_APP_VERSION__;
export const edition: 'local' | 'production' = __QUILLET_EDITION__;
export const serviceBaseUrls: Readonly<Record<ServiceKey, string>> = Object.freeze({ ...__QUILLET_SERVICE_BASE_URLS__ });

/** The interface runs inside the desktop shell: every service call goes through the native bridge. */
export const isDesktop = true;
