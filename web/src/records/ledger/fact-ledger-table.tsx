// A spreadsheet-like table of fact rows typed into directly: each row saves itself shortly after
// its last change, new rows are typed at the end or into a gap of a date history, and the table
// tells the pending-save registry while anything is unsaved.
import { flexRender, getCoreRowModel, useReactTable, type ColumnDef } from '@tanstack/react-table';
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { failureFromError, type FailureRecord } from '../../core/failures/failure';
import { useRegisterPendingSave } from '../../core/pending-saves/pending-saves';
import { ReportButton } from '../../core/reporting/report-dialog';
import { Badge } from '../../design/badge';
import { Button } from '../../design/button';
import { Input } from '../../design/input';
import { mergeClassNames } from '../../design/merge-class-names';
import { useRecordLock } from '../../design/record-lock';
import { Table, TableBody, TableCaption, TableCell, TableHead, TableHeader, TableRow } from '../../design/table';
import { ArrayDateInput } from '../fields/array-date-input';
import { ChoiceGroup } from '../fields/choice-group';
import { LedgerRowError } from './use-fact-ledger-save';

export type LedgerRowValues = Record<string, string> & { id?: string };

export interface LedgerOption {
  value: string;
  label: string;
}

export interface LedgerColumn {
  key: string;
  label: string;
  type: 'text' | 'select' | 'date' | 'boolean' | 'static';
  options?: LedgerOption[];
  getOptions?: (row: LedgerRowValues, index: number) => LedgerOption[];
  allowPresent?: boolean;
  width?: number | string;
  placeholder?: string;
  isCellDisabled?: (row: LedgerRowValues, index: number) => boolean;
  isCellHidden?: (row: LedgerRowValues, index: number) => boolean;
  hiddenText?: string | ((row: LedgerRowValues, index: number) => string);
  isCellReadOnly?: (row: LedgerRowValues, index: number) => boolean;
  render?: (row: LedgerRowValues, index: number) => ReactNode;
  cellAriaLabel?: (row: LedgerRowValues, index: number) => string;
}

export interface LedgerGap {
  id: string;
  from: string;
  to: string;
  label: string;
  detail?: string;
  beforeRow: number | null;
  anchor?: string;
}

export interface FactLedgerTableProps {
  columns: readonly LedgerColumn[];
  rows: readonly LedgerRowValues[];
  onCellChange?: (rowIndex: number, key: string, value: string, rowId: string) => void;
  onSaveRow: (rowId: string, values: LedgerRowValues, isNew: boolean) => Promise<{ id: string } | void>;
  saveDebounceMs?: number;
  onAddRow?: (kind: string | null) => void;
  onAddInlineRow?: (kind: string | null) => LedgerRowValues;
  allowInlineAdd?: boolean;
  onRemoveRow?: (rowIndex: number, rowId: string) => void;
  /** Rows that offer no delete (links recorded elsewhere). */
  canRemoveRow?: (row: LedgerRowValues, index: number) => boolean;
  /** "Edit": the row in the sheet, with what is typed in it. */
  onOpenDrawer?: (rowId: string, values: LedgerRowValues) => void;
  /** Further actions of a saved row. */
  rowActions?: (row: LedgerRowValues, index: number) => ReactNode;
  gaps?: readonly LedgerGap[];
  onFillGapInline?: (gap: LedgerGap) => LedgerRowValues;
  kinds?: readonly { key: string; label: string }[];
  /** A note under a given row (what it still needs); an error tints the row red, else amber. An empty text only tints. */
  rowCue?: (row: LedgerRowValues, index: number) => { text: string; isError?: boolean; anchors?: string[] } | null;
  caption?: ReactNode;
  disabled?: boolean;
  minWidth?: number;
}

type Phase = { phase: 'idle' | 'saving' | 'saved' | 'error'; message?: string; failure?: FailureRecord | null };

interface NewRow {
  id: string;
  beforeRow: number | null;
  gapId: string | null;
  values: LedgerRowValues;
  touched: boolean;
  committedId: string | null;
}

interface Line {
  key: string;
  index: number;
  isNew: boolean;
  values: LedgerRowValues;
  newRow?: NewRow;
}

const keyOf = (row: LedgerRowValues, index: number) => row.id ?? String(index);
const isBooleanSelect = (column: LedgerColumn, row: LedgerRowValues, index: number) => {
  if (column.type === 'boolean') return true;
  const options = column.getOptions?.(row, index) ?? column.options ?? [];
  return (
    column.type === 'select' && options.length === 2 && options.some((o) => o.value === 'false') && options.some((o) => o.value === 'true')
  );
};

export function FactLedgerTable({
  columns,
  rows,
  onCellChange,
  onSaveRow,
  saveDebounceMs = 600,
  onAddRow,
  onAddInlineRow,
  allowInlineAdd = true,
  onRemoveRow,
  canRemoveRow,
  onOpenDrawer,
  rowActions,
  gaps = [],
  onFillGapInline,
  kinds = [],
  rowCue,
  caption,
  disabled = false,
  minWidth = 600,
}: FactLedgerTableProps) {
  const { t } = useTranslation();
  const { locked } = useRecordLock();
  const off = disabled || locked;
  const [drafts, setDrafts] = useState<Record<string, Record<string, string>>>({});
  const [newRows, setNewRows] = useState<NewRow[]>([]);
  const [phases, setPhases] = useState<Record<string, Phase>>({});
  const [invalid, setInvalid] = useState<ReadonlySet<string>>(new Set());
  const counter = useRef(0);
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const chains = useRef(new Map<string, Promise<boolean>>());
  const lastSaved = useRef(new Map<string, Record<string, string>>());
  const editing = useRef<string | null>(null);
  const tableRef = useRef<HTMLTableElement>(null);
  const live = useRef({ drafts, newRows, rows, invalid, phases });
  live.current = { drafts, newRows, rows, invalid, phases };

  // Drafts that the given rows now show are dropped (unless the cell is being edited).
  useEffect(() => {
    setDrafts((current) => {
      let changed = false;
      const next: typeof current = {};
      for (const [key, cells] of Object.entries(current)) {
        const row = rows.find((r, i) => keyOf(r, i) === key);
        const kept: Record<string, string> = {};
        for (const [col, value] of Object.entries(cells)) {
          if (row && (row[col] ?? '') === value && editing.current !== `${key}/${col}`) changed = true;
          else kept[col] = value;
        }
        if (Object.keys(kept).length) next[key] = kept;
      }
      return changed ? next : current;
    });
    // New rows whose saved fact now appears among the rows are dropped; the fact's row keeps their
    // status ("Saved"), which would otherwise go with them.
    const shown = new Set(rows.map((r) => r.id).filter(Boolean));
    const replaced = live.current.newRows.filter((n) => n.committedId && shown.has(n.committedId));
    if (replaced.length) {
      setPhases((current) => {
        const next = { ...current };
        for (const n of replaced) if (current[n.id] && !current[n.committedId!]) next[n.committedId!] = current[n.id]!;
        return next;
      });
    }
    setNewRows((current) => {
      const ids = new Set(rows.map((r) => r.id).filter(Boolean));
      const kept = current.filter((n) => !(n.committedId && ids.has(n.committedId)));
      return kept.length === current.length ? current : kept;
    });
  }, [rows]);

  const setPhase = (key: string, phase: Phase) => setPhases((current) => ({ ...current, [key]: phase }));

  const lineValues = (key: string): { values: LedgerRowValues; isNew: boolean; index: number } | null => {
    const { rows: given, drafts: d, newRows: fresh } = live.current;
    const index = given.findIndex((r, i) => keyOf(r, i) === key);
    if (index >= 0) return { values: { ...given[index]!, ...d[key] }, isNew: false, index };
    const n = fresh.find((r) => r.id === key);
    return n ? { values: n.values, isNew: !n.committedId, index: -1 } : null;
  };

  const saveRow = useCallback(
    (key: string): Promise<boolean> => {
      const timer = timers.current.get(key);
      if (timer) clearTimeout(timer);
      timers.current.delete(key);
      const run = async (): Promise<boolean> => {
        const line = lineValues(key);
        if (!line) return true;
        if ([...live.current.invalid].some((k) => k.startsWith(`${key}/`))) {
          setPhase(key, { phase: 'error', message: t('records.ledger.invalidDate') });
          return false;
        }
        const fresh = live.current.newRows.find((n) => n.id === key);
        if (fresh && !fresh.committedId && !fresh.touched) return true;
        if (!fresh) {
          const baseline = lastSaved.current.get(key) ?? live.current.rows[line.index]!;
          const draft = live.current.drafts[key] ?? {};
          if (!Object.entries(draft).some(([col, value]) => (baseline[col] ?? '') !== value)) return true;
        }
        setPhase(key, { phase: 'saving' });
        const rowId = fresh?.committedId ?? (fresh ? key : (line.values.id ?? key));
        try {
          const result = await onSaveRow(rowId, line.values, !!fresh && !fresh.committedId);
          if (fresh) {
            const ids = new Set(live.current.rows.map((r) => r.id));
            setNewRows((current) =>
              result?.id && ids.has(result.id)
                ? current.filter((n) => n.id !== key)
                : current.map((n) => (n.id === key ? { ...n, touched: false, committedId: result?.id ?? n.committedId } : n)),
            );
          } else lastSaved.current.set(key, { ...line.values });
          setPhase(key, { phase: 'saved' });
          // A new row that is now a stored one is drawn under the stored row's key: it says "Saved" too.
          if (fresh && result?.id) setPhase(result.id, { phase: 'saved' });
          return true;
        } catch (error) {
          setPhase(key, {
            phase: 'error',
            message: error instanceof Error ? error.message : String(error),
            failure:
              error instanceof LedgerRowError && error.cause === undefined
                ? null
                : failureFromError(error instanceof LedgerRowError ? error.cause : error, 'save'),
          });
          return false;
        }
      };
      const next = (chains.current.get(key) ?? Promise.resolve(true)).then(run);
      chains.current.set(
        key,
        next.catch(() => false),
      );
      return next;
    },
    // The save reads the table through refs; only the callbacks it calls matter.
    [onSaveRow, t],
  );

  const schedule = (key: string, now: boolean) => {
    const timer = timers.current.get(key);
    if (timer) clearTimeout(timer);
    if (now) {
      void saveRow(key);
      return;
    }
    timers.current.set(
      key,
      setTimeout(() => {
        timers.current.delete(key);
        void saveRow(key);
      }, saveDebounceMs),
    );
  };

  const change = (line: Line, column: LedgerColumn, value: string, immediate: boolean) => {
    if (line.newRow) {
      const kindOnly = column.key === 'type' || column.key === 'kind';
      setNewRows((current) =>
        current.map((n) =>
          n.id === line.key ? { ...n, values: { ...n.values, [column.key]: value }, touched: n.touched || !kindOnly } : n,
        ),
      );
      live.current.newRows = live.current.newRows.map((n) =>
        n.id === line.key ? { ...n, values: { ...n.values, [column.key]: value }, touched: n.touched || !kindOnly } : n,
      );
      if (kindOnly) setPhase(line.key, { phase: 'idle' });
      else schedule(line.key, immediate);
      return;
    }
    const nextDrafts = { ...live.current.drafts, [line.key]: { ...live.current.drafts[line.key], [column.key]: value } };
    live.current.drafts = nextDrafts;
    setDrafts(nextDrafts);
    onCellChange?.(line.index, column.key, value, line.values.id ?? line.key);
    schedule(line.key, immediate);
  };

  const setCellValidity = (key: string, col: string, isInvalid: boolean) => {
    setInvalid((current) => {
      const id = `${key}/${col}`;
      if (current.has(id) === isInvalid) return current;
      const next = new Set(current);
      if (isInvalid) next.add(id);
      else next.delete(id);
      live.current.invalid = next;
      return next;
    });
  };

  const addInline = (kind: string | null, gap?: LedgerGap) => {
    if (gap) {
      const existing = live.current.newRows.find((n) => n.gapId === gap.id);
      if (existing) {
        focusFirst(existing.id);
        return;
      }
    }
    if (!gap && onAddRow && !allowInlineAdd) {
      onAddRow(kind);
      return;
    }
    counter.current += 1;
    const id = `__inline_draft_${counter.current}`;
    const initial = gap
      ? (onFillGapInline?.(gap) ?? { valid_from: gap.from, valid_to: gap.to, from: gap.from, to: gap.to })
      : (onAddInlineRow?.(kind) ?? (kind ? { type: kind } : {}));
    setNewRows((current) => [
      ...current,
      { id, beforeRow: gap?.beforeRow ?? null, gapId: gap?.id ?? null, values: { ...initial }, touched: false, committedId: null },
    ]);
    setTimeout(() => focusFirst(id), 0);
  };

  const focusFirst = (key: string) => {
    const row = tableRef.current?.querySelector<HTMLElement>(`[data-row-key="${CSS.escape(key)}"]`);
    row?.querySelector<HTMLElement>('input:not([disabled]), select:not([disabled]), button[role="radio"]:not([disabled])')?.focus();
  };

  // Flush for leaving, closing and updating: every row with something unsaved is saved now.
  const flush = useCallback(async () => {
    const { rows: given, drafts: d, newRows: fresh, phases: p, invalid: bad } = live.current;
    const keys = new Set<string>([...timers.current.keys()]);
    for (const n of fresh) if (n.touched) keys.add(n.id);
    for (const [key, phase] of Object.entries(p)) if (phase.phase === 'error') keys.add(key);
    given.forEach((r, i) => {
      const key = keyOf(r, i);
      const baseline = lastSaved.current.get(key) ?? r;
      if (Object.entries(d[key] ?? {}).some(([col, value]) => (baseline[col] ?? '') !== value)) keys.add(key);
    });
    const results = await Promise.all([...keys].map((key) => saveRow(key)));
    await Promise.all([...chains.current.values()]);
    return results.every(Boolean) && bad.size === 0;
  }, [saveRow]);

  const unsaved =
    newRows.some((n) => n.touched) ||
    invalid.size > 0 ||
    Object.values(phases).some((p) => p.phase === 'error' || p.phase === 'saving') ||
    rows.some((r, i) => {
      const key = keyOf(r, i);
      const baseline = lastSaved.current.get(key) ?? r;
      return Object.entries(drafts[key] ?? {}).some(([col, value]) => (baseline[col] ?? '') !== value);
    });
  const saving = Object.values(phases).some((p) => p.phase === 'saving');
  const firstError = Object.values(phases).find((p) => p.phase === 'error')?.message ?? null;
  useRegisterPendingSave({ dirty: unsaved, saving, error: firstError, flush });

  useEffect(
    () => () => {
      for (const timer of timers.current.values()) clearTimeout(timer);
    },
    [],
  );

  // The lines in order: given rows with new rows before the row they precede, the rest at the end.
  const lines: Line[] = useMemo(() => {
    const out: Line[] = [];
    const pending = newRows.filter((n) => !(n.committedId && rows.some((r) => r.id === n.committedId)));
    rows.forEach((row, index) => {
      for (const n of pending.filter((p) => p.beforeRow === index))
        out.push({ key: n.id, index: -1, isNew: true, values: n.values, newRow: n });
      const key = keyOf(row, index);
      out.push({ key, index, isNew: false, values: { ...row, ...drafts[key] } });
    });
    for (const n of pending.filter((p) => p.beforeRow === null || p.beforeRow >= rows.length))
      out.push({ key: n.id, index: -1, isNew: true, values: n.values, newRow: n });
    return out;
  }, [rows, newRows, drafts]);

  const onKeyDown = (event: KeyboardEvent<HTMLElement>, line: Line, column: LedgerColumn, position: number) => {
    if (event.nativeEvent.isComposing) return;
    if (event.key === 'Enter') {
      if ((event.target as HTMLElement).tagName === 'SELECT') return;
      event.preventDefault();
      void saveRow(line.key);
      const nextLine = lines[position + 1];
      if (nextLine) {
        const cell = tableRef.current?.querySelector<HTMLElement>(
          `[data-row-key="${CSS.escape(nextLine.key)}"] [data-col="${CSS.escape(column.key)}"] input, [data-row-key="${CSS.escape(nextLine.key)}"] [data-col="${CSS.escape(column.key)}"] select`,
        );
        cell?.focus();
      }
    } else if (event.key === 'Escape') {
      event.preventDefault();
      if (line.newRow) {
        const others = Object.entries(line.newRow.values).some(
          ([k, v]) =>
            k !== 'type' &&
            k !== 'kind' &&
            v !== '' &&
            v !== undefined &&
            line.newRow!.values[k] !== (onAddInlineRow?.(null)?.[k] ?? undefined),
        );
        if (!line.newRow.touched && !line.newRow.committedId && !others) {
          setNewRows((current) => current.filter((n) => n.id !== line.key));
          return;
        }
      }
      const baseline = line.isNew ? '' : ((lastSaved.current.get(line.key) ?? rows[line.index])?.[column.key] ?? '');
      setCellValidity(line.key, column.key, false);
      if (line.newRow)
        setNewRows((current) => current.map((n) => (n.id === line.key ? { ...n, values: { ...n.values, [column.key]: baseline } } : n)));
      else {
        const next = { ...live.current.drafts, [line.key]: { ...live.current.drafts[line.key], [column.key]: baseline } };
        live.current.drafts = next;
        setDrafts(next);
      }
    }
  };

  const cell = (line: Line, column: LedgerColumn, position: number): ReactNode => {
    const row = line.values;
    const index = line.index;
    const value = row[column.key] ?? '';
    const label = column.cellAriaLabel?.(row, index) ?? column.label;
    if (column.isCellHidden?.(row, index)) {
      const hidden = typeof column.hiddenText === 'function' ? column.hiddenText(row, index) : column.hiddenText;
      return <span className="text-foreground-muted">{hidden || '—'}</span>;
    }
    const options = column.getOptions?.(row, index) ?? column.options ?? [];
    if (column.type === 'static') {
      if (column.render) return column.render(row, index);
      if (!value && column.allowPresent) return <Badge>{t('records.ledger.present')}</Badge>;
      return value || '—';
    }
    if (column.isCellReadOnly?.(row, index)) return options.find((o) => o.value === value)?.label ?? (value || '—');
    const cellOff = off || !!column.isCellDisabled?.(row, index);
    const common = {
      onFocus: () => (editing.current = `${line.key}/${column.key}`),
      onBlurCapture: () => (editing.current = null),
    };
    if (column.type === 'date') {
      return (
        <div className="flex items-center gap-1" {...common}>
          <ArrayDateInput
            ariaLabel={label}
            value={value}
            disabled={cellOff}
            allowPresent={column.allowPresent}
            onChange={(next) => change(line, column, next, false)}
            onValidityChange={(bad) => setCellValidity(line.key, column.key, bad)}
            onKeyDown={(event) => onKeyDown(event, line, column, position)}
            error={invalid.has(`${line.key}/${column.key}`)}
          />
          {column.allowPresent && (
            <Button
              type="button"
              size="sm"
              variant="ghost"
              disabled={cellOff || value === ''}
              onClick={() => change(line, column, '', true)}
            >
              {t('records.ledger.present')}
            </Button>
          )}
        </div>
      );
    }
    if (isBooleanSelect(column, row, index)) {
      return (
        <ChoiceGroup
          ariaLabel={label}
          value={value}
          disabled={cellOff}
          options={[
            { value: 'false', label: t('records.choice.no') },
            { value: 'true', label: t('records.choice.yes') },
          ]}
          onChange={(next) => change(line, column, next, true)}
        />
      );
    }
    if (column.type === 'select') {
      return (
        <select
          aria-label={label}
          value={value}
          disabled={cellOff}
          onChange={(event) => change(line, column, event.target.value, true)}
          onKeyDown={(event) => onKeyDown(event, line, column, position)}
          className="block h-8 w-full rounded-md border border-border-strong bg-background-elevated px-2 text-sm"
          {...common}
        >
          <option value="">{t('form.selectPlaceholder')}</option>
          {options.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
      );
    }
    return (
      <Input
        aria-label={label}
        value={value}
        placeholder={column.placeholder}
        disabled={cellOff}
        onChange={(event) => change(line, column, event.target.value, false)}
        onKeyDown={(event) => onKeyDown(event, line, column, position)}
        {...common}
      />
    );
  };

  const columnDefs = useMemo<ColumnDef<Line>[]>(
    () => [
      ...columns.map((column) => ({
        id: column.key,
        header: column.label,
        size: typeof column.width === 'number' ? column.width : undefined,
      })),
      { id: '__status', header: t('records.ledger.status') },
      { id: '__actions', header: t('records.ledger.actions') },
    ],
    [columns, t],
  );
  const table = useReactTable({ data: lines, columns: columnDefs, getCoreRowModel: getCoreRowModel(), getRowId: (line) => line.key });

  const statusOf = (key: string) => {
    const p = phases[key];
    if (!p || p.phase === 'idle') return null;
    if (p.phase === 'saving') return <span className="text-xs text-foreground-muted">{t('records.editor.saving')}</span>;
    if (p.phase === 'saved') return <span className="text-xs text-success-600">{t('records.editor.saved')}</span>;
    return (
      <span className="text-xs text-error-600" title={p.message}>
        {t('records.editor.error')}
      </span>
    );
  };

  const gapRows = (beforeRow: number | null) =>
    gaps
      .filter((g) => g.beforeRow === beforeRow)
      .map((gap) => (
        <TableRow key={`gap-${gap.id}`} className="bg-warning-bg" data-gap={gap.id} data-field-name={gap.anchor}>
          <TableCell colSpan={columns.length + 2} className="text-sm">
            <strong>{gap.label}</strong> {gap.from} – {gap.to} {gap.detail && <span className="text-foreground-muted">{gap.detail}</span>}
            {(onFillGapInline || allowInlineAdd) && (
              <Button type="button" size="sm" variant="secondary" className="ml-2" disabled={off} onClick={() => addInline(null, gap)}>
                {t('layout.fillGap')}
              </Button>
            )}
          </TableCell>
        </TableRow>
      ));

  return (
    <div className="flex flex-col gap-2 overflow-x-auto">
      {/* Fields keep a width they can be read in; a table wider than its box scrolls sideways. */}
      <Table ref={tableRef} style={{ minWidth }} className="[&_td_:is(select,textarea,input:not([type=checkbox]))]:min-w-28">
        {caption && <TableCaption>{caption}</TableCaption>}
        <TableHeader>
          {table.getHeaderGroups().map((group) => (
            <TableRow key={group.id}>
              {group.headers.map((header) => (
                <TableHead key={header.id} style={header.column.getSize() && header.column.id !== '__status' ? undefined : undefined}>
                  {flexRender(header.column.columnDef.header, header.getContext())}
                </TableHead>
              ))}
            </TableRow>
          ))}
        </TableHeader>
        <TableBody>
          {table.getRowModel().rows.map((tableRow, position) => {
            const line = tableRow.original;
            const p = phases[line.key];
            const cue = line.index >= 0 ? (rowCue?.(line.values, line.index) ?? null) : null;
            return [
              ...(line.isNew || line.index < 0 ? [] : gapRows(line.index)),
              <TableRow
                key={line.key}
                data-row-key={line.key}
                data-row-index={line.index >= 0 ? line.index : undefined}
                data-field-name={cue?.anchors?.[0]}
                className={mergeClassNames(line.isNew && 'bg-background-subtle', cue && (cue.isError ? 'bg-error-bg' : 'bg-warning-bg'))}
                onBlur={(event) => {
                  if (event.currentTarget.contains(event.relatedTarget as Node | null)) return;
                  if (line.newRow && !line.newRow.touched) return;
                  void saveRow(line.key);
                }}
              >
                {columns.map((column) => (
                  <TableCell key={column.key} data-col={column.key} style={{ width: column.width }}>
                    {cell(line, column, position)}
                  </TableCell>
                ))}
                <TableCell>{statusOf(line.key)}</TableCell>
                <TableCell className="whitespace-nowrap">
                  {line.newRow && (
                    <Button type="button" size="sm" variant="secondary" disabled={off} onClick={() => void saveRow(line.key)}>
                      {t('records.ledger.save')}
                    </Button>
                  )}
                  {!line.newRow && rowActions?.(line.values, line.index)}
                  {onOpenDrawer && (!line.newRow || !!line.newRow.committedId) && (
                    <Button
                      type="button"
                      size="sm"
                      variant="ghost"
                      disabled={off}
                      onClick={() => onOpenDrawer(line.newRow?.committedId ?? line.values.id ?? line.key, line.values)}
                    >
                      {t('persons.detail.edit')}
                    </Button>
                  )}
                  {(line.newRow || (onRemoveRow && (!canRemoveRow || canRemoveRow(line.values, line.index)))) && (
                    <Button
                      type="button"
                      size="sm"
                      variant="ghost"
                      disabled={off}
                      aria-label={t('records.ledger.deleteRow')}
                      onClick={() =>
                        line.newRow
                          ? setNewRows((current) => current.filter((n) => n.id !== line.key))
                          : onRemoveRow?.(line.index, line.values.id ?? line.key)
                      }
                    >
                      ×
                    </Button>
                  )}
                </TableCell>
              </TableRow>,
              ...(cue?.text
                ? [
                    <TableRow key={`${line.key}-cue`} className={cue.isError ? 'bg-error-bg' : 'bg-warning-bg'}>
                      <TableCell
                        colSpan={columns.length + 2}
                        className={mergeClassNames('text-xs', cue.isError ? 'text-error-600' : 'text-warning-600')}
                      >
                        {cue.text}
                      </TableCell>
                    </TableRow>,
                  ]
                : []),
              ...(p?.phase === 'error' && p.message
                ? [
                    <TableRow key={`${line.key}-error`}>
                      <TableCell colSpan={columns.length + 2} className="text-sm text-error-600" role="alert">
                        <strong>{t('report.what.save')}</strong> {p.message} {p.failure && <ReportButton failure={p.failure} />}
                      </TableCell>
                    </TableRow>,
                  ]
                : []),
            ];
          })}
          {gapRows(rows.length)}
          {gapRows(null)}
        </TableBody>
      </Table>
      {(allowInlineAdd || onAddRow) && (
        <div className="flex flex-wrap gap-2">
          {(kinds.length > 1 ? kinds : [{ key: kinds[0]?.key ?? '', label: '' }]).map((kind) => (
            <Button
              key={kind.key || 'row'}
              type="button"
              size="sm"
              variant="secondary"
              disabled={off}
              onClick={() => addInline(kind.key || null)}
            >
              {t('layout.addRow')}
              {kind.label && ` ${kind.label}`}
            </Button>
          ))}
        </div>
      )}
    </div>
  );
}
