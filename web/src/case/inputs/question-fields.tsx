// The small pieces of a case question: its status mark, its live errors, a multiple choice, option
// cards, and the case page's toast helper.
import { AlertCircle, AlertTriangle, Check, X } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { humanizeKey } from '../../core/data/localized';
import { mergeClassNames } from '../../design/merge-class-names';
import { isPlaceholderOption } from '../../design/searchable-select.utils';
import { Tooltip } from '../../design/tooltip';
import { statusMark, type FieldOption } from './field-helpers';

export function ItemStatusBadge({
  status,
  optional,
  issueCodes,
  source,
  showLabel = false,
  hideReason = false,
  reason,
}: {
  status: string;
  optional?: boolean;
  issueCodes?: readonly string[] | null;
  source?: ReactNode;
  showLabel?: boolean;
  hideReason?: boolean;
  reason?: string | null;
}) {
  const { t } = useTranslation();
  const mark = statusMark(
    { status, optional, issueCodes, reason },
    {
      status: (s) => t(`applications.itemStatus.${s}`, { defaultValue: humanizeKey(s) }),
      code: (c) => t(`applications.issueCodes.${c}`, { defaultValue: humanizeKey(c) }),
    },
  );
  if (mark.kind === 'none') return null;
  if (mark.kind === 'ok')
    return (
      <span className="inline-flex items-center gap-1 text-success-600">
        <Tooltip content={mark.label}>
          <Check className="size-3.5" aria-label={mark.label} />
        </Tooltip>
        {source}
      </span>
    );
  if (mark.kind === 'warning')
    return (
      <span className="inline-flex items-center gap-1 text-warning-600">
        <AlertTriangle className="size-3.5" aria-label={mark.label} />
        {showLabel && <span>{mark.label}</span>}
      </span>
    );
  return (
    <span className="inline-flex items-center gap-1 text-error-600">
      <AlertCircle className="size-3.5" aria-hidden="true" />
      <span>{mark.label}</span>
      {!hideReason && mark.reason && <span data-testid="requirement-issue-reason">· {mark.reason}</span>}
    </span>
  );
}

export interface LiveError {
  type: 'missing' | 'missing_conditional' | 'invalid_format' | 'invalid_length' | 'invalid_range' | 'invalid_pattern' | string;
  message: string;
  reason?: string;
  userType?: string;
}

/** At most `maxErrors` errors; the count of the rest, in Chinese in both languages as the catalogue has it. */
export function FieldErrorList({
  errors,
  className,
  showType = false,
  maxErrors = 3,
}: {
  errors: readonly LiveError[];
  className?: string;
  showType?: boolean;
  maxErrors?: number;
}) {
  if (!errors.length) return null;
  const shown = errors.slice(0, maxErrors);
  return (
    <ul className={mergeClassNames('grid gap-0.5 text-xs text-error-600', className)} role="alert">
      {shown.map((e, i) => (
        <li key={i} className="flex items-start gap-1">
          {e.type.startsWith('missing') ? (
            <AlertTriangle className="mt-0.5 size-3" aria-hidden="true" />
          ) : (
            <AlertCircle className="mt-0.5 size-3" aria-hidden="true" />
          )}
          <span>
            {e.message}
            {e.reason && <span className="text-foreground-secondary"> {e.reason}</span>}
            {showType && e.userType && <span className="text-foreground-muted"> ({e.userType})</span>}
          </span>
        </li>
      ))}
      {errors.length > maxErrors && <li>{`还有 ${errors.length - maxErrors} 个错误...`}</li>}
    </ul>
  );
}

export function MultiSelect({
  options,
  value,
  onValueChange,
  placeholder = 'Select...',
  disabled,
  className,
  maxDisplay = 3,
  emptyMessage = 'No results found',
  name,
}: {
  options: readonly FieldOption[];
  value: readonly string[];
  onValueChange: (value: string[]) => void;
  placeholder?: string;
  disabled?: boolean;
  className?: string;
  maxDisplay?: number;
  emptyMessage?: string;
  name?: string;
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const search = useRef<HTMLInputElement>(null);
  const list = useMemo(() => options.filter((o) => !isPlaceholderOption(o.value)), [options]);
  const labelOf = (v: string) => list.find((o) => o.value === v)?.label ?? v;
  const known = value.filter((v) => list.some((o) => o.value === v));
  const unknown = value.filter((v) => !list.some((o) => o.value === v));
  const chips = [...known.slice(0, maxDisplay), ...unknown];
  const more = known.length - Math.min(known.length, maxDisplay);
  const q = query.trim().toLowerCase();
  const shown = list.filter((o) => !q || o.label.toLowerCase().includes(q) || o.value.toLowerCase().includes(q));
  const toggle = (v: string) => onValueChange(value.includes(v) ? value.filter((x) => x !== v) : [...value, v]);
  useEffect(() => {
    if (open) search.current?.focus();
    else setQuery('');
  }, [open]);

  return (
    <div className={mergeClassNames('relative grid gap-1', className)}>
      {name && value.map((v) => <input key={v} type="hidden" name={name} value={v} />)}
      <div className="flex flex-wrap items-center gap-1">
        {chips.map((v) => (
          <span
            key={v}
            className="inline-flex items-center gap-1 rounded-full border border-border bg-background-subtle px-2 py-0.5 text-xs"
          >
            {labelOf(v)}
            <button
              type="button"
              disabled={disabled}
              aria-label={t('ui.batch3.multiSelect.removeSelection', { label: labelOf(v) })}
              onClick={() => toggle(v)}
            >
              <X className="size-3" aria-hidden="true" />
            </button>
          </span>
        ))}
        {more > 0 && (
          <span className="text-xs text-foreground-secondary">{t('ui.batch3.multiSelect.moreSelections', { count: more })}</span>
        )}
      </div>
      <button
        type="button"
        disabled={disabled}
        aria-expanded={open}
        className="h-8 rounded-md border border-border-strong bg-background-elevated px-2 text-left text-sm text-foreground-muted"
        onClick={() => setOpen((o) => !o)}
      >
        {placeholder}
      </button>
      {open && (
        <div className="absolute top-full z-20 mt-1 w-full rounded-md border border-border bg-background-elevated p-1 shadow-floating">
          <input
            ref={search}
            type="search"
            className="mb-1 h-7 w-full rounded border border-border px-2 text-sm"
            placeholder="Search..."
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => e.key === 'Escape' && setOpen(false)}
          />
          <ul role="listbox" aria-multiselectable="true" className="max-h-[300px] overflow-y-auto">
            {shown.length === 0 && <li className="px-2 py-1 text-sm text-foreground-muted">{emptyMessage}</li>}
            {shown.map((o) => (
              <li key={o.value} role="option" aria-selected={value.includes(o.value)}>
                <button
                  type="button"
                  className="flex w-full items-center gap-2 rounded px-2 py-1 text-left text-sm hover:bg-background-hover"
                  onClick={() => toggle(o.value)}
                >
                  <span className="w-4">{value.includes(o.value) && <Check className="size-3.5" aria-hidden="true" />}</span>
                  {o.label}
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}

export function RadioCards({
  id,
  name,
  options,
  value,
  onChange,
  onBlur,
  label,
  labelledBy,
  disabled,
  className,
}: {
  id?: string;
  name?: string;
  options: readonly FieldOption[];
  value: string;
  onChange: (value: string) => void;
  onBlur?: () => void;
  label?: string;
  labelledBy?: string;
  disabled?: boolean;
  className?: string;
}) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const chosen = options.findIndex((o) => o.value === value);
  const tabStop = chosen >= 0 ? chosen : 0;
  const columns = options.length <= 2 ? 'grid-cols-2' : options.length === 3 ? 'grid-cols-3' : 'grid-cols-2 lg:grid-cols-4';
  const tall = options.some((o) => o.note);
  const move = (e: KeyboardEvent, index: number) => {
    const step = e.key === 'ArrowRight' || e.key === 'ArrowDown' ? 1 : e.key === 'ArrowLeft' || e.key === 'ArrowUp' ? -1 : 0;
    if (!step) return;
    e.preventDefault();
    const next = (index + step + options.length) % options.length;
    onChange(options[next]!.value);
    refs.current[next]?.focus();
  };
  return (
    <div
      id={id}
      role="radiogroup"
      aria-label={label}
      aria-labelledby={labelledBy}
      className={mergeClassNames('grid gap-2', columns, className)}
      onBlur={onBlur}
    >
      {options.map((o, i) => (
        <button
          key={o.value}
          ref={(el) => {
            refs.current[i] = el;
          }}
          type="button"
          role="radio"
          name={name}
          aria-checked={o.value === value}
          tabIndex={i === tabStop ? 0 : -1}
          disabled={disabled}
          onClick={() => onChange(o.value)}
          onKeyDown={(e) => move(e, i)}
          className={mergeClassNames(
            'rounded-md border border-border px-3 text-left text-sm',
            tall ? 'py-3' : 'py-2',
            o.value === value && 'border-accent-500 bg-accent-50 font-medium',
          )}
        >
          <span className="block">{o.label}</span>
          {o.note && <span className="block text-xs text-foreground-secondary">{o.note}</span>}
        </button>
      ))}
    </div>
  );
}

type NotifyArg = string | { key?: string; ns?: string; params?: Record<string, unknown>; message?: string; [option: string]: unknown };

/** Toasts of the case page, by a message key of the "errors" namespace or a ready text. */
export function useNotify() {
  const { t } = useTranslation();
  return useMemo(() => {
    const text = (arg: NotifyArg): [string, Record<string, unknown>] => {
      if (typeof arg === 'string') return [t(arg, { ns: 'errors' }), {}];
      const { key, ns = 'errors', params, message, ...options } = arg;
      if (message) return [message, options];
      if (key) return [t(key, { ns, ...params }), options];
      return [t('generic.unknown', { ns: 'errors' }), options];
    };
    const call = (fn: (m: string, o?: Record<string, unknown>) => unknown) => (arg: NotifyArg) => {
      const [message, options] = text(arg);
      return fn(message, options);
    };
    return {
      success: call(toast.success),
      error: call(toast.error),
      info: call(toast.info),
      warning: call(toast.warning),
      loading: call(toast.loading),
      dismiss: toast.dismiss,
      promise: toast.promise,
      toast,
    };
  }, [t]);
}
