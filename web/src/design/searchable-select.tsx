import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent, type ReactNode, type Ref } from 'react';
import { Popover as PopoverPrimitive } from 'radix-ui';
import { Check, ChevronDown, Plus, Search, X } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { mergeClassNames } from './merge-class-names';
import { submitDialogFormOnEnter } from './submit-on-enter';
import { normalizeOptions, selectView, type RawSelectOption, type SelectOption } from './searchable-select.utils';

/** More options than this after normalising make the search box appear. */
const SEARCH_BOX_FROM = 9;

export interface SearchableSelectProps {
  id?: string;
  ariaLabel?: string;
  options: readonly RawSelectOption[] | null | undefined;
  /** The chosen value; an empty text, null or undefined mean that nothing is chosen. */
  value?: string | null;
  /** Called with the chosen value, or with an empty text when the choice is cleared. */
  onValueChange?: (value: string) => void;
  placeholder?: string;
  disabled?: boolean;
  className?: string;
  emptyMessage?: ReactNode;
  onCreateNew?: () => void;
  createNewLabel?: ReactNode;
  name?: string;
  /** When given, the list is searched elsewhere: called with every query, and nothing is filtered here. */
  onSearchChange?: (query: string) => void;
  footer?: ReactNode;
  searchable?: boolean;
  defaultOpen?: boolean;
  ref?: Ref<HTMLButtonElement>;
}

function setRefs<T>(element: T, ...refs: Array<Ref<T> | undefined>) {
  for (const ref of refs) {
    if (typeof ref === 'function') ref(element);
    else if (ref) (ref as { current: T }).current = element;
  }
}

function isPrintable(event: KeyboardEvent): boolean {
  return event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey;
}

/**
 * The one-value chooser for lists that can be long: a trigger showing the chosen label and a
 * pop-up list with a ranked search, at most 250 rendered options, groups, the chosen option kept
 * reachable, and optional clear and create-new buttons.
 */
export function SearchableSelect({
  id,
  ariaLabel,
  options: rawOptions,
  value: rawValue,
  onValueChange,
  placeholder = 'Select...',
  disabled = false,
  className,
  emptyMessage = 'No results found',
  onCreateNew,
  createNewLabel = 'Create New...',
  name,
  onSearchChange,
  footer,
  searchable: searchableProp,
  defaultOpen = false,
  ref,
}: SearchableSelectProps) {
  const { t } = useTranslation();
  const listId = useId();
  const [open, setOpen] = useState(defaultOpen);
  const [query, setQuery] = useState('');
  const triggerRef = useRef<HTMLButtonElement | null>(null);
  const searchRef = useRef<HTMLInputElement | null>(null);
  const listRef = useRef<HTMLDivElement | null>(null);

  const value = rawValue ?? '';
  const options = useMemo(() => normalizeOptions(rawOptions), [rawOptions]);
  const searchable = searchableProp ?? (onSearchChange !== undefined || options.length >= SEARCH_BOX_FROM);
  const view = useMemo(() => selectView(options, query, value, onSearchChange === undefined), [options, query, value, onSearchChange]);
  const chosen = options.find((option) => option.value === value);
  const triggerText = value === '' ? '' : (chosen?.label ?? value);

  const searchChange = useRef(onSearchChange);
  searchChange.current = onSearchChange;
  useEffect(() => {
    searchChange.current?.(query);
  }, [query]);

  const choose = (option: SelectOption) => {
    if (option.disabled) return;
    onValueChange?.(option.value);
    setOpen(false);
  };

  const changeOpen = (next: boolean) => {
    if (disabled && next) return;
    setOpen(next);
    if (!next) setQuery('');
  };

  const optionElements = () =>
    Array.from(listRef.current?.querySelectorAll<HTMLElement>('[role="option"]:not([aria-disabled="true"])') ?? []);

  const focusOption = (where: 'first' | 'last' | 'next' | 'previous' | 'chosen') => {
    const elements = optionElements();
    if (elements.length === 0) return;
    const current = elements.indexOf(document.activeElement as HTMLElement);
    let target: HTMLElement | undefined;
    if (where === 'first') target = elements[0];
    else if (where === 'last') target = elements[elements.length - 1];
    else if (where === 'next') target = elements[Math.min(current + 1, elements.length - 1)];
    else if (where === 'previous') target = current <= 0 ? elements[0] : elements[current - 1];
    else target = elements.find((element) => element.getAttribute('aria-selected') === 'true') ?? elements[0];
    target?.focus();
    target?.scrollIntoView?.({ block: 'nearest' });
  };

  const onTriggerKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (open) return;
    if (event.key === 'Enter' && value !== '' && submitDialogFormOnEnter(event)) return;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      changeOpen(true);
    }
  };

  const onSearchKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    event.stopPropagation();
    if (event.key === 'Enter') {
      event.preventDefault();
      const first = view.matches.find((option) => !option.disabled);
      if (first && onValueChange) choose(first);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      changeOpen(false);
    } else if (event.key === 'ArrowDown') {
      event.preventDefault();
      focusOption('first');
    }
  };

  const onListKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target === searchRef.current) return;
    const keys: Record<string, Parameters<typeof focusOption>[0]> = {
      ArrowDown: 'next',
      ArrowUp: 'previous',
      Home: 'first',
      End: 'last',
    };
    const move = keys[event.key];
    if (move) {
      event.preventDefault();
      focusOption(move);
      return;
    }
    if (!searchable || !searchRef.current) return;
    if (isPrintable(event) && event.key !== ' ') {
      event.preventDefault();
      setQuery((q) => q + event.key);
      searchRef.current.focus();
    } else if (event.key === 'Backspace') {
      event.preventDefault();
      setQuery((q) => q.slice(0, -1));
      searchRef.current.focus();
    } else if (event.key === 'Delete') {
      event.preventDefault();
      setQuery('');
      searchRef.current.focus();
    }
  };

  const onOptionKeyDown = (event: KeyboardEvent<HTMLDivElement>, option: SelectOption) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      choose(option);
    }
  };

  const showClear = value !== '' && onValueChange !== undefined;
  const clearLabel = t('ui.batch3.searchableSelect.clearSelection');

  return (
    <div className="w-full">
      <PopoverPrimitive.Root open={open} onOpenChange={changeOpen} modal>
        <div className="relative w-full">
          <PopoverPrimitive.Trigger asChild>
            <button
              ref={(element) => setRefs(element, triggerRef, ref)}
              id={id}
              type="button"
              role="combobox"
              aria-label={ariaLabel}
              aria-haspopup="listbox"
              aria-expanded={open}
              aria-controls={open ? listId : undefined}
              data-field-name={name}
              disabled={disabled}
              title={triggerText || undefined}
              onKeyDown={onTriggerKeyDown}
              className={mergeClassNames(
                'flex h-9 w-full items-center gap-2 rounded-lg border border-border-strong bg-background-card px-3 py-1.5',
                'text-left text-sm text-foreground-primary shadow-sm transition-colors duration-fast',
                'hover:border-border-hover focus-visible:outline-none focus-visible:border-transparent',
                'focus-visible:ring-2 focus-visible:ring-accent-500 disabled:cursor-not-allowed disabled:opacity-50',
                showClear ? 'pr-14' : 'pr-8',
                className,
              )}
            >
              <span className={mergeClassNames('min-w-0 flex-1 truncate', !triggerText && 'text-foreground-muted')}>
                {triggerText || placeholder}
              </span>
            </button>
          </PopoverPrimitive.Trigger>
          {showClear && (
            <button
              type="button"
              aria-label={clearLabel}
              title={clearLabel}
              disabled={disabled}
              onClick={() => onValueChange?.('')}
              className={
                'absolute right-8 top-1/2 -translate-y-1/2 rounded-sm p-0.5 text-foreground-muted ' +
                'hover:bg-background-hover hover:text-foreground-primary focus-visible:outline-none ' +
                'focus-visible:ring-2 focus-visible:ring-accent-500 disabled:pointer-events-none disabled:opacity-50'
              }
            >
              <X className="size-3.5" aria-hidden="true" />
            </button>
          )}
          <ChevronDown
            aria-hidden="true"
            className="pointer-events-none absolute right-3 top-1/2 size-4 -translate-y-1/2 text-foreground-muted"
          />
        </div>
        {name !== undefined && <input type="hidden" name={name} value={value} disabled={disabled} />}
        <PopoverPrimitive.Portal>
          <PopoverPrimitive.Content
            side="bottom"
            align="start"
            sideOffset={4}
            onOpenAutoFocus={(event) => {
              event.preventDefault();
              if (searchRef.current) searchRef.current.focus();
              else requestAnimationFrame(() => focusOption('chosen'));
            }}
            onCloseAutoFocus={(event) => {
              event.preventDefault();
              triggerRef.current?.focus({ preventScroll: true });
            }}
            onKeyDown={onListKeyDown}
            className={
              'z-50 flex max-h-96 min-w-32 w-[var(--radix-popover-trigger-width)] flex-col overflow-hidden ' +
              'rounded-md border border-border bg-background-elevated text-foreground-primary shadow-floating ' +
              'motion-popup'
            }
          >
            {searchable && (
              <div className="flex items-center gap-2 border-b border-border-light px-3 py-2">
                <Search className="size-4 shrink-0 text-foreground-muted" aria-hidden="true" />
                <input
                  ref={searchRef}
                  type="text"
                  role="searchbox"
                  aria-controls={listId}
                  autoComplete="off"
                  autoCorrect="off"
                  autoCapitalize="off"
                  spellCheck={false}
                  value={query}
                  onChange={(event) => setQuery(event.target.value)}
                  onKeyDown={onSearchKeyDown}
                  className="h-7 w-full bg-transparent text-sm text-foreground-primary outline-none placeholder:text-foreground-muted"
                />
              </div>
            )}
            {view.more && (
              <div role="status" className="px-3 pt-2 text-xs text-foreground-muted">
                {t('ui.batch3.searchableSelect.moreResults', {
                  shown: view.shown.length,
                  total: view.matches.length,
                })}
              </div>
            )}
            <div ref={listRef} id={listId} role="listbox" aria-label={ariaLabel} className="max-h-[300px] overflow-y-auto p-1">
              {view.matches.length === 0 ? (
                <div className="px-2 py-6 text-center text-sm text-foreground-muted">{emptyMessage}</div>
              ) : (
                view.blocks.map((block, blockIndex) => (
                  <div key={blockIndex} role="group" aria-label={block.group}>
                    {block.group !== undefined && (
                      <div className="px-2 pb-1 pt-2 text-[11.5px] font-medium text-foreground-secondary" aria-hidden="true">
                        {block.group}
                      </div>
                    )}
                    {block.options.map((option) => {
                      const selected = option.value === value;
                      return (
                        <div
                          key={`${blockIndex}:${option.value}`}
                          role="option"
                          tabIndex={-1}
                          aria-selected={selected}
                          aria-disabled={option.disabled || undefined}
                          data-value={option.value}
                          onClick={() => choose(option)}
                          onKeyDown={(event) => onOptionKeyDown(event, option)}
                          onPointerMove={(event) => {
                            if (!option.disabled) event.currentTarget.focus({ preventScroll: true });
                          }}
                          className={mergeClassNames(
                            'relative flex cursor-default select-none items-center gap-2 rounded-md py-1.5 pl-2 pr-8 text-sm',
                            'outline-none focus:bg-background-hover',
                            selected && 'bg-accent-50 focus:bg-accent-50',
                            option.disabled && 'pointer-events-none opacity-50',
                          )}
                        >
                          <span className="min-w-0 flex-1 truncate">{option.label}</span>
                          {selected && <Check className="absolute right-2 size-4 text-accent-ink" aria-hidden="true" />}
                        </div>
                      );
                    })}
                  </div>
                ))
              )}
            </div>
            {footer !== undefined && footer !== null && <div className="border-t border-border-light p-1">{footer}</div>}
          </PopoverPrimitive.Content>
        </PopoverPrimitive.Portal>
      </PopoverPrimitive.Root>
      {onCreateNew && (
        <button
          type="button"
          disabled={disabled}
          onClick={onCreateNew}
          className={
            'mt-1 inline-flex items-center gap-1.5 rounded-md px-2 py-1 text-sm font-medium text-accent-ink ' +
            'hover:bg-accent-50 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-ink ' +
            'disabled:pointer-events-none disabled:opacity-50'
          }
        >
          <Plus className="size-4" aria-hidden="true" />
          {createNewLabel}
        </button>
      )}
    </div>
  );
}
