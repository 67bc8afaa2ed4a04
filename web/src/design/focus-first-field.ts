/**
 * Router state of a navigation to what was just created: the frame puts the focus on the new page's
 * first field instead of its heading.
 */
export const FOCUS_FIRST_FIELD = { focusFirstField: true } as const;
