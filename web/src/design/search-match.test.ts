import { foldForSearch, matchesSearch } from './search-match';

test.each([
  ['José Núñez', 'jose nunez'],
  ['O’Brien', "o'brien"],
  ['O‘Brien', "o'brien"],
  ['Oʼbrien', "o'brien"],
  ['O`Brien', "o'brien"],
  ['ÅNGSTRÖM', 'angstrom'],
  ['İstanbul', 'istanbul'],
  ['Zoë', 'zoe'],
  ['王小明', '王小明'],
])('foldForSearch(%s) = %s', (text, folded) => expect(foldForSearch(text)).toBe(folded));

test.each([
  ['José Núñez', 'jose', true],
  ['José Núñez', 'nunez jose', true],
  ['José Núñez', '  NÚÑEZ   ', true],
  ['José Núñez', 'jose smith', false],
  ['Joanne Smith', 'ann', true],
  ['O’Brien', "o'brien", true],
  ["O'Brien", 'o`brien', true],
  ["O'Brien", 'o’brien', true],
  ['OBrien', "o'brien", false],
  ['anything', '', true],
  ['anything', '   \t ', true],
  ['', 'a', false],
  ['Smith · Work permit', 'work smith', true],
])('matchesSearch(%s, %s) = %s', (text, query, matched) => expect(matchesSearch(text, query)).toBe(matched));
