import { clsx, type ClassValue } from 'clsx';
import { extendTailwindMerge } from 'tailwind-merge';

// The merger must know the vocabulary's own names, or it takes `shadow-focus` for a shadow colour
// and `text-foreground-primary` for a size and keeps conflicting classes side by side.
const merge = extendTailwindMerge({
  extend: {
    theme: {
      text: ['xs', 'sm', 'base', 'lg', 'xl', '2xl', '3xl'],
      shadow: ['xs', 'sm', 'md', 'lg', 'floating', 'modal', 'focus'],
      radius: ['sm', 'md', 'lg'],
      font: ['sans', 'mono', 'display'],
      ease: ['standard', 'decelerate', 'accelerate'],
    },
    classGroups: {
      duration: [{ duration: ['fast', 'normal'] }],
    },
  },
});

/**
 * Joins class lists, skipping empty and false entries; when two utility classes set the same
 * property the later one wins, so a caller's classes (passed last) replace the component's own.
 */
export function mergeClassNames(...inputs: ClassValue[]): string {
  return merge(clsx(inputs));
}
