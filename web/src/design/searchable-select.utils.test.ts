import { buildBlocks, matchOptions, normalizeOptions, selectView, type SelectOption } from './searchable-select.utils';

describe('normalizeOptions', () => {
  test.each([
    ['not an array', { value: 'a' }, []],
    ['null', null, []],
    [
      'placeholders and bad elements dropped',
      [{ value: '-' }, { value: '\u2014' }, { value: '  ' }, { value: '_\u2013' }, { value: '' }, { value: 7 }, null, 'x', { value: 'ok' }],
      [{ value: 'ok', label: 'ok' }],
    ],
    [
      'label falls back to the value',
      [{ value: 'BC', label: '' }, { value: 'ON' }],
      [
        { value: 'BC', label: 'BC' },
        { value: 'ON', label: 'ON' },
      ],
    ],
    [
      'disabled only when exactly true, group only when a non-empty text',
      [
        { value: 'a', disabled: 'yes', group: '' },
        { value: 'b', disabled: true, group: 'G' },
        { value: 'c', group: 3 },
      ],
      [
        { value: 'a', label: 'a' },
        { value: 'b', label: 'b', disabled: true, group: 'G' },
        { value: 'c', label: 'c' },
      ],
    ],
    ['a value with a hyphen inside is kept', [{ value: 'a-b' }], [{ value: 'a-b', label: 'a-b' }]],
  ])('%s', (_name, raw, expected) => {
    expect(normalizeOptions(raw)).toEqual(expected);
  });
});

const opts = (...labels: string[]): SelectOption[] => labels.map((label, i) => ({ value: `v${i}`, label }));

describe('matchOptions', () => {
  test.each([
    [
      'prefix, word start after "(", anywhere; non-matches dropped',
      opts('Renewal', 'Nova Scotia', 'Brunswick (new)', 'New Brunswick'),
      'new',
      ['New Brunswick', 'Brunswick (new)', 'Renewal'],
    ],
    ['equal ranks before prefix', opts('Newfoundland', 'New'), ' NEW ', ['New', 'Newfoundland']],
    ['word starts after - / ,', opts('x-ray', 'a/ray', 'b,ray', 'array'), 'ray', ['x-ray', 'a/ray', 'b,ray', 'array']],
    ['a dot is no wildcard', opts('aXb', 'a.b', 'ab'), 'a.b', ['a.b']],
    ['regex characters are literal', opts('c++', 'c+', '(x'), 'c++', ['c++']],
    ['equal ranks keep the given order', opts('Zed Alpha', 'Bee Alpha', 'Ant Alpha'), 'alpha', ['Zed Alpha', 'Bee Alpha', 'Ant Alpha']],
    ['an empty query matches all in order', opts('b', 'a'), '   ', ['b', 'a']],
  ])('%s', (_name, options, query, expected) => {
    expect(matchOptions(options, query).map((o) => o.label)).toEqual(expected);
  });

  test('an option ranks by the better of its label and its value', () => {
    const options: SelectOption[] = [
      { value: 'zz', label: 'contains new inside' },
      { value: 'zz2', label: 'Renewal' },
      { value: 'newcode', label: 'Label without it' },
    ];
    expect(matchOptions(options, 'new').map((o) => o.value)).toEqual(['newcode', 'zz', 'zz2']);
  });
});

describe('selectView', () => {
  const many = Array.from({ length: 600 }, (_, i) => ({ value: `v${i}`, label: `Option ${i}` }));

  test('600 matches show 250 and flag the rest', () => {
    const view = selectView(many, '', '', true);
    expect(view.shown).toHaveLength(250);
    expect(view.matches).toHaveLength(600);
    expect(view.more).toBe(true);
  });

  test('a chosen option beyond the shown ones is pinned first while the query is empty', () => {
    const view = selectView(many, '', 'v399', true);
    expect(view.blocks[0]).toEqual({ pinned: true, options: [{ value: 'v399', label: 'Option 399' }] });
    expect(selectView(many, 'option', 'v399', true).blocks[0]?.pinned).toBeUndefined();
    expect(selectView(many, '', 'not-an-option', true).blocks[0]?.pinned).toBeUndefined();
    expect(selectView(many, '', 'v3', true).blocks[0]?.pinned).toBeUndefined();
  });

  test('without filtering (searched elsewhere) every option shows whatever the query', () => {
    expect(selectView(opts('a', 'b'), 'zzz', '', false).shown).toHaveLength(2);
  });
});

test('groups form blocks of neighbours; a group can head two blocks; the pinned block stands alone', () => {
  const shown: SelectOption[] = [
    { value: 'a', label: 'a', group: 'G' },
    { value: 'b', label: 'b', group: 'G' },
    { value: 'c', label: 'c' },
    { value: 'd', label: 'd', group: 'G' },
  ];
  const pinned: SelectOption = { value: 'p', label: 'p' };
  expect(buildBlocks(shown, pinned).map((b) => [b.pinned ? 'pinned' : (b.group ?? '-'), b.options.map((o) => o.value).join('')])).toEqual([
    ['pinned', 'p'],
    ['G', 'ab'],
    ['-', 'c'],
    ['G', 'd'],
  ]);
  // an ungrouped option right after the pinned block does not join it
  expect(buildBlocks([{ value: 'x', label: 'x' }], pinned)).toHaveLength(2);
});
