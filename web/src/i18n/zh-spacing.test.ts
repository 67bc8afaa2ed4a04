import { spaceLatinValues } from './zh-spacing';

test.each([
  ['a Latin name after a character', '移除Wei Zhang', { name: 'Wei Zhang' }, '移除 Wei Zhang'],
  ['a Latin name before a character', 'Nestuno里的', { portal: 'Nestuno' }, 'Nestuno 里的'],
  ['a figure on both sides', '还剩3项', { count: 3 }, '还剩 3 项'],
  ['a Chinese value stays as it is', '移除张伟', { name: '张伟' }, '移除张伟'],
  ['punctuation beside the value needs no space', 'Wei Zhang：添加母亲', { name: 'Wei Zhang' }, 'Wei Zhang：添加母亲'],
  ['a space already there is kept single', '移除 Wei Zhang 的', { name: 'Wei Zhang' }, '移除 Wei Zhang 的'],
  ['a value used twice', '把Ana改成Ana', { name: 'Ana' }, '把 Ana 改成 Ana'],
  ['a mixed value spaces only its Latin edge', '给Ana的护照', { name: 'Ana的护照' }, '给 Ana的护照'],
  ['options that are no values are left alone', '确定', { defaultValue: 'OK', lng: 'zh' }, '确定'],
  ['no values', '保存', undefined, '保存'],
])('%s', (_name, text, values, expected) => {
  expect(spaceLatinValues(text, values)).toBe(expected);
});
