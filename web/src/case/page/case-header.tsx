// The case page's header: the case's title and type, its status badge and the one readiness badge,
// the status select, and the actions (folded behind "More actions" on a narrow window, where
// "Review & Generate" is added).
import { MoreHorizontal } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { Badge } from '../../design/badge';
import { Button } from '../../design/button';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '../../design/dropdown-menu';
import { statusBadgeVariant } from '../list/applications-list-page';
import type { caseProgressModel } from '../progress/case-progress';
import { selectClassNames } from '../ui/choice-list';

export const applicationStatuses = ['open', 'submitted', 'closed'] as const;

type Model = ReturnType<typeof caseProgressModel>;

/** The first badge of the case's readiness that applies. */
function ReadinessBadge({ model, loading, hasRequirements }: { model: Model; loading: boolean; hasRequirements: boolean }) {
  const { t } = useTranslation();
  if (loading) return null;
  if (model.waitingForPeople) return <Badge variant="warning">{t('applications.choosePeopleFirst')}</Badge>;
  if (model.remainingCount > 0)
    return (
      <span className="flex flex-wrap gap-1">
        <Badge variant="warning">{t('applications.checkBlocking', { count: model.remainingCount })}</Badge>
        {model.portalStepOpen > 0 && <Badge variant="info">{t('applications.todo.portalStepOpen', { count: model.portalStepOpen })}</Badge>}
      </span>
    );
  if (model.nothingToGenerate) return <Badge variant="secondary">{t('caseOutline.nothingToGenerate')}</Badge>;
  if (model.status === 'error') return <Badge variant="error">{t('caseOutline.notReady')}</Badge>;
  if (model.isSaving || !model.draftClean) return <Badge variant="secondary">{t('caseOutline.saving')}</Badge>;
  if (model.isSyncing) return !hasRequirements ? <Badge variant="secondary">{t('caseOutline.checking')}</Badge> : null;
  if (model.isReady)
    return (
      <Badge variant="success" className="min-[820px]:hidden">
        {t('applications.checkReady')}
      </Badge>
    );
  if (model.pdfReady) return <Badge variant="success">{t('caseOutline.pdfsReady')}</Badge>;
  if (model.portalStepOpen > 0)
    return <Badge variant="info">{t('applications.todo.portalStepOpen', { count: model.portalStepOpen })}</Badge>;
  return <Badge variant="secondary">{t('caseOutline.notReady')}</Badge>;
}

export interface CaseHeaderProps {
  title: string;
  templateName: string;
  status: string;
  model: Model;
  /** The requirements are still on their way for the first time. */
  loading: boolean;
  hasRequirements: boolean;
  locked: boolean;
  statusPending: boolean;
  onStatus: (status: string) => void;
  exportLabel: string;
  onImport: () => void;
  onExport: () => void;
  onDelete: () => void;
  /** Given while there is something to fix and the step is not Review & Generate. */
  onFixNext: (() => void) | null;
  onReview: () => void;
}

export function CaseHeader(props: CaseHeaderProps) {
  const { t } = useTranslation();
  const { title, templateName, status, model, loading, hasRequirements, locked, statusPending, onStatus, exportLabel } = props;
  const { onImport, onExport, onDelete, onFixNext, onReview } = props;
  return (
    <header className="mb-4 flex flex-wrap items-start justify-between gap-3">
      <div className="min-w-0">
        <div className="flex flex-wrap items-center gap-2">
          <h1 className="text-xl font-bold tracking-tight text-foreground-primary wrap-anywhere sm:text-2xl">{title}</h1>
          <Badge variant={statusBadgeVariant[status] ?? 'secondary'}>{t(`applications.statuses.${status}`)}</Badge>
          <ReadinessBadge model={model} loading={loading} hasRequirements={hasRequirements} />
        </div>
        <p className="text-sm text-foreground-secondary">{templateName}</p>
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <select
          aria-label={t('applications.status')}
          className={selectClassNames('w-auto')}
          value={status}
          disabled={statusPending}
          onChange={(e) => onStatus(e.target.value)}
        >
          {applicationStatuses.map((s) => (
            <option key={s} value={s}>
              {t(`applications.statuses.${s}`)}
            </option>
          ))}
        </select>
        <div className="hidden items-center gap-2 min-[820px]:flex">
          <Button variant="secondary" disabled={locked} onClick={() => onImport()}>
            {t('import.action')}
          </Button>
          <Button variant="secondary" onClick={() => onExport()}>
            {exportLabel}
          </Button>
          <Button variant="outline" disabled={locked} onClick={() => onDelete()}>
            {t('applications.delete.action')}
          </Button>
        </div>
        <div className="min-[820px]:hidden">
          <DropdownMenu>
            <DropdownMenuTrigger asChild>
              <Button variant="outline" aria-label={t('caseOutline.moreActions')}>
                <MoreHorizontal className="size-4" aria-hidden="true" />
              </Button>
            </DropdownMenuTrigger>
            <DropdownMenuContent align="end">
              <DropdownMenuItem disabled={locked} onSelect={() => onImport()}>
                {t('import.action')}
              </DropdownMenuItem>
              <DropdownMenuItem onSelect={() => onExport()}>{exportLabel}</DropdownMenuItem>
              <DropdownMenuItem disabled={locked} onSelect={() => onDelete()}>
                {t('applications.delete.action')}
              </DropdownMenuItem>
            </DropdownMenuContent>
          </DropdownMenu>
        </div>
        {onFixNext && (
          <Button variant="secondary" onClick={onFixNext}>
            {t('caseOutline.fixNextItem')}
          </Button>
        )}
        <Button className="min-[820px]:hidden" variant="primary" onClick={onReview}>
          {t('caseOutline.reviewGenerate')}
        </Button>
      </div>
    </header>
  );
}
