import { bundleDisplayName, personDisplayName } from './display-names';

test.each([
  [{ name_text: 'Ada Lovelace', given_name: 'A', family_name: 'L' }, 'Ada Lovelace'],
  [{ name_text: '', given_name: 'Ada', family_name: 'Lovelace' }, 'Ada Lovelace'],
  [{ given_name: 'Ada', family_name: '' }, 'Ada'],
  [{ given_name: null, family_name: 'Lovelace' }, 'Lovelace'],
  [{ given_name: '  ', family_name: undefined }, '—'],
  [{}, '—'],
  [null, '—'],
])('personDisplayName(%j) = %s', (person, expected) => {
  expect(personDisplayName(person)).toBe(expected);
});

test.each([
  [{ given_name: { value: 'Ada' }, family_name: { value: 'Lovelace' } }, 'Ada Lovelace'],
  [{ given_name: { value: null }, family_name: { value: 'Lovelace' } }, 'Lovelace'],
  [{ given_name: null }, '—'],
  [undefined, '—'],
])('bundleDisplayName(%j) = %s', (bundle, expected) => {
  expect(bundleDisplayName(bundle)).toBe(expected);
});
