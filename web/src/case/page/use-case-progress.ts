// What the case page derives from the case, its requirements and the page's drafts: the record
// choices (selection slots), the portal logins it needs, the progress model, the sections and the
// outline of steps.
import { useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import type { EngineEntry } from '../../portal';
import { selectionSlots, type SelectionSlot } from '../case-items';
import type { useCaseRequirements } from '../case-data';
import type { CaseDetail, CaseTemplate } from '../case-types';
import type { EngineError } from '../documents/review-generate-panel';
import { buildCaseOutline } from '../outline/case-outline-builder';
import { caseProgressModel, type summarizeDrafts } from '../progress/case-progress';
import { caseSections } from './case-sections';
import { useNeededPortalLogins } from './use-needed-portal-logins';

export function useCaseProgress(args: {
  detail: CaseDetail;
  template: CaseTemplate | null;
  requirementsRead: ReturnType<typeof useCaseRequirements>;
  draft: ReturnType<typeof summarizeDrafts>;
  engineTodo: Record<string, (EngineEntry | EngineError)[]>;
  roleLabel: (role: string) => string;
}) {
  const { t } = useTranslation();
  const { detail, template, requirementsRead, draft, engineTodo, roleLabel } = args;
  const requirements = requirementsRead.data;
  const participants = useMemo(() => detail.participants ?? [], [detail.participants]);
  const slots: SelectionSlot[] = useMemo(
    () =>
      selectionSlots({
        selections: requirements?.selections ?? [],
        issues: requirements?.issues ?? [],
        inputs: detail.selections ?? [],
        participants,
        entries: requirements?.items ?? [],
      }),
    [requirements, detail.selections, participants],
  );
  const portalTaskIds = useMemo(
    () => new Set((requirements?.tasks ?? []).filter((task) => task.kind === 'website').map((task) => task.task_id ?? '')),
    [requirements?.tasks],
  );
  const portalLogins = useNeededPortalLogins(template, detail, requirements?.tasks);
  const { needed, missing: missingPortals, pending: portalsPending, error: portalsError } = portalLogins;

  const model = caseProgressModel({
    requirements,
    loaded: !!requirements,
    isFetching: requirementsRead.isFetching,
    isError: requirementsRead.isError,
    participants,
    template,
    tasks: detail.tasks ?? [],
    slots,
    missingPortals,
    portalsPending,
    portalsError,
    totalRequiredPortals: needed.length,
    draft,
    portalTaskIds,
    externalEngineErrors: Object.values(engineTodo).flat().length,
  });

  const sections = useMemo(
    () =>
      caseSections({
        participants,
        items: requirements?.items ?? [],
        slots,
        applicationTitle: t('applications.applicationLevel'),
        roleLabel,
      }),
    [participants, requirements?.items, slots, t, roleLabel],
  );
  const outline = useMemo(
    () => buildCaseOutline({ sections, template, issues: requirements?.issues?.length ? requirements.issues : null, draft, t }),
    [sections, template, requirements?.issues, draft, t],
  );
  return { slots, needed, missingPortals, portalsPending, portalsError, model, outline };
}
