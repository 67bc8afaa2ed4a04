import { Building2, FileText, Loader2, Search, User } from 'lucide-react';
import { memo, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { useApplications, useTemplates } from '../../core/data/applications';
import { useEmployerList, usePersonList } from '../../core/data/records';
import { mergeClassNames } from '../../design/merge-class-names';
import { usePersonMetaLine } from '../../records/record-helpers';
import {
  caseRows,
  employerRow,
  firstRecords,
  movedIndex,
  personRow,
  QUICK_JUMP_DEBOUNCE_MS,
  type QuickJumpKind,
  type QuickJumpResult,
} from './quick-jump.utils';

export const QUICK_JUMP_LIST_ID = 'quick-jump-results';
const rowId = (index: number) => `quick-jump-${index}`;

const KIND_ICONS = { cases: FileText, people: User, employers: Building2 } as const;
const KINDS: readonly QuickJumpKind[] = ['cases', 'people', 'employers'];

export interface QuickJumpPanelProps {
  /** Called just before the panel navigates to a result; the dialog closes itself there. */
  onDone(): void;
}

/** The search box of the quick jump and its results, grouped by kind. */
export function QuickJumpPanel({ onDone }: QuickJumpPanelProps) {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const [active, setActive] = useState(0);
  const listRef = useRef<HTMLDivElement>(null);
  const typing = useSettledQuery(QUICK_JUMP_DEBOUNCE_MS);
  const query = useTyping(typing, (state) => state.query);

  const applications = useApplications();
  const templates = useTemplates();
  const people = usePersonList(query);
  const employers = useEmployerList(query);
  const metaLine = usePersonMetaLine(i18n.language);
  const unnamed = t('common.unnamed');

  const rows = useMemo<QuickJumpResult[]>(
    () => [
      ...caseRows(applications.data, templates.data, query, unnamed),
      ...firstRecords(people.data?.pages, 'persons').map((p) => personRow(p, metaLine)),
      ...firstRecords(employers.data?.pages, 'employers').map(employerRow),
    ],
    [applications.data, templates.data, query, unnamed, people.data, employers.data, metaLine],
  );
  const loading = applications.isLoading || people.isLoading || employers.isLoading;
  const activeRow = active < rows.length ? rows[active] : undefined;

  useEffect(() => setActive(0), [query]);

  useEffect(() => {
    listRef.current?.querySelector(`#${rowId(active)}`)?.scrollIntoView({ block: 'nearest' });
  }, [active]);

  const open = useCallback(
    (row: QuickJumpResult) => {
      onDone();
      void navigate(row.to);
    },
    [onDone, navigate],
  );

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    // 229 is what some input methods report for every key while they compose.
    if (event.nativeEvent.isComposing || event.keyCode === 229) return;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      setActive((index) => movedIndex(index, event.key === 'ArrowDown' ? 1 : -1, rows.length));
    } else if (event.key === 'Enter') {
      event.preventDefault();
      // Until the typed text settles, the rows belong to an older query.
      if (!typing.current().pending && activeRow) open(activeRow);
    }
  };

  return (
    // min-w-0: the dialog is a grid, whose column would otherwise grow to the longest row's text.
    <div className="flex min-w-0 flex-col">
      <div className="flex h-12 items-center gap-2 border-b border-border-light px-4">
        <Search className="size-4 shrink-0 text-foreground-muted" aria-hidden="true" />
        <input
          type="text"
          role="combobox"
          aria-expanded={true}
          aria-controls={QUICK_JUMP_LIST_ID}
          aria-autocomplete="list"
          aria-activedescendant={activeRow ? rowId(active) : undefined}
          aria-label={t('quickJump.title')}
          placeholder={t('quickJump.placeholder')}
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          spellCheck={false}
          autoFocus
          // Uncontrolled: the text goes to useSettledQuery, and only what depends on the query, its
          // pending state or the text's blankness renders again, when that changes (a fresh dialog
          // starts with an empty box).
          onChange={(event) => typing.onTyped(event.target.value.trim())}
          onKeyDown={onKeyDown}
          className="h-full min-w-0 flex-1 bg-transparent text-sm text-foreground-primary outline-none placeholder:text-foreground-muted"
        />
        <QuickJumpSearching typing={typing} loading={loading} />
      </div>
      {rows.length === 0 ? (
        <QuickJumpEmptyLine typing={typing} loading={loading} />
      ) : (
        <QuickJumpResults listRef={listRef} rows={rows} active={active} onHover={setActive} onOpen={open} />
      )}
      <p className="border-t border-border-light px-4 py-2 text-xs text-foreground-muted">{t('quickJump.hint')}</p>
    </div>
  );
}

interface TypingState {
  /** The trimmed text once it has stayed the same for the debounce (each change restarts the wait). */
  query: string;
  /** Whether the trimmed text differs from the query. */
  pending: boolean;
  /** Whether the trimmed text is empty. */
  blank: boolean;
}

interface Typing {
  current(): TypingState;
  subscribe(listener: () => void): () => void;
  /** Takes each new trimmed text of the box. */
  onTyped(trimmed: string): void;
}

/**
 * The search of the typed text, held outside React state: a keystroke renders only the parts that
 * read what it changed (useTyping), and most keystrokes change nothing.
 */
function useSettledQuery(delay: number): Typing {
  const [typing] = useState(() => {
    let state: TypingState = { query: '', pending: false, blank: true };
    let typed = '';
    let timer: ReturnType<typeof setTimeout> | undefined;
    const listeners = new Set<() => void>();
    const set = (next: Partial<TypingState>) => {
      state = { ...state, ...next };
      for (const listener of listeners) listener();
    };
    return {
      current: () => state,
      subscribe(listener: () => void) {
        listeners.add(listener);
        return () => {
          listeners.delete(listener);
          if (listeners.size === 0) clearTimeout(timer);
        };
      },
      onTyped(trimmed: string) {
        if (trimmed === typed) return;
        typed = trimmed;
        clearTimeout(timer);
        set({ blank: trimmed === '', pending: trimmed !== state.query });
        if (trimmed === state.query) return;
        timer = setTimeout(() => set({ query: trimmed, pending: false }), delay);
      },
    };
  });
  return typing;
}

/** One value read from the typing state; the caller renders again when it changes. */
function useTyping<T>(typing: Typing, pick: (state: TypingState) => T): T {
  return useSyncExternalStore(typing.subscribe, () => pick(typing.current()));
}

interface TypingPartProps {
  typing: Typing;
  /** Whether a source is still loading. */
  loading: boolean;
}

/**
 * Shown while a search is under way or the typing is still settling; it turns only for the search:
 * a turning indicator makes the browser draw every frame, and each keystroke would then wait for
 * the next one.
 */
const QuickJumpSearching = memo(function QuickJumpSearching({ typing, loading }: TypingPartProps) {
  const pending = useTyping(typing, (state) => state.pending);
  if (!pending && !loading) return null;
  return (
    <Loader2
      data-testid="quick-jump-searching"
      className={mergeClassNames('size-4 shrink-0 text-foreground-muted', !pending && 'animate-spin')}
      aria-hidden="true"
    />
  );
});

/** The line in place of the rows when there are none. */
const QuickJumpEmptyLine = memo(function QuickJumpEmptyLine({ typing, loading }: TypingPartProps) {
  const { t } = useTranslation();
  const pending = useTyping(typing, (state) => state.pending);
  const blank = useTyping(typing, (state) => state.blank);
  let line: string;
  if (pending || loading) line = t('quickJump.searching');
  else if (!blank) line = t('quickJump.empty');
  else line = t('quickJump.typeToSearch');
  return <p className="px-4 py-6 text-center text-sm text-foreground-muted">{line}</p>;
});

interface QuickJumpResultsProps {
  listRef: RefObject<HTMLDivElement | null>;
  rows: readonly QuickJumpResult[];
  active: number;
  onHover(index: number): void;
  onOpen(row: QuickJumpResult): void;
}

/**
 * The rows under their kinds' headings. Drawn again only when the rows or the active row change,
 * not on every keystroke in the box (the rows follow the debounced query).
 */
const QuickJumpResults = memo(function QuickJumpResults({ listRef, rows, active, onHover, onOpen }: QuickJumpResultsProps) {
  const { t } = useTranslation();
  return (
    <div
      ref={listRef}
      id={QUICK_JUMP_LIST_ID}
      role="listbox"
      aria-label={t('quickJump.title')}
      className="max-h-[min(60vh,420px)] overflow-y-auto p-1"
    >
      {KINDS.map((kind) => {
        const start = rows.findIndex((row) => row.kind === kind);
        if (start < 0) return null;
        const group = rows.filter((row) => row.kind === kind);
        return (
          <div key={kind} role="group" aria-labelledby={`quick-jump-group-${kind}`}>
            <div id={`quick-jump-group-${kind}`} className="px-3 pb-1 pt-2 text-xs font-medium text-foreground-secondary">
              {t(`quickJump.${kind}`)}
            </div>
            {group.map((row, offset) => (
              <QuickJumpRow
                key={`${row.kind}:${row.id}`}
                row={row}
                index={start + offset}
                active={start + offset === active}
                onHover={onHover}
                onOpen={onOpen}
              />
            ))}
          </div>
        );
      })}
    </div>
  );
});

interface QuickJumpRowProps {
  row: QuickJumpResult;
  index: number;
  active: boolean;
  onHover(index: number): void;
  onOpen(row: QuickJumpResult): void;
}

const QuickJumpRow = memo(function QuickJumpRow({ row, index, active, onHover, onOpen }: QuickJumpRowProps) {
  const Icon = KIND_ICONS[row.kind];
  const detail = row.detail && row.detail !== row.label ? row.detail : null;
  return (
    <div
      id={rowId(index)}
      role="option"
      aria-selected={active}
      onMouseMove={() => {
        if (!active) onHover(index);
      }}
      // Keep the focus in the search box while clicking a row.
      onMouseDown={(event) => event.preventDefault()}
      onClick={() => onOpen(row)}
      className={mergeClassNames(
        'flex min-w-0 cursor-pointer items-center gap-2 rounded-md px-3 py-2 text-sm text-foreground-primary',
        active && 'bg-background-hover',
      )}
    >
      <Icon className="size-4 shrink-0 text-foreground-muted" aria-hidden="true" />
      <span className="max-w-[70%] truncate" title={row.label}>
        {row.label}
      </span>
      {detail && (
        <span className="ml-auto min-w-0 truncate text-right text-xs text-foreground-muted" title={detail}>
          {detail}
        </span>
      )}
    </div>
  );
});
