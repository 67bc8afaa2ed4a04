// The records feature's public entry: what pages and other features may use.
export { PersonPage } from './person/person-page';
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
export * from './rules/login-holders';
export * from './rules/relationships';
