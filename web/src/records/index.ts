// The records feature's public entry: what pages and other features may use.
export { PersonPage } from './person/person-page';
export { PersonsListPage } from './person/persons-list-page';
export { PersonPicker, type PersonPickerProps } from './choosers/person-picker';
export { EmployerPicker, type EmployerPickerProps } from './choosers/employer-picker';
export { NewPersonDialog } from './choosers/new-person-dialog';
export { NewEmployerDialog } from './choosers/new-employer-dialog';
export * from './choosers/same-name';
export { FactEditorSheet, type FactEditorTarget } from './facts/fact-editor-sheet';
export { FactRowCard } from './facts/fact-row-card';
export { InlineFactRowEditor } from './facts/inline-fact-row-editor';
export { useInlineFactEditor } from './facts/use-inline-fact-editor';
export { mergeEditConflict, fieldErrorMessage, type EditConflict } from './facts/edit-conflict';
export * from './facts/absence';
export { FactRowSummary } from './facts/fact-row-summary';
export { FactSourceBadge } from './facts/fact-source-badge';
export { DeleteFactDialog, FactDeleteQuestion } from './facts/delete-fact-dialog';
export { MarkNoneButton } from './facts/mark-none-button';
export { ConflictPanel, ConflictChoice } from './facts/conflict-panel';
export { scrollToField, scrollToFieldWithRetry } from './facts/scroll-to-field';
export { useLatestFactRow } from './facts/use-latest-fact-row';
export { PortalLoginEditor } from './portal-login/portal-login-editor';
export { FactFieldsForm, useFactFieldsModel } from './fields/fact-fields-form';
export { FactFieldInput, EmployerChooserContext } from './fields/fact-field-input';
export { ArrayDateInput, isOpenEndedDate } from './fields/array-date-input';
export { ChoiceGroup } from './fields/choice-group';
export { MarkRemainingNo } from './fields/mark-remaining-no';
export * from './form-engine/conditions';
export * from './form-engine/dates';
export * from './form-engine/order';
export * from './form-engine/requirement-schema';
export * from './form-engine/rows';
export * from './form-engine/types';
export * from './form-engine/validate';
export * from './form-engine/values';
export * from './form-engine/value-text';
export * from './rules/login-holders';
export * from './rules/relationships';
export { FactLedgerTable, type LedgerColumn, type LedgerGap, type LedgerRowValues } from './ledger/fact-ledger-table';
export { useFactLedgerSave, LedgerRowError, type LedgerSaveRequest } from './ledger/use-fact-ledger-save';
export { AddFamilyMemberSheet } from './ledger/add-family-member-sheet';
export { usePersonNameLookup, usePersonLabelLookup, useEmployerNameLookup, type PersonLabel } from './rules/name-lookups';
export * from './import-routes/import-routes';
export { ImportRoutesPanel, type ImportRoutesPanelProps } from './import-routes/import-routes-panel';
export * from './file-drop/accept-files';
export { DropArea, FileDropZone, type DropAreaProps, type FileDropZoneProps } from './file-drop/file-drop-zone';
export {
  ImportFileStep,
  useImportFileStep,
  type ImportFileStepOptions,
  type ImportFileStepProps,
  type ImportFileStepState,
} from './file-step/import-file-step';
export { AiImportDialog, type AiImportDialogProps, type ImportTarget } from './ai-import/ai-import-dialog';
export { NestunoImportPage } from './nestuno/nestuno-import-page';
export { ImportResults, SamePersonQuestion } from './nestuno/import-results';
export {
  groupImportEntries,
  openSamePersonQuestions,
  useNestunoImportReport,
  type ImportQuestionGroup,
  type NestunoImportEntry,
} from './nestuno/nestuno-import';
export { EmployersListPage } from './employer/employers-list-page';
export { EmployerPage } from './employer/employer-page';
export { RepresentativesPage } from './representatives/representatives-page';
export { DefaultRepresentativeNudge, type DefaultRepresentativeNudgeProps } from './representatives/default-representative-nudge';
export {
  useRepresentativeLabels,
  representativeLabelsOf,
  representativeId,
  isActiveRepresentative,
  type Representative,
} from './representatives/representative-labels';
export { AddRepresentativePicker, type AddRepresentativePickerProps } from './representatives/add-representative-picker';
