// The case notes in their three boxes: review before generating, too long for a box, adjusted.
import { useTranslation } from 'react-i18next';
import { Button } from '../../design/button';
import { mergeClassNames } from '../../design/merge-class-names';
import {
  groupImportEntries,
  openSamePersonQuestions,
  SamePersonQuestion,
  useNestunoImportReport,
  type ImportQuestionGroup,
} from '../../records';
import type { RequirementEntry } from '../case-types';
import type { CaseNote, CaseNoteKind } from './notice-rows';

export interface CaseNotesListProps {
  notes: CaseNote[];
  className?: string;
  onEdit?: (item: RequirementEntry) => void;
  /** The person a participant stands for, so that its open import questions can be asked here. */
  personOf?: (participantId: string) => string | null;
}

/**
 * The open same-person questions of each note, by note key. A question shown under an earlier note
 * is not shown again.
 */
function questionsByNote(
  notes: readonly CaseNote[],
  report: Parameters<typeof openSamePersonQuestions>[0],
  personOf: CaseNotesListProps['personOf'],
): Map<string, ImportQuestionGroup[]> {
  const shown = new Set<string>();
  const byNote = new Map<string, ImportQuestionGroup[]>();
  for (const note of notes) {
    const q = note.importQuestion;
    const personId = q && personOf ? personOf(q.participantId) : null;
    if (!q || !personId) continue;
    const groups = groupImportEntries(openSamePersonQuestions(report, personId, q.relation, q.questions)).questions.filter((g) =>
      g.entries.every((e) => !shown.has(e.key)),
    );
    for (const g of groups) for (const e of g.entries) shown.add(e.key);
    if (groups.length) byNote.set(note.key, groups);
  }
  return byNote;
}

const BOXES: { kind: CaseNoteKind; title: string; hint: string }[] = [
  { kind: 'review', title: 'applications.notes.reviewTitle', hint: 'applications.notes.reviewHint' },
  { kind: 'shorten', title: 'applications.notes.shortenTitle', hint: 'applications.notes.shortenHint' },
  { kind: 'adjusted', title: 'applications.notes.title', hint: 'applications.notes.hint' },
];

export function CaseNotesList({ notes, className, onEdit, personOf }: CaseNotesListProps) {
  const { t } = useTranslation();
  const asks = !!personOf && notes.some((n) => n.importQuestion && (n.kind === 'review' || n.kind === 'shorten'));
  const report = useNestunoImportReport(asks);
  if (!notes.length) return null;
  const questions = asks ? questionsByNote(notes, report.data?.entries ?? [], personOf) : new Map<string, ImportQuestionGroup[]>();
  return (
    <div className={mergeClassNames('grid gap-3', className)} data-testid="case-notes">
      {BOXES.map(({ kind, title, hint }) => {
        const inBox = notes.filter((n) => n.kind === kind);
        if (!inBox.length) return null;
        return (
          <section
            key={kind}
            aria-label={t(title)}
            className={mergeClassNames(
              'grid gap-1 rounded-md border px-3 py-2 text-sm',
              kind === 'adjusted' ? 'border-border bg-background-subtle' : 'border-warning-border bg-warning-bg',
            )}
          >
            <h3 className="font-semibold">{t(title)}</h3>
            <p className="text-xs text-foreground-secondary">{t(hint)}</p>
            <ul className="grid gap-1">
              {inBox.map((note) => (
                <li key={note.key} className="grid gap-2">
                  <span className="flex flex-wrap items-center justify-between gap-2">
                    <span className="min-w-0">{note.text}</span>
                    {kind !== 'adjusted' && note.about && onEdit && (
                      <Button size="sm" variant="secondary" onClick={() => onEdit(note.about!)}>
                        {t('persons.detail.edit')}
                      </Button>
                    )}
                  </span>
                  {kind !== 'adjusted' && questions.get(note.key) && (
                    <ul className="grid gap-2" aria-label={t('nestunoImport.question.title')}>
                      {questions.get(note.key)!.map((q) => (
                        <SamePersonQuestion key={q.entries[0]!.key} question={q} />
                      ))}
                    </ul>
                  )}
                </li>
              ))}
            </ul>
          </section>
        );
      })}
    </div>
  );
}
