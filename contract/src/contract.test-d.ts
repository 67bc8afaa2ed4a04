import { expectTypeOf, test } from 'vitest';
import type { InputChange, Localized, TextOrLocalized } from './index.js';

test('a service value name may be a text or a localized text, and the reader must handle both', () => {
  expectTypeOf<NonNullable<InputChange['value_name']>>().toEqualTypeOf<TextOrLocalized>();
  expectTypeOf<TextOrLocalized>().toEqualTypeOf<string | Localized>();
});
