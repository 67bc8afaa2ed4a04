import type { ReactNode } from 'react';

interface PageHeaderProps {
  title: ReactNode;
  description?: ReactNode;
  badge?: ReactNode;
  actions?: ReactNode;
}

export function PageHeader({ title, description, badge, actions }: PageHeaderProps) {
  return (
    <div className="mb-3.5">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div className="min-w-0 grow basis-80">
          <div className="flex items-center gap-2">
            <h1 className="text-xl font-bold leading-tight tracking-tight wrap-anywhere text-foreground-primary sm:text-2xl">{title}</h1>
            {badge}
          </div>
          {description && <p className="mt-1 text-sm text-foreground-secondary">{description}</p>}
        </div>
        {actions && <div className="flex flex-wrap items-center gap-2">{actions}</div>}
      </div>
    </div>
  );
}
