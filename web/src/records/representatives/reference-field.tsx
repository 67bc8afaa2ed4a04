// "Your reference": saved a moment after typing stops, on leaving the field and on Enter. Saves
// run one after another and each sends the latest text, so only the last typed value counts.
import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { describeError } from '../../core/failures/failure';
import { useRegisterPendingSave } from '../../core/pending-saves/pending-saves';
import { ReportErrorButton } from '../../core/reporting/report-dialog';
import { Input } from '../../design/input';
import { Label } from '../../design/label';
import type { RepresentativeUpdate } from './use-representative-update';

export const REFERENCE_SAVE_MS = 900;

const normalized = (value: string) => value.trim() || null;

export function ReferenceField({ saved, send }: { saved: string | null | undefined; send: RepresentativeUpdate }) {
  const { t } = useTranslation();
  const id = useId();
  const [draft, setDraft] = useState(saved ?? '');
  const [status, setStatus] = useState<'idle' | 'saving' | 'saved' | 'error'>('idle');
  const [error, setError] = useState<unknown>(null);
  const live = useRef({ draft: saved ?? '', lastSaved: normalized(saved ?? '') });
  const chain = useRef<Promise<boolean>>(Promise.resolve(true));
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  const save = useCallback((): Promise<boolean> => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const next = chain.current.then(async () => {
      const value = normalized(live.current.draft);
      if (value === live.current.lastSaved) return true;
      if (mounted.current) setStatus('saving');
      try {
        await send({ identifier: value });
        live.current.lastSaved = value;
        if (mounted.current) {
          setError(null);
          setStatus(normalized(live.current.draft) === value ? 'saved' : 'saving');
        }
        return true;
      } catch (failure) {
        if (mounted.current) {
          setError(failure);
          setStatus('error');
        }
        return false;
      }
    });
    chain.current = next;
    return next;
  }, [send]);

  const change = (value: string) => {
    live.current.draft = value;
    setDraft(value);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => void save(), REFERENCE_SAVE_MS);
  };
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  const dirty = normalized(draft) !== live.current.lastSaved;
  useRegisterPendingSave({ dirty, saving: status === 'saving', error: status === 'error' ? error : null, flush: save });

  return (
    <div className="flex flex-col gap-1">
      <Label htmlFor={id}>{t('representatives.identifier')}</Label>
      <Input
        id={id}
        value={draft}
        maxLength={100}
        className="max-w-sm"
        onChange={(event) => change(event.target.value)}
        onBlur={() => void save()}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            void save();
          }
        }}
      />
      {status === 'saving' && <span className="text-xs text-foreground-muted">{t('records.editor.saving')}</span>}
      {status === 'saved' && !dirty && <span className="text-xs text-success-600">{t('records.editor.saved')}</span>}
      {status === 'error' && (
        <span className="flex flex-wrap items-center gap-2 text-xs text-error-600" role="alert">
          {describeError(t, error)}
          <ReportErrorButton error={error} operation="save" />
        </span>
      )}
    </div>
  );
}
