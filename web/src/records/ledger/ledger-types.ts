// The shapes of a fact ledger table: its columns, rows and gaps, and the lines it draws.
import type { ReactNode } from 'react';
import type { FailureRecord } from '../../core/failures/failure';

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

/** Where a row's save stands. */
export type Phase = { phase: 'idle' | 'saving' | 'saved' | 'error'; message?: string; failure?: FailureRecord | null };

/** A row typed into the table that is not among the given rows (yet). */
export interface NewRow {
  id: string;
  beforeRow: number | null;
  gapId: string | null;
  values: LedgerRowValues;
  touched: boolean;
  committedId: string | null;
}

/** One line of the table: a given row with what is typed into it, or a new row. */
export interface Line {
  key: string;
  index: number;
  isNew: boolean;
  values: LedgerRowValues;
  newRow?: NewRow;
}

export const keyOf = (row: LedgerRowValues, index: number) => row.id ?? String(index);
export const isBooleanSelect = (column: LedgerColumn, row: LedgerRowValues, index: number) => {
  if (column.type === 'boolean') return true;
  const options = column.getOptions?.(row, index) ?? column.options ?? [];
  return (
    column.type === 'select' && options.length === 2 && options.some((o) => o.value === 'false') && options.some((o) => o.value === 'true')
  );
};
