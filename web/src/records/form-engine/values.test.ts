import { expect, test } from 'vitest';
import type { FactTypeDescriptor } from './types';
import { valueNameOf } from './values';

const descriptor: FactTypeDescriptor = {
  fact_type: 'marital_status',
  create: [
    {
      key: 'status',
      enum: ['single', 'married'],
      value_names: { single: { en: 'Never married', zh: '未婚' }, married: { en: 'Married' } },
    },
  ],
  correct: [{ key: 'reason', enum: ['moved'], value_names: { moved: { en: 'Moved away', zh: '搬走了' } } }],
};

test.each<[string, FactTypeDescriptor | null, string, string, string, string | null]>([
  ['a create field in English', descriptor, 'status', 'single', 'en', 'Never married'],
  ['a create field in Chinese', descriptor, 'status', 'single', 'zh-CN', '未婚'],
  ['English when the Chinese is missing', descriptor, 'status', 'married', 'zh', 'Married'],
  ['a field only among the correct fields', descriptor, 'reason', 'moved', 'zh', '搬走了'],
  ['a value the field does not name', descriptor, 'status', 'widowed', 'en', null],
  ['a key the descriptor lacks', descriptor, 'sex', 'single', 'en', null],
  ['no descriptor', null, 'status', 'single', 'en', null],
])('valueNameOf: %s', (_name, d, key, value, language, name) => {
  expect(valueNameOf(d, key, value, language)).toBe(name);
});
