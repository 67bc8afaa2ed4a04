// Chinese texts set a Latin word or a figure apart from the characters beside it with a space
// ("移除 Wei Zhang", "Nestuno 里的"). The catalogue writes the spaces of its own words; the spaces
// around a value passed to a lookup depend on the value, so they are added here.

const HAN = /\p{Script=Han}/u;
const LATIN = /[\p{Script=Latin}\d]/u;

/** Options of a lookup that are not values put into the text. */
const NOT_VALUES = new Set([
  'lng',
  'lngs',
  'ns',
  'defaultValue',
  'context',
  'replace',
  'postProcess',
  'interpolation',
  'returnObjects',
  'returnDetails',
  'fallbackLng',
  'keyPrefix',
  'joinArrays',
  'ordinal',
]);

/**
 * The text with a space put between each passed value that begins or ends with a Latin letter or
 * a figure and a Chinese character right beside it; nothing else changes.
 */
export function spaceLatinValues(text: string, values: Record<string, unknown> | undefined): string {
  if (!values) return text;
  let out = text;
  for (const [name, raw] of Object.entries(values)) {
    if (NOT_VALUES.has(name) || (typeof raw !== 'string' && typeof raw !== 'number')) continue;
    const value = String(raw);
    if (!value || !(LATIN.test(value[0]!) || LATIN.test(value.at(-1)!))) continue;
    let from = 0;
    for (let at = out.indexOf(value, from); at >= 0; at = out.indexOf(value, from)) {
      const end = at + value.length;
      const after = end < out.length && LATIN.test(value.at(-1)!) && HAN.test(out[end]!) ? ' ' : '';
      const before = at > 0 && LATIN.test(value[0]!) && HAN.test(out[at - 1]!) ? ' ' : '';
      out = `${out.slice(0, at)}${before}${value}${after}${out.slice(end)}`;
      from = end + before.length + after.length;
    }
  }
  return out;
}
