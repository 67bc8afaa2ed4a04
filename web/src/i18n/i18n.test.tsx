import { act, render, screen } from '@testing-library/react';
import { useTranslation } from 'react-i18next';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { i18nInstance, isChineseLanguage, LANGUAGE_STORAGE_KEY, localizedLabel, resources, setLanguage } from './i18n';

type Tree = { readonly [key: string]: string | Tree };

function flatten(tree: Tree, prefix = ''): Map<string, string> {
  const out = new Map<string, string>();
  for (const [name, value] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof value === 'string') out.set(key, value);
    else for (const [k, v] of flatten(value, key)) out.set(k, v);
  }
  return out;
}

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{\{\s*([^}\s]+)\s*\}\}/g)].map((m) => m[1] ?? '').sort();
}

// "profile_other" is the name of a case page, not a plural form.
const NOT_PLURAL = new Set(['caseOutline.pages.profile_other']);

describe.each(['common', 'errors'] as const)('catalogue namespace %s', (ns) => {
  const en = flatten(resources.en[ns] as Tree);
  const zh = flatten(resources.zh[ns] as Tree);

  test('both languages have the same keys, each with a non-empty text', () => {
    expect([...zh.keys()].sort()).toEqual([...en.keys()].sort());
    const empty = [...en, ...zh].filter(([, text]) => text.trim() === '').map(([key]) => key);
    expect(empty).toEqual([]);
  });

  test('a key has the same placeholders in both languages', () => {
    const differing = [...en.keys()].filter((key) => placeholders(en.get(key) ?? '').join() !== placeholders(zh.get(key) ?? '').join());
    expect(differing).toEqual([]);
  });

  test('plural forms come in complete pairs', () => {
    const keys = new Set(en.keys());
    const broken = [...keys].filter((key) => {
      if (NOT_PLURAL.has(key)) return false;
      if (key.endsWith('_one')) return !keys.has(key.replace(/_one$/, '_other'));
      if (key.endsWith('_other')) return !keys.has(key.replace(/_other$/, '_one'));
      return false;
    });
    expect(broken).toEqual([]);
  });

  test('texts hold no markup', () => {
    const marked = [...en, ...zh].filter(([, text]) => /<\/?[a-z][^>]*>/i.test(text)).map(([key]) => key);
    expect(marked).toEqual([]);
  });
});

describe('looking a text up', () => {
  test.each([
    ['en', 'validation.warnings', { count: 0 }, '0 warnings'],
    ['en', 'validation.warnings', { count: 1 }, '1 warning'],
    ['en', 'validation.warnings', { count: 2 }, '2 warnings'],
    ['zh', 'validation.warnings', { count: 0 }, '0 个警告'],
    ['zh', 'validation.warnings', { count: 1 }, '1 个警告'],
    ['zh', 'validation.warnings', { count: 2 }, '2 个警告'],
    // Chinese has only the "other" plural form: the "_one" text never shows.
    ['zh', 'applications.sharedRecord', { count: 1 }, '还用在另外 1 个案件里：这里存了，那边也跟着改。'],
    ['en', 'applications.sharedRecord', { count: 1 }, 'Also on 1 other case: saving changes it there too.'],
    // A placeholder whose value is not passed becomes empty.
    ['en', 'form.maxLength', {}, 'Must be at most  characters.'],
    ['zh', 'form.maxLength', {}, '最多  个字符。'],
    // Values are inserted as they are, and never read again for placeholders or references.
    ['en', 'conflict.keepMine', { value: '<b>{{value}}</b> $t(common.save)' }, 'Keep mine: <b>{{value}}</b> $t(common.save)'],
    [
      'en',
      'form.hiddenLegacyValue',
      { value: 'A & B', field: '{{value}}' },
      'Saved value "A & B" for {{value}} does not apply to the current selection.',
    ],
    // A key found in no language shows as itself; a code-built key with ":" is still one key.
    ['en', 'tovaneErrors.no_such_code', {}, 'tovaneErrors.no_such_code'],
    ['zh', 'portal.failure.code.refusing symlink: /tmp/x', {}, 'portal.failure.code.refusing symlink: /tmp/x'],
    ['en', 'nope.missing', { defaultValue: 'Fallback' }, 'Fallback'],
    // A base-language code is served from its base; any other code falls back to English.
    ['zh-CN', 'common.save', {}, '保存'],
    ['zh-TW', 'validation.warnings', { count: 1 }, '1 个警告'],
    ['fr', 'common.save', {}, 'Save'],
    // French counts 0 as "one"; the English fallback still uses the English rules.
    ['fr', 'validation.warnings', { count: 0 }, '0 warnings'],
    // The "errors" namespace is looked up by naming it; the default namespace does not hold its keys.
    ['en', 'table.maxItemsReached', { ns: 'errors', count: 3 }, 'Maximum 3 items allowed'],
    ['zh', 'table.maxItemsReached', { ns: 'errors', count: 3 }, '最多允许 3 条记录'],
    ['en', 'table.maxItemsReached', { count: 3 }, 'table.maxItemsReached'],
  ] as const)('%s %s %o', (lng, key, options, expected) => {
    expect(i18nInstance.getFixedT(lng)(key, { ...options })).toBe(expected);
  });

  test('a text in a fixed language does not depend on the current one', async () => {
    await setLanguage('zh');
    expect(i18nInstance.t('report.what.save')).toBe('没能保存。');
    expect(i18nInstance.getFixedT('en')('report.what.save')).toBe("Couldn't save.");
    await setLanguage('en');
  });
});

// Before the tests that load fresh copies of the module: those rebind the component binding.
// Texts that once read badly beside the pages that show them (a lost word, a missing plural, a
// label that said the opposite of its pair, unfinished Chinese).
describe('mended texts', () => {
  test.each([
    ['en', 'applications.chooseTypeFirst', {}, 'Choose a case type first'],
    ['en', 'applications.familyDrawer.showOtherRecords', { count: 1 }, 'Show 1 other profile record'],
    ['en', 'applications.familyDrawer.showOtherRecords', { count: 4 }, 'Show 4 other profile records'],
    ['zh', 'applications.familyDrawer.showOtherRecords', { count: 1 }, '显示档案里其他 1 条记录'],
    ['en', 'nestunoImport.showAllDetails', { count: 1 }, 'Show the 1 detail'],
    ['en', 'representatives.editDetails', {}, 'Edit details'],
    ['zh', 'representatives.editDetails', {}, '编辑详情'],
    ['en', 'nestunoImport.importChanges', {}, 'Import new and changed'],
    ['zh', 'nestunoImport.importChanges', {}, '导入新增和改动'],
    ['en', 'aiImport.action', {}, 'Import'],
    ['zh', 'aiImport.action', {}, '导入'],
    ['en', 'tovaneErrors.quillet_workbook', {}, 'This is a Quillet export. Open its case and use Import there.'],
    ['en', 'applications.todo.newRow', { name: 'Ana', type: 'passport' }, 'Ana: add passport'],
    ['en', 'applications.todo.newRowFrom', { name: 'Ana', type: 'passport', country: 'Canada' }, 'Ana: add passport (Canada)'],
    ['zh', 'applications.todo.newRowFrom', { name: 'Ana', type: '护照', country: '加拿大' }, 'Ana：添加护照（加拿大）'],
    ['zh', 'persons.detail.endOn', {}, '居住截至'],
    ['en', 'caseOutline.searchPlaceholder', {}, 'Search by case, client or case type…'],
    ['zh', 'nestunoImport.inNestuno', {}, 'Nestuno 中现有的记录'],
    ['zh', 'aiImport.routes.dismiss', { name: 'report.pdf' }, '移除 report.pdf'],
    ['zh', 'representatives.usedForCases', {}, '已用于案件'],
  ] as const)('%s %s %o', (lng, key, options, expected) => {
    expect(i18nInstance.getFixedT(lng)(key, { ...options })).toBe(expected);
  });
});

describe('components', () => {
  test('a mounted component redraws in the new language', async () => {
    function Label() {
      const { t } = useTranslation();
      return <span>{t('common.save')}</span>;
    }
    render(<Label />);
    expect(screen.getByText('Save')).toBeInTheDocument();
    await act(() => setLanguage('zh'));
    expect(screen.getByText('保存')).toBeInTheDocument();
    await act(() => setLanguage('en'));
  });
});

describe('choosing the language', () => {
  afterEach(() => {
    localStorage.clear();
    vi.resetModules();
  });

  // The texts, the root's lang and the code the language switch shows as active always agree,
  // whatever the case of the stored code.
  test.each([
    [null, 'en', 'Cancel'],
    ['en', 'en', 'Cancel'],
    ['EN', 'en', 'Cancel'],
    ['zh', 'zh-CN', '取消'],
    ['zh-CN', 'zh-CN', '取消'],
    ['ZH', 'zh-CN', '取消'],
    ['zh-cn', 'zh-CN', '取消'],
    ['Zh-Hans', 'zh-CN', '取消'],
    ['fr', 'en', 'Cancel'],
  ])('stored %s starts with lang %s', async (stored, lang, cancel) => {
    if (stored !== null) localStorage.setItem(LANGUAGE_STORAGE_KEY, stored);
    vi.resetModules();
    const fresh = await import('./i18n');
    expect(document.documentElement.lang).toBe(lang);
    expect(fresh.i18nInstance.t('common.cancel')).toBe(cancel);
    expect(fresh.i18nInstance.language).toBe(lang === 'zh-CN' ? 'zh' : 'en');
  });

  test('setLanguage switches, stores the code and sets the root lang', async () => {
    await setLanguage('zh');
    expect(i18nInstance.t('common.cancel')).toBe('取消');
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe('zh');
    expect(document.documentElement.lang).toBe('zh-CN');
    await setLanguage('en');
    expect(i18nInstance.t('common.cancel')).toBe('Cancel');
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe('en');
    expect(document.documentElement.lang).toBe('en');
  });

  test.each([
    ['zh', true],
    ['zh-CN', true],
    ['ZH-hant', true],
    ['en', false],
    ['fr', false],
    ['', false],
    [undefined, false],
  ])('isChineseLanguage(%s)', (code, chinese) => {
    expect(isChineseLanguage(code)).toBe(chinese);
  });
});

test.each([
  [{ en: 'Work permit', zh: '工签' }, 'zh-CN', '工签'],
  [{ en: 'Work permit', zh: '工签' }, 'en', 'Work permit'],
  [{ en: 'Work permit', zh: '工签' }, 'fr', 'Work permit'],
  [{ en: 'Work permit', zh: '' }, 'zh', 'Work permit'],
  [{ en: 'Work permit' }, 'zh', 'Work permit'],
  [{ zh: '工签' }, 'en', '工签'],
  [null, 'en', ''],
])('localizedLabel(%o, %s)', (label, lang, expected) => {
  expect(localizedLabel(label, lang)).toBe(expected);
});
