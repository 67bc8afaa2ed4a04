// A spreadsheet-like table of fact rows typed into directly: each row saves itself shortly after
// its last change, new rows are typed at the end or into a gap of a date history, and the table
// tells the pending-save registry while anything is unsaved.
import { flexRender, getCoreRowModel, useReactTable, type ColumnDef } from '@tanstack/react-table';
import { useMemo, useRef, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { ReportButton } from '../../core/reporting/report-dialog';
import { Button } from '../../design/button';
import { mergeClassNames } from '../../design/merge-class-names';
import { useRecordLock } from '../../design/record-lock';
import { Table, TableBody, TableCaption, TableCell, TableHead, TableHeader, TableRow } from '../../design/table';
import { LedgerCell } from './ledger-cell';
import { LedgerRowActions, LedgerRowStatus } from './ledger-row-parts';
import type { FactLedgerTableProps, LedgerColumn, LedgerGap, Line } from './ledger-types';
import { useLedgerRows } from './use-ledger-rows';

export type { FactLedgerTableProps, LedgerColumn, LedgerGap, LedgerOption, LedgerRowValues } from './ledger-types';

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
  const counter = useRef(0);
  const tableRef = useRef<HTMLTableElement>(null);
  const { setNewRows, phases, invalid, lines, editing, live, saveRow, change, setCellValidity, revertCell, dropNewRow } = useLedgerRows({
    rows,
    onCellChange,
    onSaveRow,
    onAddInlineRow,
    saveDebounceMs,
  });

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
      revertCell(line, column);
    }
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
                    <LedgerCell
                      line={line}
                      column={column}
                      off={off}
                      invalid={invalid.has(`${line.key}/${column.key}`)}
                      change={change}
                      onValidityChange={(bad) => setCellValidity(line.key, column.key, bad)}
                      onKeyDown={(event) => onKeyDown(event, line, column, position)}
                      editing={editing}
                    />
                  </TableCell>
                ))}
                <TableCell>
                  <LedgerRowStatus phase={phases[line.key]} />
                </TableCell>
                <LedgerRowActions
                  line={line}
                  off={off}
                  rowActions={rowActions}
                  onOpenDrawer={onOpenDrawer}
                  onRemoveRow={onRemoveRow}
                  canRemoveRow={canRemoveRow}
                  onDropNewRow={() => dropNewRow(line.key)}
                  onSave={() => void saveRow(line.key)}
                />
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
