// What the people and employers lists share: the header with "Import" and "New", the search box
// whose text is sent once typing stops, the failure and empty states, and paging by cursor with
// "Load more" (and, where asked for, the next page fetched before the end of the list shows).
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { FailureNotice } from '../../core/reporting/failure-notice';
import { Button } from '../../design/button';
import { EmptyState } from '../../design/empty-state';
import { Input } from '../../design/input';
import { PageHeader } from '../../design/page-header';
import { useDebouncedValue } from '../../design/use-debounced-value';
import { AiImportDialog } from '../ai-import/ai-import-dialog';

/** The search box's text, and the trimmed text sent 300 ms after typing stops. */
export function useListSearch() {
  const [query, setQuery] = useState('');
  const sent = useDebouncedValue(query.trim(), 300);
  return { query, setQuery, sent };
}

/** The nearest ancestor that scrolls, or null for the window. */
export function scrollParent(element: HTMLElement | null): HTMLElement | null {
  for (let node = element?.parentElement ?? null; node; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node);
    if (overflowY === 'auto' || overflowY === 'scroll' || overflowY === 'overlay') return node;
  }
  return null;
}

export interface PagedList {
  error: unknown;
  isPending: boolean;
  hasNextPage: boolean;
  isFetchingNextPage: boolean;
  fetchNextPage: () => Promise<unknown>;
}

export interface RecordListPageProps {
  texts: { title: string; description: string; import: string; new: string; search: string; loadMore: string };
  importKind: 'person' | 'employer';
  search: { query: string; setQuery: (text: string) => void };
  /** Shown beside the search box. */
  searchExtra?: ReactNode;
  list: PagedList;
  /** How many rows are shown. */
  count: number;
  empty: { title: string; description?: string };
  /** Ask for the next page while the end of the list is still some rows below the window. */
  fetchAhead?: boolean;
  /** The new-record dialog. */
  newDialog: (close: () => void) => ReactNode;
  /** The table, when there are rows. */
  children: ReactNode;
}

export function RecordListPage({
  texts,
  importKind,
  search,
  searchExtra,
  list,
  count,
  empty,
  fetchAhead = false,
  newDialog,
  children,
}: RecordListPageProps) {
  const [creating, setCreating] = useState(false);
  const [importing, setImporting] = useState(false);

  const sentinel = useRef<HTMLDivElement>(null);
  const { hasNextPage, isFetchingNextPage, fetchNextPage } = list;
  useEffect(() => {
    const element = sentinel.current;
    if (!fetchAhead || !element || !hasNextPage || typeof IntersectionObserver === 'undefined') return;
    // Measured against the page's own scroll area: the window would clip the sentinel to what is
    // shown, and the margin below it would never count.
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting) && !isFetchingNextPage) void fetchNextPage();
      },
      { root: scrollParent(element), rootMargin: '0px 0px 800px 0px' },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [fetchAhead, hasNextPage, isFetchingNextPage, fetchNextPage, count]);

  const input = (
    <Input
      type="search"
      aria-label={texts.search}
      placeholder={texts.search}
      value={search.query}
      onChange={(event) => search.setQuery(event.target.value)}
      className="max-w-sm"
    />
  );
  return (
    <div className="flex flex-col gap-4">
      <PageHeader
        title={texts.title}
        description={texts.description}
        actions={
          <>
            <Button type="button" variant="outline" onClick={() => setImporting(true)}>
              {texts.import}
            </Button>
            <Button type="button" onClick={() => setCreating(true)}>
              {texts.new}
            </Button>
          </>
        }
      />
      {searchExtra ? (
        <div className="flex flex-wrap items-center gap-3">
          {input}
          {searchExtra}
        </div>
      ) : (
        input
      )}
      {list.error != null && <FailureNotice error={list.error} operation="load" />}
      {!list.isPending && count === 0 && !list.error && <EmptyState title={empty.title} description={empty.description} />}
      {count > 0 && children}
      {fetchAhead && <div ref={sentinel} aria-hidden="true" />}
      {list.hasNextPage && (
        <Button
          type="button"
          variant="secondary"
          className="self-start"
          loading={list.isFetchingNextPage}
          onClick={() => void list.fetchNextPage()}
        >
          {texts.loadMore}
        </Button>
      )}
      <AiImportDialog open={importing} onOpenChange={setImporting} target={{ kind: importKind }} />
      {creating && newDialog(() => setCreating(false))}
    </div>
  );
}
