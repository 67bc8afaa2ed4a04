import { useTranslation } from 'react-i18next';
import { AlertTriangle, Check, CircleDot, LoaderCircle } from 'lucide-react';
import { usePendingSaves, type PendingSaveState } from '../../core/pending-saves/pending-saves';
import { mergeClassNames } from '../../design/merge-class-names';

export type SaveStatus = 'failed' | 'saving' | 'unsaved' | 'saved';

export function saveStatusOf(state: PendingSaveState): SaveStatus {
  if (state.hasError) return 'failed';
  if (state.isSaving) return 'saving';
  if (state.hasUnsaved) return 'unsaved';
  return 'saved';
}

const ICONS = { failed: AlertTriangle, saving: LoaderCircle, unsaved: CircleDot, saved: Check } as const;

export function SaveStatusPill() {
  const { t } = useTranslation();
  const state = usePendingSaves();
  if (!state.hasSources) return null;
  const status = saveStatusOf(state);
  const text = t(`applications.saveStatus.${status}`);
  const Icon = ICONS[status];
  return (
    <span
      role="status"
      aria-live="polite"
      data-testid="save-status"
      data-state={status}
      title={text}
      className={mergeClassNames(
        'inline-flex items-center gap-1.5 rounded-full px-2 py-1 text-xs',
        status === 'failed' ? 'font-medium text-error-text' : 'text-foreground-secondary',
      )}
    >
      <Icon aria-hidden="true" className={mergeClassNames('size-3.5', status === 'saving' && 'motion-spin')} />
      <span className="sr-only lg:not-sr-only">{text}</span>
    </span>
  );
}
