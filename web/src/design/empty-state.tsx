import type { ComponentType, ReactNode } from 'react';
import type { LucideProps } from 'lucide-react';
import { mergeClassNames } from './merge-class-names';
import { Button } from './button';
import { IconCircle, type IconCircleVariant } from './icon-circle';

interface EmptyStateProps {
  icon?: ComponentType<LucideProps>;
  title: ReactNode;
  description?: ReactNode;
  action?: { label: ReactNode; onClick: () => void };
  iconVariant?: IconCircleVariant;
  useIconContainer?: boolean;
  className?: string;
}

/** What a list shows when it has nothing to show; announced politely to screen readers. */
export function EmptyState({
  icon: Icon,
  title,
  description,
  action,
  iconVariant = 'indigo',
  useIconContainer = true,
  className,
}: EmptyStateProps) {
  return (
    <div
      role="status"
      aria-live="polite"
      className={mergeClassNames(
        'flex flex-col items-center rounded-lg border-2 border-dashed border-border bg-background-subtle px-6 py-12',
        'text-center',
        className,
      )}
    >
      {Icon &&
        (useIconContainer ? (
          <IconCircle variant={iconVariant} size="lg" className="mb-4">
            <Icon size={24} strokeWidth={2} aria-hidden="true" />
          </IconCircle>
        ) : (
          <Icon size={48} strokeWidth={1.5} aria-hidden="true" className="mb-4 text-foreground-muted" />
        ))}
      <h3 className="mb-2 text-lg font-semibold text-foreground-primary">{title}</h3>
      {description && <p className="mb-6 max-w-md text-sm text-foreground-secondary">{description}</p>}
      {action && (
        <Button variant="default" onClick={action.onClick}>
          {action.label}
        </Button>
      )}
    </div>
  );
}
