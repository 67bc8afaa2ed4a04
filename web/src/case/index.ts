// The case feature's public entry: its pages and the pieces other parts of the interface use.
export { ApplicationsListPage } from './list/applications-list-page';
export { ExportDialog, saveExportFile } from './export/export-dialog';
export { DeleteApplicationDialog } from './export/delete-application-dialog';
export { ApplicationPage } from './page/application-page';
export { ParticipantRoles, AddRepresentativeHere, useRoleLabel } from './participants/participant-roles';
export { NewApplicationPage } from './new-case/new-application-page';
