// How a family member's status reads: known (or known to be none), invalid, or still needed.

export const KNOWN = new Set(['known', 'known_none']);

export const badgeVariant = (status: string) =>
  KNOWN.has(status) ? 'success' : status === 'invalid' ? 'error' : ('warning' as 'success' | 'error' | 'warning');
