// English texts of the "errors" namespace. The Chinese file must have exactly the same keys.

export const enErrors = {
  form: {
    importFailed: "Import failed: {{error}}",
    minRule: "Minimum value is {{min}}",
    maxRule: "Maximum value is {{max}}",
    minLengthRule: "Minimum length is {{n}}",
    maxLengthRule: "Maximum length is {{n}}",
    unsupportedType: "Unsupported field type: {{type}}",
    arrayNeedsControl: "Array fields require control prop",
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
