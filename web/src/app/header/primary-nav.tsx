import { useTranslation } from 'react-i18next';
import { Link, useLocation } from 'react-router';
import { mergeClassNames } from '../../design/merge-class-names';

export const MAIN_SECTIONS = [
  { path: '/applications', labelKey: 'nav.cases' },
  { path: '/persons', labelKey: 'nav.persons' },
  { path: '/employers', labelKey: 'nav.employers' },
] as const;

export const isCurrentSection = (pathname: string, path: string) => pathname === path || pathname.startsWith(path + '/');

export function PrimaryNav() {
  const { t } = useTranslation();
  const { pathname } = useLocation();
  return (
    <nav aria-label={t('nav.primary')} className="flex items-center gap-1">
      {MAIN_SECTIONS.map(({ path, labelKey }) => {
        const current = isCurrentSection(pathname, path);
        return (
          <Link
            key={path}
            to={path}
            aria-current={current ? 'page' : undefined}
            className={mergeClassNames(
              'rounded-md px-2.5 py-1.5 text-sm focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-ink',
              current
                ? 'bg-background-subtle font-bold text-foreground-primary'
                : 'font-medium text-foreground-muted hover:text-foreground-primary',
            )}
          >
            {t(labelKey)}
          </Link>
        );
      })}
    </nav>
  );
}
