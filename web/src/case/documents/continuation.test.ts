import { expect, test } from 'vitest';
import { i18nInstance } from '../../i18n/i18n';
import type { ContinuationNotice } from './additional-page';
import { continuationText } from './continuation';

const notice: ContinuationNotice = {
  code: 'continuation_rows',
  task_id: 't1',
  participant_id: 'p1',
  slot: 'former_address',
  ordinals: [4, 5],
  fact_ids: ['f4', 'f5'],
  columns: [
    { key: 'country', column: { en: 'Country', zh: '国家' }, values: ['CA', null], value_names: { CA: { en: 'Canada', zh: '加拿大' } } },
  ],
};
const named = (n: number) => `Former address ${n}`;

test.each<[string, string, Partial<{ positionName: (n: number) => string | null; kinds: string[] }>, ContinuationNotice, string[]]>([
  [
    'every position named',
    'en',
    { positionName: named },
    notice,
    [
      'Former address 4 and Former address 5 do not fit on the form; they go on a continuation page to attach.',
      'Country: Former address 4: Canada and Former address 5: Not answered',
    ],
  ],
  [
    'one position named',
    'en',
    { positionName: named },
    { ...notice, ordinals: [4], fact_ids: ['f4'], columns: [] },
    ['Former address 4 does not fit on the form; it goes on a continuation page to attach.'],
  ],
  [
    'a position without a name: the kinds of record',
    'en',
    { positionName: (n) => (n === 4 ? named(4) : null), kinds: ['Address'] },
    notice,
    ['2 records (Address) do not fit; they go on a continuation page to attach.', 'Country: Former address 4: Canada and Not answered'],
  ],
  [
    'nothing known but the count',
    'en',
    {},
    { ...notice, columns: [] },
    ['2 records do not fit; they go on a continuation page to attach.'],
  ],
  [
    'in Chinese',
    'zh',
    { positionName: (n) => `第${n}个旧地址` },
    notice,
    ['第4个旧地址和第5个旧地址在表上放不下，写在续页上，随表提交。', '国家：第4个旧地址：加拿大和第5个旧地址：未回答'],
  ],
])('%s', (_name, language, given, n, lines) => {
  expect(
    continuationText(n, {
      t: i18nInstance.getFixedT(language),
      language,
      positionName: given.positionName ?? (() => null),
      kinds: given.kinds ?? [],
    }),
  ).toEqual(lines);
});
