import { mergeClassNames } from './merge-class-names';

test.each([
  [['px-4 py-2', 'px-3'], 'py-2 px-3'],
  [['shadow-xs', 'shadow-focus'], 'shadow-focus'],
  [['text-sm text-foreground-primary', 'text-xs'], 'text-foreground-primary text-xs'],
  [['text-foreground-primary', 'text-accent-500'], 'text-accent-500'],
  [['bg-accent-500', false, '', null, undefined, 'bg-error-solid'], 'bg-error-solid'],
  [['rounded-md', 'rounded-lg'], 'rounded-lg'],
  [['duration-fast', 'duration-normal'], 'duration-normal'],
])('mergeClassNames(%j)', (inputs, expected) => {
  expect(mergeClassNames(...inputs)).toBe(expected);
});
