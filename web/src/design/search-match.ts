// The interface's accent-insensitive word match, shared by the quick jump and the record lists.

const COMBINING_MARKS = /\p{M}/gu;
const APOSTROPHES = /[\u2018\u2019\u02BC`]/g;
const BLANKS = /\s+/u;

/**
 * The form in which texts are compared: accents dropped (José → jose), typographic apostrophes and
 * the grave accent turned into "'", lower case.
 */
export function foldForSearch(text: string): string {
  return text.normalize('NFD').replace(COMBINING_MARKS, '').replace(APOSTROPHES, "'").toLowerCase();
}

/**
 * True when every blank-separated word of the query occurs somewhere in the text, in any order and
 * also inside a word; a query of blanks only matches everything.
 */
export function matchesSearch(text: string, query: string): boolean {
  const folded = foldForSearch(text);
  return foldForSearch(query)
    .split(BLANKS)
    .every((piece) => piece === '' || folded.includes(piece));
}
