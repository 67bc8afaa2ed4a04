// The diagnostics scrubber of the interface: the shell's table of patterns (scrub-rules.json),
// applied in the same order with the same replacements, so that a report or a crash signal
// carries no more than a line of the shell would.
import rules from '../../../../dv-plugin-common/src/signals/diagnostics/scrub-rules.json';

type RuleKind = 'after_name' | 'secret_value' | 'replace' | 'replace_but_own_names' | 'high_entropy';

interface Rule {
  re: RegExp;
  kind: RuleKind;
  with: string;
}

/** Re-passes a bounded scrub makes after its first pass before it gives up. */
export const MAX_SCRUB_REPASSES = 8;

// Past the limit the text is dropped before the first pass, far enough beyond it that a secret
// the cut goes through is still matched whole. The shell scrubs the whole text first; the
// interface's engine backtracks, and on a long hostile text that could take quadratic time.
const LOOK_PAST_LIMIT = 1024;
// How far past a value the check for a key inside it looks (as the shell does).
const KEY_LOOKAHEAD = 1024;

let compiled: { rules: Rule[]; secretKey: RegExp } | null = null;

function table(): { rules: Rule[]; secretKey: RegExp } {
  if (!compiled) {
    // "u": negated classes take whole characters, as the shell's engine does; \b stays ASCII.
    const list = rules.patterns.map((p) => ({
      // The secret-key rule is only ever tried at chosen positions (see findSecretKey).
      re: new RegExp(p.pattern, (p.ignoreCase ? 'iu' : 'u') + (p.kind === 'secret_value' ? 'y' : 'g')),
      kind: p.kind as RuleKind,
      with: ('with' in p ? p.with : undefined) ?? rules.redacted,
    }));
    const secret = list.find((r) => r.kind === 'secret_value');
    if (!secret) throw new Error('constant diagnostic regex');
    compiled = { rules: list, secretKey: secret.re };
  }
  return compiled;
}

/** Each match of `re`, left to right and without overlap; `replace` answers where the search goes on. */
function replaceAll(re: RegExp, text: string, replace: (out: string[], m: RegExpExecArray) => number): string {
  const out: string[] = [];
  let pos = 0;
  while (pos <= text.length) {
    re.lastIndex = pos;
    const m = re.exec(text);
    if (!m) break;
    out.push(text.slice(pos, m.index));
    const next = replace(out, m);
    if (next === m.index) {
      // No pattern matches the empty text; guard anyway so a future one cannot loop for ever.
      out.push(text.slice(m.index, m.index + 1));
      pos = m.index + 1;
    } else {
      pos = next;
    }
  }
  if (pos < text.length) out.push(text.slice(pos));
  return out.join('');
}

const isNameChar = (c: string | undefined) => c !== undefined && /[A-Za-z0-9_-]/.test(c);

/** The longest of the program's own names at `at`, followed by the end or a character that cannot continue it. */
function ownNameAt(text: string, at: number): number {
  let longest = 0;
  for (const name of rules.ownNames) {
    if (name.length > longest && text.startsWith(name, at) && !isNameChar(text[at + name.length])) longest = name.length;
  }
  return longest;
}

function distinctChars(text: string): number {
  return new Set(text).size;
}

const NAME_RUN = /[A-Za-z0-9_.-]+/g;
const isWordChar = (c: string | undefined) => c !== undefined && /[A-Za-z0-9_]/.test(c);

/**
 * The first match of the secret-key rule at or after `from`. A plain search would try the rule at
 * every word boundary of a long dotted or hyphenated name and, as this engine backtracks, take
 * cubic time on a hostile text. A key's name always ends where its run of name characters ends,
 * and a shorter name inside the run matches only when the longer one does, except the bare "key";
 * so the rule is tried, sticky, only at the first possible start of each run (the quote before
 * it, or its first word boundary) and where a closing "key" begins.
 */
function findSecretKey(sticky: RegExp, text: string, from: number): RegExpExecArray | null {
  NAME_RUN.lastIndex = from;
  for (let run = NAME_RUN.exec(text); run; run = NAME_RUN.exec(text)) {
    const start = run.index;
    const end = start + run[0].length;
    const candidates: number[] = [];
    if (start - 1 >= from && (text[start - 1] === '"' || text[start - 1] === "'")) candidates.push(start - 1);
    let boundary = start;
    while (boundary < end && isWordChar(text[boundary - 1]) === isWordChar(text[boundary])) boundary += 1;
    if (boundary < end) candidates.push(boundary);
    if (end - 3 > boundary && text.slice(end - 3, end).toLowerCase() === 'key') candidates.push(end - 3);
    for (const at of candidates) {
      sticky.lastIndex = at;
      const m = sticky.exec(text);
      if (m) return m;
    }
    NAME_RUN.lastIndex = end;
  }
  return null;
}

/** Where a secret-named key with its separator starts inside text[from, to), or -1. */
function keyInside(secretKey: RegExp, text: string, from: number, to: number): number {
  if (from >= to) return -1;
  const m = findSecretKey(secretKey, text.slice(0, Math.min(text.length, to + KEY_LOOKAHEAD)), from);
  return m && m.index < to ? m.index : -1;
}

/** The quote (or the backslashes and quote of a string inside a JSON string) kept around the redaction. */
function valueOpening(value: string): string {
  const m = /^(?:\\*"|')/.exec(value);
  return m ? m[0] : '';
}

// The first two patterns: when a value holds a secret-named key ("token: password: x", or a quote
// left open before a later key), only the value's text before that key is redacted and the search
// goes on at the inner key, so that its own value is found and redacted too.
function replaceKeyValues(re: RegExp, secretKey: RegExp, text: string, quoted: boolean, replacement: string): string {
  const out: string[] = [];
  let pos = 0;
  while (pos < text.length) {
    let m: RegExpExecArray | null;
    if (re.sticky) {
      m = findSecretKey(re, text, pos);
    } else {
      re.lastIndex = pos;
      m = re.exec(text);
    }
    if (!m) break;
    const name = m[1] ?? '';
    const valueStart = m.index + name.length;
    const end = m.index + m[0].length;
    out.push(text.slice(pos, m.index), name);
    const opening = quoted ? valueOpening(m[2] ?? '') : '';
    const inner = keyInside(secretKey, text, valueStart, end);
    if (inner < 0 || inner > valueStart) out.push(opening, replacement, opening);
    pos = inner < 0 ? end : inner;
  }
  if (pos < text.length) out.push(text.slice(pos));
  return out.join('');
}

/** One application of the table's patterns, in order, each on the output of the one before. */
export function scrubPass(text: string): string {
  const { rules: list, secretKey } = table();
  let s = text;
  for (const rule of list) {
    switch (rule.kind) {
      case 'after_name':
        s = replaceKeyValues(rule.re, secretKey, s, false, rule.with);
        break;
      case 'secret_value':
        s = replaceKeyValues(rule.re, secretKey, s, true, rule.with);
        break;
      case 'replace':
        s = replaceAll(rule.re, s, (out, m) => {
          out.push(rule.with);
          return m.index + m[0].length;
        });
        break;
      case 'replace_but_own_names': {
        const input = s;
        s = replaceAll(rule.re, input, (out, m) => {
          const kept = ownNameAt(input, m.index);
          if (kept) {
            out.push(input.slice(m.index, m.index + kept));
            return m.index + kept;
          }
          out.push(rule.with);
          return m.index + m[0].length;
        });
        break;
      }
      case 'high_entropy':
        s = replaceAll(rule.re, s, (out, m) => {
          out.push(distinctChars(m[0]) >= rules.minDistinctBytes ? rule.with : m[0]);
          return m.index + m[0].length;
        });
        break;
    }
  }
  return s;
}

/** The longest prefix of `text` whose UTF-8 form is at most `limit` bytes and that ends between characters. */
export function truncateAtCharBoundary(text: string, limit: number): string {
  let bytes = 0;
  let i = 0;
  for (const ch of text) {
    const code = ch.codePointAt(0)!;
    bytes += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    if (bytes > limit) break;
    i += ch.length;
  }
  return text.slice(0, i);
}

/** `text` with every lone surrogate replaced by U+FFFD (the shell repairs invalid UTF-8 the same way). */
function wellFormed(text: string): string {
  return text.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
}

/**
 * The part of `text` that a scrub cut to `limit` bytes reads: callers that rewrite the text first
 * start from it, so that their own patterns never run over a long text either.
 */
export function scrubWindow(text: string, limit: number): string {
  return text.slice(0, limit + LOOK_PAST_LIMIT);
}

/**
 * Scrubs `text`, cuts it to `limit` UTF-8 bytes (never inside a character), then scrubs again until
 * it no longer changes; a text that still changes after 8 re-passes yields "".
 */
export function scrubText(text: string, limit: number): string {
  const input = wellFormed(scrubWindow(text, limit));
  let current = truncateAtCharBoundary(scrubPass(input), limit);
  for (let pass = 0; pass < MAX_SCRUB_REPASSES; pass += 1) {
    const next = truncateAtCharBoundary(scrubPass(current), limit);
    if (next === current) return current;
    current = next;
  }
  return '';
}
