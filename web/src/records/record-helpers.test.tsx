import '../i18n/i18n';
import { renderHook } from '@testing-library/react';
import { employerListName, templateEnglishName, usePersonMetaLine } from './record-helpers';

// Noon UTC falls on the same calendar day in every zone a test machine is likely to use.
const ADDED = '2024-03-05T12:00:00Z';

test.each([
  ['en', { born: '1990-01-02', added: ADDED }, [/^born 1990-01-02$/, /^added Mar 5, 2024, \d/]],
  ['zh', { born: '1990-01-02', added: ADDED }, [/^生于 1990-01-02$/, /^添加于 2024年3月5日/]],
  ['zh-CN', { born: '', added: ADDED }, [/^添加于 2024年3月5日/]],
  ['en', { born: '1990-01-02', added: 'not a moment' }, [/^born 1990-01-02$/]],
  ['en', { born: null, added: null }, []],
] as const)('usePersonMetaLine(%s) of %j', (language, meta, expected) => {
  const { result } = renderHook(() => usePersonMetaLine(language));
  const parts = result.current(meta);
  expect(parts).toHaveLength(expected.length);
  parts.forEach((part, i) => expect(part).toMatch(expected[i]!));
});

test.each([
  [{ legal_name: 'Acme Ltd', operating_name: 'Acme' }, 'Acme Ltd'],
  [{ legal_name: '  ', operating_name: 'Acme' }, 'Acme'],
  [{ legal_name: null, operating_name: null }, '—'],
  [null, '—'],
])('employerListName(%j) = %s', (employer, name) => expect(employerListName(employer)).toBe(name));

test.each([
  ['tpl-wp', 'Work permit'],
  ['tpl-zh', '(unnamed)'],
  ['tpl-gone', null],
  [null, null],
])('templateEnglishName(%s) = %s', (id, name) => {
  const templates = [
    { template_id: 'tpl-wp', display_name: { en: 'Work permit', zh: '工作许可' } },
    { template_id: 'tpl-zh', display_name: { zh: '永久居民' } },
  ];
  expect(templateEnglishName(templates, id, '(unnamed)')).toBe(name);
});
