// The rows of a fact ledger table and their saves: what is typed into given rows, the new rows,
// each row's save (a short while after its last change, one at a time per row), the flush before
// leaving, and the registration with the pending-save registry while anything is unsaved.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { failureFromError } from '../../core/failures/failure';
import { useRegisterPendingSave } from '../../core/pending-saves/pending-saves';
import {
  keyOf,
  type FactLedgerTableProps,
  type LedgerColumn,
  type LedgerRowValues,
  type Line,
  type NewRow,
  type Phase,
} from './ledger-types';
import { LedgerRowError } from './use-fact-ledger-save';

type LedgerRowsOptions = Pick<FactLedgerTableProps, 'rows' | 'onCellChange' | 'onSaveRow' | 'onAddInlineRow'> & { saveDebounceMs: number };

export function useLedgerRows({ rows, onCellChange, onSaveRow, onAddInlineRow, saveDebounceMs }: LedgerRowsOptions) {
  const { t } = useTranslation();
  const [drafts, setDrafts] = useState<Record<string, Record<string, string>>>({});
  const [newRows, setNewRows] = useState<NewRow[]>([]);
  const [phases, setPhases] = useState<Record<string, Phase>>({});
  const [invalid, setInvalid] = useState<ReadonlySet<string>>(new Set());
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const chains = useRef(new Map<string, Promise<boolean>>());
  const lastSaved = useRef(new Map<string, Record<string, string>>());
  const editing = useRef<string | null>(null);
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

  /** Escape: a new row nothing was typed into goes; else the cell goes back to its saved value. */
  const revertCell = (line: Line, column: LedgerColumn) => {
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
  };

  const dropNewRow = (key: string) => setNewRows((current) => current.filter((n) => n.id !== key));

  return { setNewRows, phases, invalid, lines, editing, live, saveRow, change, setCellValidity, revertCell, dropNewRow };
}
