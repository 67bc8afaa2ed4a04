// The lines a form's run adds to the case page's "Still to fix", each opening the place to fix it.
import { useTranslation } from 'react-i18next';
import { issueAnchor } from '../case-items';
import type { Issue, IssueFix } from '../case-types';
import type { FormFillOutcome } from './fill-job';
import { outcomeText, type FormTask } from './generation';
import type { EngineError, MappedIssue } from './use-form-runs';

/** Sends a task's "Still to fix" lines to the page; a finished outcome's come from its errors. */
export function useEngineErrors(
  onEngineErrors: ((taskId: string, errors: EngineError[]) => void) | undefined,
  onJump: ((anchor: string) => void) | undefined,
  issueLabel: (issue: MappedIssue) => string,
) {
  const { t } = useTranslation();
  const engineErrors = (taskId: string, errors: EngineError[]) => onEngineErrors?.(taskId, errors);
  const jumpToIssue = (issue: MappedIssue) => {
    const fix = (issue.fix ?? null) as IssueFix | null;
    const anchor = fix ? issueAnchor({ code: issue.code ?? '', fix } as Issue) : null;
    onJump?.(anchor ?? 'generate-forms');
  };
  /** The "Still to fix" lines of a finished outcome: the form's errors, or the outcome itself. */
  const outcomeEngineErrors = (task: FormTask, label: string, outcome: FormFillOutcome, mapped: MappedIssue[]) => {
    if (outcome.kind !== 'needs_correction' && outcome.kind !== 'failed') return engineErrors(task.id, []);
    const errors = mapped.filter((i) => i.severity === 'error');
    engineErrors(
      task.id,
      errors.length
        ? errors.map((issue, index) => ({
            taskId: task.id,
            key: `morvex:${task.id}:${issue.code ?? ''}:${issue.path ?? ''}:${index}`,
            label: issueLabel(issue),
            where: label,
            source: 'morvex' as const,
            onOpen: () => jumpToIssue(issue),
          }))
        : [
            {
              taskId: task.id,
              key: `morvex:${task.id}:${outcome.kind}`,
              label,
              where: outcomeText(t, outcome).text,
              source: 'morvex' as const,
              onOpen: () => onJump?.('generate-forms'),
            },
          ],
    );
  };
  return { engineErrors, jumpToIssue, outcomeEngineErrors };
}
