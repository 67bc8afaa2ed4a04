import { describe, expect, test } from 'vitest';
import { applyDependentOptions, columnWidth, getByPath, rowLimits, setByPath, statusMark } from './field-helpers';

describe('paths', () => {
  test('reads and writes nested values, replacing what is not an object on the way', () => {
    expect(getByPath({ a: { b: { c: 1 } } }, 'a.b.c')).toBe(1);
    expect(getByPath({ a: 'x' }, 'a.b')).toBeUndefined();
    expect(setByPath({ a: [1], b: 2 }, 'a.x.y', 3)).toEqual({ a: { x: { y: 3 } }, b: 2 });
    expect(setByPath({}, 'task.city', 'Paris')).toEqual({ task: { city: 'Paris' } });
  });
});

describe('applyDependentOptions', () => {
  const field = {
    type: 'select',
    options: null,
    depends_options: {
      trigger_field: 'task.stream',
      options_map: { metro: { input_type: 'select', options: [{ value: 'a', label: 'A' }] }, '': { input_type: 'select', options: [] } },
      off_action: { input_type: 'select', options: null },
    },
  };
  test.each([
    [{ task: { stream: 'metro' } }, {}, [{ value: 'a', label: 'A' }]],
    [{ task: { stream: 'regional' } }, {}, null],
    [{}, {}, []],
    [{ task: { stream: 'regional' } }, { 'task.stream': 'metro' }, [{ value: 'a', label: 'A' }]],
  ])('%o with presets %o', (values, presets, options) => {
    expect(applyDependentOptions(field, values, presets).options).toEqual(options);
  });
  test('a field without dependent options is unchanged', () => {
    const plain = { type: 'text' };
    expect(applyDependentOptions(plain, {})).toBe(plain);
  });
});

describe('tables and limits', () => {
  test.each([
    ['number', 'Age', 80],
    ['date', 'Date of the visit to Canada', 130 + 8 * 7],
    ['mystery', 'x', 100],
    ['checkbox', 'y', 80],
  ])('width of %s %j', (type, label, width) => {
    expect(columnWidth(type, label)).toBe(width);
  });
  test('row limits come from the field, its metadata, then its array configuration', () => {
    expect(rowLimits({})).toEqual({ min: 0, max: 10 });
    expect(rowLimits({ metadata: { min_items: 1 }, array_config: { min_items: 2, max_items: 4 } })).toEqual({ min: 1, max: 4 });
    expect(rowLimits({ max_items: 3, metadata: { max_items: 9 } })).toEqual({ min: 0, max: 3 });
  });
});

describe('statusMark', () => {
  const text = { status: (s: string) => `status:${s}`, code: (c: string) => `code:${c}` };
  test.each([
    [{ status: 'unset', optional: true }, { kind: 'none' }],
    [
      { status: 'known', issueCodes: ['value_too_long'] },
      { kind: 'error', label: 'status:invalid', reason: 'code:value_too_long' },
    ],
    [
      { status: 'known', issueCodes: ['input_unset'] },
      { kind: 'ok', label: 'status:known' },
    ],
    [{ status: 'missing' }, { kind: 'warning', label: 'status:missing' }],
    [{ status: 'gate_blocked' }, { kind: 'error', label: 'status:gate_blocked', reason: '' }],
  ])('%o', (args, expected) => {
    expect(statusMark(args, text)).toEqual(expected);
  });
});
