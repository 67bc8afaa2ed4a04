// The autosaving editor of one fact row: a save shortly after the last change, one write at a
// time at the revision it was based on, and every refusal routed to where it is answered.
import { useCallback, useEffect, useMemo, useRef, useState, type FocusEvent, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { useFactMutations, type FactHolder } from '../../core/data/records';
import { describeError, failureFromError, type FailureRecord } from '../../core/failures/failure';
import { TovaneError } from '../../core/services/service-requester';
import { useRegisterPendingSave } from '../../core/pending-saves/pending-saves';
import { fieldOptions } from '../form-engine/conditions';
import {
  isBooleanField,
  isCheckboxField,
  type FactField,
  type FactRowData,
  type FactTypeDescriptor,
  type FormValues,
} from '../form-engine/types';
import { validateFactValues, type ValidationResult } from '../form-engine/validate';
import { applyFieldChange, buildFactValues, correctedFactValues } from '../form-engine/values';
import { fieldErrorMessage, mergeEditConflict, pickClash, unpickedClashes, type EditConflict } from './edit-conflict';
import { editorFields, rowContext, rowFormValues } from './row-values';
import { useLatestFactRow } from './use-latest-fact-row';

export const QUICK_SAVE_MS = 300;
export const TYPING_SAVE_MS = 900;

export type EditorStatus = 'idle' | 'dirty' | 'saving' | 'saved' | 'error';

/** Refusals that a sheet answers better than an inline editor. */
export const HANDED_TO_SHEET = new Set(['address_still_current', 'absence_conflict', 'fact_exists']);

export interface InlineFactEditorOptions {
  holder: FactHolder;
  descriptor: FactTypeDescriptor;
  row: FactRowData | null;
  preset?: FormValues;
  fixed?: Record<string, unknown>;
  onSaved?: (row: FactRowData) => void;
  /** Given: the refusals a sheet answers are handed to it with the values typed. */
  onHandOffToSheet?: (error: TovaneError, values: FormValues, row: FactRowData | null) => void;
  registerFlush?: boolean;
}

/** How long after a change of this field the editor saves. */
export function saveDelayFor(field: FactField | undefined, values: FormValues): number {
  if (!field) return TYPING_SAVE_MS;
  if (isCheckboxField(field) || isBooleanField(field) || field.refers_to === 'employer' || fieldOptions(field, values) !== null)
    return QUICK_SAVE_MS;
  return TYPING_SAVE_MS;
}

const SIGNING_KINDS = new Set(['primary', 'hr']);

export function useInlineFactEditor({
  holder,
  descriptor,
  row,
  preset,
  fixed,
  onSaved,
  onHandOffToSheet,
  registerFlush = true,
}: InlineFactEditorOptions) {
  const { t, i18n } = useTranslation();
  const mutations = useFactMutations(holder);
  const fetchLatest = useLatestFactRow(holder);
  const fixedValues = useMemo(() => fixed ?? {}, [fixed]);

  const [activeRow, setActiveRow] = useState<FactRowData | null>(row);
  const mode: 'edit' | 'create' = activeRow ? 'edit' : 'create';
  const modeFields = useMemo(() => editorFields(descriptor, !!activeRow, fixedValues), [descriptor, activeRow, fixedValues]);
  const context = useMemo(() => rowContext(activeRow, fixedValues), [activeRow, fixedValues]);
  const startValues = (r: FactRowData | null): FormValues =>
    r ? rowFormValues(r) : { ...(descriptor.fact_type === 'residence' ? { address_kind: 'residential' } : {}), ...preset };

  const [values, setValuesState] = useState<FormValues>(() => startValues(row));
  const [touched, setTouched] = useState<ReadonlySet<string>>(new Set());
  const [invalidDates, setInvalidDates] = useState<ReadonlySet<string>>(new Set());
  const [showErrors, setShowErrors] = useState(false);
  const [status, setStatus] = useState<EditorStatus>('idle');
  const [errorMessage, setErrorMessage] = useState<string | null>(null);
  const [failure, setFailure] = useState<FailureRecord | null>(null);
  const [conflict, setConflictState] = useState<EditConflict | null>(null);
  // The row was deleted elsewhere: nothing more is sent for it; the typed values stay, and can be
  // saved as a new row.
  const [deletedElsewhere, setDeletedElsewhere] = useState(false);

  // The latest of everything a save reads, for saves that run after later renders.
  const live = useRef({
    values,
    activeRow,
    base: startValues(row),
    dirty: false,
    version: 0,
    conflict: null as EditConflict | null,
    invalidDates,
    touched,
    gone: false,
  });
  live.current.values = values;
  live.current.activeRow = activeRow;
  live.current.invalidDates = invalidDates;
  live.current.touched = touched;
  const chain = useRef<Promise<boolean>>(Promise.resolve(true));
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);
  const [dirty, setDirtyState] = useState(false);

  const setValues = (next: FormValues) => {
    live.current.values = next;
    setValuesState(next);
  };
  const setDirty = (next: boolean) => {
    live.current.dirty = next;
    if (mounted.current) setDirtyState(next);
  };
  const setConflict = (next: EditConflict | null) => {
    live.current.conflict = next;
    setConflictState(next);
  };

  const validation: ValidationResult = useMemo(
    () => validateFactValues(descriptor, modeFields, values, { context, touchedKeys: touched, invalidDates }),
    [descriptor, modeFields, values, context, touched, invalidDates],
  );

  const cancelTimer = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };

  const fail = (message: string, error?: unknown) => {
    if (!mounted.current) return;
    setStatus('error');
    setErrorMessage(message);
    setFailure(error === undefined ? null : failureFromError(error, 'save'));
  };

  const runSave = async (manual: boolean): Promise<boolean> => {
    const state = live.current;
    if (unpickedClashes(state.conflict).length) {
      if (manual) fail(t('conflict.chooseFirst'));
      return false;
    }
    if (!state.dirty) return true;
    if (state.gone) {
      if (manual) fail(t('conflict.recordDeleted'));
      return false;
    }
    const fieldsNow = editorFields(descriptor, !!state.activeRow, fixedValues);
    const contextNow = rowContext(state.activeRow, fixedValues);
    const check = validateFactValues(descriptor, fieldsNow, state.values, {
      context: contextNow,
      touchedKeys: state.touched,
      invalidDates: state.invalidDates,
    });
    if (!check.valid) {
      if (manual) {
        setShowErrors(true);
        fail('');
      } else if (check.issues.some((i) => i.kind !== 'required') || state.invalidDates.size > 0) {
        fail('');
      }
      return false;
    }
    const sentValues = state.values;
    const version = state.version;
    const based = state.activeRow;
    if (mounted.current) {
      setStatus('saving');
      setErrorMessage(null);
      setFailure(null);
    }
    try {
      let saved: FactRowData;
      if (based) {
        const body = correctedFactValues(based, sentValues, fieldsNow, contextNow);
        const reply = (await mutations.correct.mutateAsync({ row: based, values: body })) as { revision?: number } | null;
        saved = { ...based, revision: reply?.revision ?? Number(based.revision) + 1, fields: { ...based.fields, ...body } };
      } else {
        const body = buildFactValues({ ...descriptor, create: fieldsNow }, sentValues, contextNow);
        const reply = (await mutations.add.mutateAsync({ factType: descriptor.fact_type, values: body })) as {
          fact_id: string;
          revision?: number;
        };
        const fields = { ...body };
        if (
          descriptor.fact_type === 'employer_contact' &&
          SIGNING_KINDS.has(String(fields.contact_kind)) &&
          !('also_signing_officer' in fields)
        ) {
          fields.also_signing_officer = true;
        }
        saved = {
          fact_type: descriptor.fact_type,
          fact_id: reply.fact_id,
          revision: reply.revision ?? 1,
          source: 'user_stated',
          fields,
          residence:
            descriptor.fact_type === 'residence'
              ? {
                  kind: String(fields.address_kind ?? 'residential'),
                  from_date: (fields.valid_from as string) ?? null,
                  to_date: (fields.valid_to as string) ?? null,
                }
              : null,
        };
      }
      live.current.activeRow = saved;
      live.current.base = { ...rowFormValues(saved), ...sentValues };
      if (mounted.current) setActiveRow(saved);
      const unchanged = live.current.version === version;
      if (unchanged) setDirty(false);
      if (mounted.current) {
        setStatus(unchanged ? 'saved' : 'dirty');
        setShowErrors(false);
      }
      onSaved?.(saved);
      if (!unchanged) schedule(TYPING_SAVE_MS);
      return true;
    } catch (error) {
      await handleRefusal(error, based);
      return false;
    }
  };

  const markGone = () => {
    live.current.gone = true;
    if (mounted.current) setDeletedElsewhere(true);
    fail(t('conflict.recordDeleted'));
  };

  const handleRefusal = async (error: unknown, based: FactRowData | null) => {
    const code = error instanceof TovaneError ? error.code : null;
    if (code === 'not_found' && based) {
      markGone();
      return;
    }
    if (code === 'stale_revision' && based) {
      let latest: FactRowData | null = null;
      try {
        latest = await fetchLatest(based.fact_id);
      } catch (readError) {
        fail(describeError(t, readError), readError);
        return;
      }
      if (!latest) {
        markGone();
        return;
      }
      const fieldsNow = editorFields(descriptor, true, fixedValues);
      const merged = mergeEditConflict(
        live.current.base,
        rowFormValues(latest),
        live.current.values,
        fieldsNow.map((f) => f.key),
      );
      live.current.activeRow = latest;
      live.current.base = rowFormValues(latest);
      if (!mounted.current) return;
      setActiveRow(latest);
      setValues(merged.values);
      setConflict(merged.conflict.clashes.length || merged.conflict.taken.length ? merged.conflict : null);
      setStatus(merged.conflict.clashes.length ? 'error' : 'dirty');
      setErrorMessage(null);
      return;
    }
    if (code && HANDED_TO_SHEET.has(code)) {
      if (onHandOffToSheet) {
        onHandOffToSheet(error as TovaneError, live.current.values, based);
        setDirty(false);
        if (mounted.current) {
          setStatus('idle');
          setErrorMessage(null);
        }
        return;
      }
      fail(describeError(t, error));
      return;
    }
    if (code === 'input_invalid' || code === 'invalid_request') {
      fail(fieldErrorMessage(error, descriptor, t, i18n.language));
      return;
    }
    fail(describeError(t, error), error);
  };

  // Saves run the latest render's save, one after another.
  const runSaveRef = useRef(runSave);
  runSaveRef.current = runSave;
  const save = useCallback((manual: boolean): Promise<boolean> => {
    cancelTimer();
    const next = chain.current.then(() => runSaveRef.current(manual));
    chain.current = next.catch(() => false);
    return next;
  }, []);

  function schedule(delay: number) {
    cancelTimer();
    timer.current = setTimeout(() => {
      timer.current = null;
      void save(false);
    }, delay);
  }

  const handleChange = (key: string, value: string) => {
    const field = modeFields.find((f) => f.key === key);
    const next = applyFieldChange(modeFields, live.current.values, key, value, context, { factType: descriptor.fact_type });
    setValues(next);
    setTouched((current) => (current.has(key) ? current : new Set([...current, key])));
    live.current.version += 1;
    setDirty(true);
    setStatus('dirty');
    if (descriptor.fact_type === 'person_uci' && key === 'presence' && value === 'none') void save(false);
    else schedule(saveDelayFor(field, next));
  };

  const handleBlur = (event: FocusEvent<HTMLElement>) => {
    const container = event.currentTarget;
    const next = event.relatedTarget as Node | null;
    if (next && container.contains(next)) return;
    if (live.current.dirty) void save(false);
  };

  const handleKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (event.key !== 'Enter') return;
    const target = event.target as HTMLElement;
    if (target.tagName === 'TEXTAREA' && !(event.ctrlKey || event.metaKey)) return;
    if (target.getAttribute('aria-expanded') === 'true') return;
    if (target.tagName === 'BUTTON') return;
    event.preventDefault();
    void save(true);
  };

  const setDateValidity = useCallback((key: string, invalid: boolean) => {
    setInvalidDates((current) => {
      if (current.has(key) === invalid) return current;
      const next = new Set(current);
      if (invalid) next.add(key);
      else next.delete(key);
      live.current.invalidDates = next;
      return next;
    });
  }, []);

  const clearHiddenLegacy = (key: string) => handleChange(key, '');

  const pickConflict = (field: string, picked: 'theirs' | 'mine') => {
    const current = live.current.conflict;
    if (!current) return;
    const next = pickClash(live.current.values, current, field, picked);
    setValues(next.values);
    setConflict(next.conflict);
    live.current.version += 1;
    setDirty(true);
    if (!unpickedClashes(next.conflict).length) {
      setStatus('dirty');
      void save(true).then((ok) => ok && mounted.current && setConflict(null));
    }
  };

  /** The values of a row deleted elsewhere, saved as a new row of the same type. */
  const saveAsNew = () => {
    live.current.gone = false;
    live.current.activeRow = null;
    live.current.version += 1;
    setDeletedElsewhere(false);
    setActiveRow(null);
    setDirty(true);
    setStatus('dirty');
    setErrorMessage(null);
    return save(true);
  };

  // A newer version of the row from outside: a clean editor takes it; a dirty one merges it in.
  useEffect(() => {
    const current = live.current.activeRow;
    if (!row || !current || row.fact_id !== current.fact_id || Number(row.revision) <= Number(current.revision)) return;
    if (!live.current.dirty) {
      live.current.activeRow = row;
      live.current.base = rowFormValues(row);
      setActiveRow(row);
      setValues(rowFormValues(row));
      return;
    }
    const fieldsNow = editorFields(descriptor, true, fixedValues);
    const merged = mergeEditConflict(
      live.current.base,
      rowFormValues(row),
      live.current.values,
      fieldsNow.map((f) => f.key),
    );
    live.current.activeRow = row;
    live.current.base = rowFormValues(row);
    setActiveRow(row);
    setValues(merged.values);
    if (merged.conflict.clashes.length || merged.conflict.taken.length) setConflict(merged.conflict);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only a new row given from outside starts this
  }, [row]); // Only a new row given from outside starts this; the rest is read through refs.

  // Back online, and going away, both save what is unsaved.
  useEffect(() => {
    const online = () => {
      if (live.current.dirty) void save(false);
    };
    window.addEventListener('online', online);
    mounted.current = true;
    return () => {
      window.removeEventListener('online', online);
      mounted.current = false;
      // eslint-disable-next-line react-hooks/exhaustive-deps -- live holds the editor's state, not a node: its latest value is wanted
      if (live.current.dirty && !live.current.gone) void save(false);
      else cancelTimer();
    };
  }, [save]);

  const flushNow = useCallback(() => save(false), [save]);
  useRegisterPendingSave(
    { dirty, saving: status === 'saving', error: status === 'error' ? (errorMessage ?? 'invalid') : null, flush: flushNow },
    registerFlush,
  );

  return {
    mode,
    activeRow,
    modeFields,
    context,
    values,
    validation,
    showErrors,
    status,
    dirty,
    errorMessage,
    failure,
    conflict,
    deletedElsewhere,
    saveAsNew,
    handleChange,
    handleBlur,
    handleKeyDown,
    clearHiddenLegacy,
    pickConflict,
    setDateValidity,
    flushNow,
    saveNow: () => save(true),
  };
}

export type InlineFactEditor = ReturnType<typeof useInlineFactEditor>;
