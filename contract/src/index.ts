// The service shapes the interface and the stand-in services share. The interface imports the
// types only (`import type`); the schemas check replies in the stand-ins' tests and the browser suite.
export * from './cases.js';
export * from './import-plan.js';
export * from './localized.js';
export * from './morvex.js';
export * from './portal.js';
export * from './records.js';
export * from './replies.js';
export * from './requirements.js';
