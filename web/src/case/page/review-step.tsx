// The Review & Generate step: what is still to do, the check results and the case notes, the forms
// and their generation, the portal card and the notices of the forms.
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { NowLine } from '../../design/date-time';
import type { RequirementEntry } from '../case-types';
import { CheckActions } from '../documents/check-actions';
import { CaseNotesList } from '../notes/case-notes-list';
import type { CaseNote } from '../notes/notice-rows';
import { ValidationErrorsPanel, type ValidationError } from '../notes/validation-errors-panel';

export interface ReviewStepProps {
  checkErrors: ValidationError[];
  orphaned: number;
  checkCount: number;
  checkOpen: boolean;
  onToggleCheck: () => void;
  onCheck: () => void;
  checking: boolean;
  onFixNext: (() => void) | null;
  /** The forms panel carries the check's buttons; without forms they stand on their own bar. */
  hasForms: boolean;
  onNavigate: (anchor: string) => void;
  notes: CaseNote[];
  personOf: (participantId: string) => string | null;
  onEditNote: (item: RequirementEntry) => void;
  generate: ReactNode;
  portal: ReactNode;
  formNotices: ReactNode;
  todoList?: ReactNode;
}

export function ReviewStep(p: ReviewStepProps) {
  const { t } = useTranslation();
  return (
    <div className="grid gap-4">
      <h2 className="text-lg font-semibold text-foreground-primary">{t('caseOutline.reviewGenerate')}</h2>
      {p.todoList}
      {p.orphaned > 0 && <p className="text-sm text-foreground-secondary">{t('applications.orphanedInputs', { count: p.orphaned })}</p>}
      <div data-field-name="check-results">
        <ValidationErrorsPanel errors={p.checkErrors} onClose={p.onToggleCheck} onNavigateToField={p.onNavigate} />
      </div>
      <CaseNotesList notes={p.notes} onEdit={p.onEditNote} personOf={p.personOf} />
      {!p.hasForms && (
        <div className="flex flex-wrap items-center gap-2">
          <CheckActions
            onCheck={p.onCheck}
            checking={p.checking}
            issueCount={p.checkCount}
            drawerOpen={p.checkOpen}
            onToggleResults={p.onToggleCheck}
            onFixNext={p.onFixNext}
            checkVariant="primary"
          />
        </div>
      )}
      {p.generate}
      <div data-field-name="portal-card">{p.portal}</div>
      {p.formNotices}
      <NowLine className="text-xs text-foreground-secondary" />
    </div>
  );
}
