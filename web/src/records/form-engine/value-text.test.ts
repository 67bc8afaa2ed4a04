import { factValueText } from './value-text';
import type { FactTypeDescriptor } from './types';

const words = { yes: 'Yes', no: 'No' };
const sex = {
  fact_type: 'sex',
  create: [{ key: 'sex', type: 'string', value_names: { male: { en: 'Male', zh: '男' }, female: { en: 'Female', zh: '女' } } }],
} as unknown as FactTypeDescriptor;
const marital = {
  fact_type: 'marital_status',
  create: [
    { key: 'status', type: 'string', display_name: { en: 'Status', zh: '状况' }, value_names: { married: { en: 'Married', zh: '已婚' } } },
    { key: 'since', type: 'date', display_name: { en: 'Since', zh: '起始' } },
  ],
} as unknown as FactTypeDescriptor;
const passport = {
  fact_type: 'travel_document',
  create: [
    { key: 'number', type: 'string', display_name: { en: 'Number', zh: '号码' } },
    { key: 'expires_on', type: 'date', display_name: { en: 'Expires on', zh: '有效期至' } },
  ],
} as unknown as FactTypeDescriptor;
const name = { fact_type: 'name', create: [] } as unknown as FactTypeDescriptor;

test.each([
  ['an option by its name', sex, 'sex', 'male', 'en', 'Male'],
  ['an option in Chinese', sex, 'sex', 'female', 'zh', '女'],
  ['a day in the date style', marital, 'since', '2014-10-01', 'en', 'Oct 1, 2014'],
  [
    'composite parts with their labels',
    marital,
    null,
    { status: 'married', since: '2014-10-01' },
    'en',
    'Status: Married · Since: Oct 1, 2014',
  ],
  ['composite parts in Chinese', passport, null, { number: 'E12345678', expires_on: '' }, 'zh', 'E12345678'],
  ['a passport', passport, null, { number: 'E12345678', expires_on: '2029-05-19' }, 'en', 'Number: E12345678 · Expires on: May 19, 2029'],
  ['a name given name first', name, null, { family_name: 'Zhang', given_name: 'Wei' }, 'en', 'Wei Zhang'],
  ['a yes/no answer', null, null, true, 'en', 'Yes'],
  ['an empty value', sex, 'sex', '', 'en', '—'],
  ['an unknown code as it is', sex, 'sex', 'x', 'en', 'x'],
] as const)('%s', (_name, descriptor, key, value, language, expected) => {
  expect(factValueText(descriptor, key, value, language, words)).toBe(expected);
});
