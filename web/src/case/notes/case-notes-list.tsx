// The case notes in their three boxes: review before generating, too long for a box, adjusted.
import { useTranslation } from 'react-i18next';
import { Button } from '../../design/button';
import { mergeClassNames } from '../../design/merge-class-names';
import type { RequirementEntry } from '../case-types';
import type { CaseNote, CaseNoteKind } from './notice-rows';

export interface CaseNotesListProps {
  notes: CaseNote[];
  className?: string;
  onEdit?: (item: RequirementEntry) => void;
  personOf?: (participantId: string) => string | null;
}

const BOXES: { kind: CaseNoteKind; title: string; hint: string }[] = [
  { kind: 'review', title: 'applications.notes.reviewTitle', hint: 'applications.notes.reviewHint' },
  { kind: 'shorten', title: 'applications.notes.shortenTitle', hint: 'applications.notes.shortenHint' },
  { kind: 'adjusted', title: 'applications.notes.title', hint: 'applications.notes.hint' },
];

export function CaseNotesList({ notes, className, onEdit }: CaseNotesListProps) {
  const { t } = useTranslation();
  if (!notes.length) return null;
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
                <li key={note.key} className="flex flex-wrap items-center justify-between gap-2">
                  <span className="min-w-0">{note.text}</span>
                  {kind !== 'adjusted' && note.about && onEdit && (
                    <Button size="sm" variant="secondary" onClick={() => onEdit(note.about!)}>
                      {t('persons.detail.edit')}
                    </Button>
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
