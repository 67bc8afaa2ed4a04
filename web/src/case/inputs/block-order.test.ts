import { describe, expect, test } from 'vitest';
import { gridColumns, groupByPrefix, groupBySection, labelRest, orderBlocks, startDateOf } from './block-order';

interface B {
  id: string;
  refs: string[];
  section?: string;
}

describe('orderBlocks', () => {
  test.each<[string, B[], Record<string, string>, string[]]>([
    [
      'no links keep their order',
      [
        { id: 'a', refs: ['a'] },
        { id: 'b', refs: ['b'] },
      ],
      {},
      ['a', 'b'],
    ],
    [
      'a block moves after the block it depends on',
      [
        { id: 'detail', refs: ['d'] },
        { id: 'x', refs: ['x'] },
        { id: 'trigger', refs: ['t'] },
      ],
      { d: 't' },
      ['x', 'trigger', 'detail'],
    ],
    [
      'dependants follow in their own order, nested',
      [
        { id: 'c', refs: ['c'] },
        { id: 'b', refs: ['b'] },
        { id: 'a', refs: ['a'] },
        { id: 'e', refs: ['e'] },
      ],
      { c: 'b', b: 'a', e: 'a' },
      ['a', 'b', 'c', 'e'],
    ],
    [
      'never across sections',
      [
        { id: 'd', refs: ['d'], section: 's1' },
        { id: 't', refs: ['t'], section: 's2' },
      ],
      { d: 't' },
      ['d', 't'],
    ],
    [
      'a loop is ignored',
      [
        { id: 'a', refs: ['a'] },
        { id: 'b', refs: ['b'] },
      ],
      { a: 'b', b: 'a' },
      ['a', 'b'],
    ],
    [
      'a link inside the block is ignored',
      [
        { id: 'a', refs: ['a', 'a2'] },
        { id: 'b', refs: ['b'] },
      ],
      { a2: 'a' },
      ['a', 'b'],
    ],
  ])('%s', (_, blocks, links, expected) => {
    const ordered = orderBlocks(
      blocks,
      (b) => b.refs,
      (b) => b.section ?? null,
      (ref) => links[ref] ?? null,
    );
    expect(ordered.map((b) => b.id)).toEqual(expected);
  });
});

describe('startDateOf', () => {
  const all = [
    { ref: 'stay_from', label: 'Stay' },
    { ref: 'job_start_date', label: 'Job' },
    { ref: 'x1', label: 'Studies from' },
  ];
  test.each([
    [{ ref: 'stay_to', label: 'Stay' }, 'stay_from'],
    [{ ref: 'job_end_date', label: 'Job' }, 'job_start_date'],
    [{ ref: 'x2', label: 'Studies to' }, 'x1'],
    [{ ref: 'trip_to', label: 'Trip' }, null],
    [{ ref: 'stay_from', label: 'Stay' }, null],
  ])('%j → %s', (field, expected) => {
    expect(startDateOf(field, [...all, field])).toBe(expected);
  });
});

describe('groupByPrefix', () => {
  const shape = (labels: string[]) =>
    groupByPrefix(labels, (l) => l).map((r) => (r.kind === 'field' ? r.field : { [r.prefix]: r.fields.map((f) => f.label) }));

  test.each<[string, string[], unknown[]]>([
    ['fewer than five fields stay single', ['A: x', 'A: y', 'A: z', 'B'], ['A: x', 'A: y', 'A: z', 'B']],
    [
      'three sharing a prefix (ignoring case) gather at the first',
      ['Name', 'Address: street', 'Phone', 'address: city', 'Address：postal code', 'Email'],
      ['Name', { Address: ['Street', 'City', 'Postal code'] }, 'Phone', 'Email'],
    ],
    ['two sharing a prefix stay single', ['A: x', 'A: y', 'B', 'C', 'D'], ['A: x', 'A: y', 'B', 'C', 'D']],
  ])('%s', (_, labels, expected) => {
    expect(shape(labels)).toEqual(expected);
  });

  test('a label without a prefix is its own rest', () => {
    expect(labelRest('Plain label')).toBe('Plain label');
  });
});

describe('groupBySection', () => {
  test('gathers blocks by section in the order each section first appears, keeping their order inside', () => {
    const blocks = [
      { id: 'a', section: 'trip' },
      { id: 'b', section: null },
      { id: 'c', section: 'earlier' },
      { id: 'd', section: 'trip' },
      { id: 'e', section: null },
    ];
    expect(groupBySection(blocks, (b) => b.section).map((r) => [r.key, r.blocks.map((b) => b.id)])).toEqual([
      ['trip', ['a', 'd']],
      [null, ['b', 'e']],
      ['earlier', ['c']],
    ]);
  });
});

describe('gridColumns', () => {
  test.each([
    [0, 3, 1],
    [1, 4, 1],
    [2, 4, 2],
    [3, 3, 3],
    [3, 4, 4],
    [9, 4, 4],
  ])('%i single questions with a layout of %i columns: %i', (count, layout, expected) => {
    expect(gridColumns(count, layout)).toBe(expected);
  });
});
