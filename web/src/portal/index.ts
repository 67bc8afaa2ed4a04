// The portal feature's public entry: the portal card of the case page, and the context through
// which the page lets the card's field lists open a record's editor.
export { PortalPanel, type PortalPanelProps, type PanelItem } from './portal-panel';
export type { EngineEntry, CheckResult } from './use-portal-fill';
export { OpenRecordContext, type OpenRecord, type OpenRecordRequest } from './open-record';
