/** One option as the select shows it. */
export interface SelectOption {
  value: string;
  label: string;
  disabled?: true;
  group?: string;
}

/** What callers may pass; anything else in the list is skipped. */
export interface RawSelectOption {
  value?: unknown;
  label?: unknown;
  disabled?: unknown;
  group?: unknown;
}

/** At most this many options are rendered; the rest are reached by searching. */
export const MAX_SHOWN_OPTIONS = 250;

/** A value made only of white space, hyphens, underscores, en and em dashes stands for "nothing". */
export function isPlaceholderOption(value: string): boolean {
  return /^[\s\-_\u2013\u2014]*$/.test(value);
}

/** The options as shown, in the given order; anything that is not an array gives no options. */
export function normalizeOptions(raw: unknown): SelectOption[] {
  if (!Array.isArray(raw)) return [];
  const options: SelectOption[] = [];
  for (const element of raw as unknown[]) {
    if (typeof element !== 'object' || element === null) continue;
    const { value, label, disabled, group } = element as RawSelectOption;
    if (typeof value !== 'string' || value === '' || isPlaceholderOption(value)) continue;
    const option: SelectOption = { value, label: typeof label === 'string' && label !== '' ? label : value };
    if (disabled === true) option.disabled = true;
    if (typeof group === 'string' && group !== '') option.group = group;
    options.push(option);
  }
  return options;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\/-]/g, '\\$&');
}

/**
 * The rank of a text for the (trimmed, lower-cased) query: 0 equal, 1 prefix, 2 at a word start
 * (after the start, white space, "-", "/", "," or "("), 3 anywhere, 4 no match.
 */
export function rankText(text: string, query: string, wordStart: RegExp): number {
  const t = text.toLowerCase();
  if (t === query) return 0;
  if (t.startsWith(query)) return 1;
  if (wordStart.test(t)) return 2;
  if (t.includes(query)) return 3;
  return 4;
}

export function wordStartPattern(query: string): RegExp {
  return new RegExp(`(?:^|[\\s\\-/,(])${escapeRegExp(query)}`);
}

/**
 * The options that match the query, best first; equal ranks keep the list order. An empty query
 * matches every option in list order.
 */
export function matchOptions(options: SelectOption[], rawQuery: string): SelectOption[] {
  const query = rawQuery.trim().toLowerCase();
  if (query === '') return options;
  const wordStart = wordStartPattern(query);
  const ranked: Array<{ option: SelectOption; rank: number; index: number }> = [];
  options.forEach((option, index) => {
    const rank = Math.min(rankText(option.label, query, wordStart), rankText(option.value, query, wordStart));
    if (rank < 4) ranked.push({ option, rank, index });
  });
  ranked.sort((a, b) => a.rank - b.rank || a.index - b.index);
  return ranked.map((entry) => entry.option);
}

/** A run of shown options under one heading (or none); the pinned block holds only the chosen option. */
export interface OptionBlock {
  group?: string;
  pinned?: true;
  options: SelectOption[];
}

/**
 * Splits the shown options into blocks of neighbours with the same group, after the pinned block
 * of the chosen option when it is not among the shown ones.
 */
export function buildBlocks(shown: SelectOption[], pinned: SelectOption | null): OptionBlock[] {
  const blocks: OptionBlock[] = pinned ? [{ pinned: true, options: [pinned] }] : [];
  for (const option of shown) {
    const last = blocks[blocks.length - 1];
    if (last && !last.pinned && last.group === option.group) last.options.push(option);
    else blocks.push(option.group === undefined ? { options: [option] } : { group: option.group, options: [option] });
  }
  return blocks;
}

/** What the list shows for a query and a chosen value. */
export function selectView(options: SelectOption[], query: string, value: string, filter: boolean) {
  const matches = filter ? matchOptions(options, query) : options;
  const shown = matches.slice(0, MAX_SHOWN_OPTIONS);
  let pinned: SelectOption | null = null;
  if (value !== '' && query.trim() === '' && !shown.some((o) => o.value === value)) {
    pinned = options.find((o) => o.value === value) ?? null;
  }
  return { matches, shown, blocks: buildBlocks(shown, pinned), more: matches.length > MAX_SHOWN_OPTIONS };
}
