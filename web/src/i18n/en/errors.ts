// English texts of the "errors" namespace. The Chinese file must have exactly the same keys.

export const enErrors = {
  form: {
    importFailed: "Import failed: {{error}}",
  },
  generic: {
    unknown: "An unknown error occurred",
  },
  table: {
    cannotDelete: "Cannot delete. Minimum {{count}} items required",
    maxItemsReached: "Maximum {{count}} items allowed",
    minItemsRequired: "Minimum {{count}} items required",
  },
};
