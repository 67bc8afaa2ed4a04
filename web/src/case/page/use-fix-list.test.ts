import { describe, expect, test } from 'vitest';
import type { RequirementEntry } from '../case-types';
import { openItemLabel } from './use-fix-list';

describe('openItemLabel', () => {
  const unnamed: RequirementEntry = { item: { kind: 'fact', fact: 'address', missing_fields: ['city', 'country'] }, status: 'missing' };

  test('an open field without a name goes by its fields, a list of the language', () => {
    expect(openItemLabel(unnamed, 'fact/p1/address', 'zh-CN')).toBe('city和country');
    expect(openItemLabel(unnamed, 'fact/p1/address', 'en')).toBe('city and country');
  });

  test('its name in the language comes first; without fields, its reference', () => {
    expect(openItemLabel({ ...unnamed, display_name: { en: 'Address', zh: '地址' } }, 'fact/p1/address', 'zh-CN')).toBe('地址');
    expect(openItemLabel({ item: { kind: 'fact', fact: 'address' }, status: 'known' }, 'fact/p1/address', 'zh-CN')).toBe('address');
  });
});
