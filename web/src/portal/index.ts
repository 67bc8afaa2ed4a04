// The portal feature's public entry: the portal card of the case page.
export { PortalPanel, type PortalPanelProps, type PanelItem } from './portal-panel';
export type { EngineEntry, CheckResult } from './use-portal-fill';
