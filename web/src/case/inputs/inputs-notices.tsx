// The notices over and under one participant's inputs editor: the answers that clash with a save
// made elsewhere, and a save that failed.
import { useTranslation } from 'react-i18next';
import { FailureAlert } from '../../core/reporting/failure-notice';
import { Button } from '../../design/button';
import { localizedLabel } from '../../i18n/i18n';
import { ConflictChoice } from '../../records';
import type { EditorField } from './editor-field';
import type { QuestionEntry } from './field-description';
import type { Answer, InputsSync } from './inputs-sync';

/** The clashing answers side by side, each with the choice between them; nothing without a clash. */
export function AnswerConflicts({
  sync,
  fields,
  label,
  locked,
}: {
  sync: InputsSync;
  fields: readonly EditorField[];
  label: (f: EditorField) => string;
  locked: boolean;
}) {
  const { t, i18n } = useTranslation();
  if (sync.conflicts.size === 0) return null;
  const shownAnswer = (f: EditorField, a: Answer | undefined) => {
    if (!a || (!a.value && !a.none)) return t('conflict.empty');
    if (a.none) return t('applications.answeredNone');
    const names = (f.entry as QuestionEntry).value_names;
    return localizedLabel(names?.[a.value], i18n.language) || a.value;
  };
  return (
    <div data-testid="answer-conflicts">
      <FailureAlert about={sync.conflicts.size}>
        <span className="grid gap-2">
          <span>{t('conflict.answers')}</span>
          {[...sync.conflicts].map(([ref, theirs]) => {
            const f = fields.find((x) => x.ref === ref);
            if (!f) return null;
            // The clash as the records' choice shows it: the answers as they read here.
            return (
              <ConflictChoice
                key={ref}
                clash={{ field: ref, theirs: shownAnswer(f, theirs), mine: shownAnswer(f, sync.answer(ref)), picked: null }}
                fields={[{ key: ref, display_name: { en: label(f), zh: label(f) }, type: 'string' }]}
                onPick={(_, picked) => sync.resolve(ref, picked)}
                disabled={locked}
              />
            );
          })}
        </span>
      </FailureAlert>
    </div>
  );
}

/** A failed save, kept in view under the editor, with its retry. */
export function SaveFailure({ sync, failed }: { sync: InputsSync; failed: Extract<InputsSync['phase'], { kind: 'failed' }> }) {
  const { t } = useTranslation();
  return (
    <div className="sticky bottom-0">
      <FailureAlert about={failed} failure={failed.failure}>
        <span className="flex flex-wrap items-center gap-2">
          {t('applications.autosave.failed', { message: failed.message })}
          <Button size="sm" variant="secondary" onClick={() => void sync.flush()}>
            {t('applications.autosave.retry')}
          </Button>
        </span>
      </FailureAlert>
    </div>
  );
}
