import { lazy, Suspense, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';
import { Search, Upload } from 'lucide-react';
import type { AiImportKind } from '../../core/data/applications';
import { BrandMark } from '../../design/brand-mark';
import { Button } from '../../design/button';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuLabel, DropdownMenuTrigger } from '../../design/dropdown-menu';
import { isMacPlatform } from '../../core/platform/keyboard';
import { requestInstallUpdate, useUpdateState } from '../../update/update-flow';
import { PrimaryNav } from './primary-nav';
import { SaveStatusPill } from './save-status-pill';
import { UserMenu } from './user-menu';

// The records feature loads with the first page that needs it, not with the frame.
const AiImportDialog = lazy(() => import('../../records').then((records) => ({ default: records.AiImportDialog })));

const IMPORT_TARGETS: { kind: AiImportKind; labelKey: string }[] = [
  { kind: 'person', labelKey: 'nav.uploadPerson' },
  { kind: 'employer', labelKey: 'nav.uploadEmployer' },
  { kind: 'representative', labelKey: 'nav.uploadRepresentative' },
];

function UpdatePill() {
  const { t } = useTranslation();
  const { readyVersion, status } = useUpdateState();
  if (!readyVersion) return null;
  const installing = status === 'installing';
  return (
    <Button size="sm" variant="accent" disabled={installing} onClick={() => void requestInstallUpdate()}>
      {installing ? t('desktop.updating') : t('desktop.updatePill', { version: readyVersion })}
    </Button>
  );
}

export interface AppHeaderProps {
  /** The quick jump dialog, given its open flag. */
  renderQuickJump?: (open: boolean, onOpenChange: (open: boolean) => void) => React.ReactNode;
}

export function AppHeader({ renderQuickJump }: AppHeaderProps) {
  const { t } = useTranslation();
  const [quickJumpOpen, setQuickJumpOpen] = useState(false);
  const [importTarget, setImportTarget] = useState<AiImportKind | null>(null);
  // The header's menus are drawn inside it, so that their panels stand in the banner landmark.
  const [header, setHeader] = useState<HTMLElement | null>(null);
  const mac = isMacPlatform();
  return (
    <header
      ref={setHeader}
      className="sticky top-0 z-40 flex h-[50px] items-center justify-between gap-3 border-b border-border bg-background-elevated px-4"
    >
      <div className="flex items-center gap-4">
        <Link
          to="/applications"
          aria-label="Quillet"
          className="focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-ink"
        >
          <BrandMark size="md" showWordmark={false} className="sm:hidden" />
          <BrandMark size="md" className="hidden sm:inline-flex" />
        </Link>
        <PrimaryNav />
      </div>
      <div className="flex items-center gap-2">
        <Button variant="ghost" size="sm" aria-keyshortcuts="Meta+K Control+K" onClick={() => setQuickJumpOpen(true)}>
          <Search aria-hidden="true" className="size-4" />
          <span className="sr-only md:not-sr-only">{t('nav.search')}</span>
          <kbd className="hidden rounded border border-border px-1 text-[11px] md:inline">{mac ? '⌘K' : 'Ctrl K'}</kbd>
        </Button>
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <Button variant="ghost" size="sm">
              <Upload aria-hidden="true" className="size-4" />
              {t('nav.uploadDocs')}
            </Button>
          </DropdownMenuTrigger>
          <DropdownMenuContent align="end" sideOffset={6} container={header}>
            <DropdownMenuLabel>{t('nav.uploadFor')}</DropdownMenuLabel>
            {IMPORT_TARGETS.map(({ kind, labelKey }) => (
              <DropdownMenuItem key={kind} onSelect={() => setImportTarget(kind)}>
                {t(labelKey)}
              </DropdownMenuItem>
            ))}
          </DropdownMenuContent>
        </DropdownMenu>
        <UpdatePill />
        <SaveStatusPill />
        <UserMenu menuContainer={header} />
      </div>
      {renderQuickJump?.(quickJumpOpen, setQuickJumpOpen)}
      {importTarget && (
        <Suspense fallback={null}>
          <AiImportDialog key={importTarget} open target={{ kind: importTarget }} onOpenChange={(open) => !open && setImportTarget(null)} />
        </Suspense>
      )}
    </header>
  );
}
