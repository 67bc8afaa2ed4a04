// A date typed as digits: shown as YYYY-MM-DD while typing, passed on only when it is a real day,
// with an "Ongoing" box for a period that is still current.
import { useEffect, useId, useRef, useState, type FocusEvent, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Input } from '../../design/input';
import { mergeClassNames } from '../../design/merge-class-names';
import { dateEntryDay, formatDateWhileTyping, isPresentEntry, parseDateEntry } from '../form-engine/dates';
import type { FactField } from '../form-engine/types';

/** A date that may stay open (the period is still current). */
export function isOpenEndedDate(field: FactField): boolean {
  if (typeof field.open_end === 'boolean') return field.open_end;
  return field.key === 'valid_to' && !field.required;
}

export interface ArrayDateInputProps {
  id?: string;
  name?: string;
  /** The stored day ("YYYY-MM-DD") or "". */
  value: string;
  onChange: (value: string) => void;
  /** Told whether the entry is no date; a form that tracks this blocks saving while it is. */
  onValidityChange?: (invalid: boolean) => void;
  /** The word "present" may be typed (and reads as the empty value). */
  allowPresent?: boolean;
  /** Shows the "Ongoing" box. */
  openEnded?: boolean;
  /** The "Ongoing" box starts ticked (for a new row whose end is neither required nor needed). */
  ongoingByDefault?: boolean;
  disabled?: boolean;
  error?: boolean;
  ariaLabel?: string;
  ariaDescribedBy?: string;
  onBlur?: (event: FocusEvent<HTMLInputElement>) => void;
  onKeyDown?: (event: KeyboardEvent<HTMLInputElement>) => void;
  className?: string;
}

export function ArrayDateInput({
  id,
  name,
  value,
  onChange,
  onValidityChange,
  allowPresent = false,
  openEnded = false,
  ongoingByDefault = false,
  disabled = false,
  error = false,
  ariaLabel,
  ariaDescribedBy,
  onBlur,
  onKeyDown,
  className,
}: ArrayDateInputProps) {
  const { t } = useTranslation();
  const ongoingId = useId();
  const [text, setText] = useState(value);
  const [invalid, setInvalid] = useState(false);
  const [ongoing, setOngoing] = useState(openEnded && ongoingByDefault && value === '');
  const lastPassed = useRef(value);

  // A value changed from outside (a refresh, a reset) replaces what is shown.
  useEffect(() => {
    if (value !== lastPassed.current) {
      lastPassed.current = value;
      setText(value);
      setInvalid(false);
      if (value !== '') setOngoing(false);
    }
  }, [value]);

  const report = (next: boolean) => {
    setInvalid((was) => {
      if (was !== next) onValidityChange?.(next);
      return next;
    });
  };

  const pass = (day: string) => {
    lastPassed.current = day;
    if (day !== value) onChange(day);
  };

  const handleChange = (raw: string) => {
    const shown = formatDateWhileTyping(raw, allowPresent);
    setText(shown);
    if (shown.trim() === '' || (allowPresent && isPresentEntry(shown))) {
      report(false);
      pass('');
      return;
    }
    const day = dateEntryDay(raw);
    if (day) {
      report(false);
      pass(day);
      if (/^\d{8}$|^\d{4}[-/]\d{2}[-/]\d{2}$/.test(raw.trim()) || /^\d{4}-\d{2}-\d{2}$/.test(shown)) setText(day);
    } else {
      report(true);
    }
  };

  const handleBlur = (event: FocusEvent<HTMLInputElement>) => {
    const day = invalid ? null : parseDateEntry(text);
    if (day) setText(day);
    else if (invalid && !onValidityChange) {
      setText(value);
      setInvalid(false);
    }
    onBlur?.(event);
  };

  const toggleOngoing = (checked: boolean) => {
    setOngoing(checked);
    if (checked) {
      setText('');
      report(false);
      pass('');
    }
  };

  const showInvalid = invalid || error;
  return (
    <div className={mergeClassNames('flex items-center gap-2', className)}>
      <Input
        id={id}
        name={name}
        value={ongoing ? '' : text}
        onChange={(event) => handleChange(event.target.value)}
        onBlur={handleBlur}
        onKeyDown={onKeyDown}
        disabled={disabled || ongoing}
        error={showInvalid}
        aria-label={ariaLabel}
        aria-describedby={ariaDescribedBy}
        title={invalid ? t('records.date.title') : undefined}
        placeholder={allowPresent ? t('records.date.present') : t('records.date.placeholder')}
        inputMode={allowPresent ? 'text' : 'numeric'}
        autoComplete="off"
        data-field-name={name}
      />
      {openEnded && (
        <label htmlFor={ongoingId} className="flex shrink-0 items-center gap-1 text-xs text-foreground-secondary">
          <input
            id={ongoingId}
            type="checkbox"
            checked={ongoing}
            disabled={disabled}
            onChange={(event) => toggleOngoing(event.target.checked)}
          />
          {t('form.ongoingPresent')}
        </label>
      )}
    </div>
  );
}
