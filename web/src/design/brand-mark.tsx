import { mergeClassNames } from './merge-class-names';

type BrandMarkSize = 'sm' | 'md' | 'lg';

const SIZES: Record<BrandMarkSize, { mark: number; text: string }> = {
  sm: { mark: 18, text: 'text-[.875rem]' },
  md: { mark: 20, text: 'text-[15px]' },
  lg: { mark: 28, text: 'text-[1.5rem]' },
};

interface BrandMarkProps {
  size?: BrandMarkSize;
  showWordmark?: boolean;
  className?: string;
}

/** The product's mark in the current text colour, followed by the word "Quillet" unless hidden. */
export function BrandMark({ size = 'md', showWordmark = true, className }: BrandMarkProps) {
  const { mark, text } = SIZES[size];
  return (
    <span
      className={mergeClassNames(
        'inline-flex items-center gap-[9px] whitespace-nowrap text-foreground-primary tracking-[-0.02em] select-none',
        className,
      )}
    >
      <svg width={mark} height={mark} viewBox="0 0 24 24" fill="currentColor" aria-hidden="true" focusable="false">
        <path d="M3 3H15V7H7V17H17V9H21V21H3V3Z" />
        <rect x="10" y="10" width="5" height="5" />
      </svg>
      {showWordmark && (
        <span className={text}>
          <span className="font-semibold">Qui</span>
          <span className="font-normal">llet</span>
        </span>
      )}
    </span>
  );
}
