// Turns a ledger row into fact writes: a correction of the row shown (or of the one this table
// added before), else an add; refusals become the row's message, a conflict opens the sheet.
import { useCallback, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { useFactMutations, type FactHolder } from '../../core/data/records';
import { describeError } from '../../core/failures/failure';
import { TovaneError } from '../../core/services/service-requester';
import { correctFields, createFields, type FactRowData, type FactTypeDescriptor, type FormValues } from '../form-engine/types';
import { issueMessage, validateFactValues } from '../form-engine/validate';
import { buildFactValues, correctedFactValues } from '../form-engine/values';
import { fieldErrorMessage, mergeEditConflict } from '../facts/edit-conflict';
import { rowContext, rowFormValues } from '../facts/row-values';
import { useLatestFactRow } from '../facts/use-latest-fact-row';

export interface LedgerSaveRequest {
  rowId: string;
  isNew: boolean;
  descriptor: FactTypeDescriptor;
  existingRow?: FactRowData | null;
  editedValues: FormValues;
  fixed?: Record<string, unknown>;
}

export interface FactLedgerSaveOptions {
  entity: FactHolder;
  onOpenConflict?: (descriptor: FactTypeDescriptor, latestRow: FactRowData, mergedValues: FormValues, message: string) => void;
  onOpenNewConflict?: (descriptor: FactTypeDescriptor, values: FormValues, message: string) => void;
}

/** A save refused before anything is sent, or by the service; its message is the row's. */
export class LedgerRowError extends Error {
  constructor(
    message: string,
    readonly cause?: unknown,
  ) {
    super(message);
  }
}

const editable = (fields: ReturnType<typeof createFields>, fixed: Record<string, unknown>) =>
  fields.filter((f) => !f.refers_to && !(f.key in fixed));

export function useFactLedgerSave({ entity, onOpenConflict, onOpenNewConflict }: FactLedgerSaveOptions) {
  const { t, i18n } = useTranslation();
  const mutations = useFactMutations(entity);
  const fetchLatest = useLatestFactRow(entity);
  // Rows this table added or corrected, per fact type and row key, with their latest revision.
  const added = useRef(new Map<string, FactRowData>());
  const latest = useRef({ onOpenConflict, onOpenNewConflict, t, language: i18n.language });
  latest.current = { onOpenConflict, onOpenNewConflict, t, language: i18n.language };

  return useCallback(
    async ({ rowId, descriptor, existingRow, editedValues, fixed = {} }: LedgerSaveRequest): Promise<{ id: string }> => {
      const { t: tr, language } = latest.current;
      const memoryKey = `${descriptor.fact_type}/${rowId}`;
      // The newer of the row shown and the one this table last wrote (the shown one may not have refreshed yet).
      const remembered = added.current.get(memoryKey) ?? null;
      const row =
        existingRow && remembered && remembered.fact_id === existingRow.fact_id
          ? Number(remembered.revision) > Number(existingRow.revision)
            ? remembered
            : existingRow
          : (existingRow ?? remembered);
      const fields = editable(row ? correctFields(descriptor) : createFields(descriptor), fixed);
      const context = { ...rowContext(row), ...fixed };
      const result = validateFactValues(descriptor, fields, editedValues, { context });
      const first = result.issues[0];
      if (first) {
        if (first.kind === 'date_order') throw new LedgerRowError(tr('records.ledger.datesOutOfOrder'));
        if (first.kind === 'date_invalid') throw new LedgerRowError(tr('records.ledger.invalidDate'));
        throw new LedgerRowError(issueMessage(first, tr, new Map(fields.map((f) => [f.key, f])), language));
      }
      const refusal = async (error: unknown, values: FormValues): Promise<never> => {
        if (error instanceof TovaneError && error.status === 409) {
          const message = describeError(tr, error);
          if (row) {
            const current = await fetchLatest(row.fact_id).catch(() => null);
            if (current) {
              const merged = mergeEditConflict(
                rowFormValues(row),
                rowFormValues(current),
                values,
                fields.map((f) => f.key),
              );
              latest.current.onOpenConflict?.(descriptor, current, merged.values, message);
            }
          } else latest.current.onOpenNewConflict?.(descriptor, values, message);
          throw new LedgerRowError(message, error);
        }
        if (error instanceof TovaneError && (error.code === 'input_invalid' || error.code === 'invalid_request')) {
          throw new LedgerRowError(fieldErrorMessage(error, descriptor, tr, language), error);
        }
        throw new LedgerRowError(describeError(tr, error), error);
      };

      if (row) {
        const values = correctedFactValues(row, editedValues, fields, context);
        try {
          const reply = (await mutations.correct.mutateAsync({ row, values })) as { revision?: number } | null;
          const next = { ...row, revision: reply?.revision ?? Number(row.revision) + 1, fields: { ...row.fields, ...values } };
          added.current.set(memoryKey, next);
          return { id: row.fact_id };
        } catch (error) {
          return refusal(error, editedValues);
        }
      }
      const values = buildFactValues({ ...descriptor, create: fields }, editedValues, context);
      try {
        const reply = (await mutations.add.mutateAsync({ factType: descriptor.fact_type, values })) as {
          fact_id: string;
          revision?: number;
        };
        added.current.set(memoryKey, {
          fact_type: descriptor.fact_type,
          fact_id: reply.fact_id,
          revision: reply.revision ?? 1,
          source: 'user_stated',
          fields: values,
          residence: null,
        });
        return { id: reply.fact_id };
      } catch (error) {
        return refusal(error, editedValues);
      }
    },
    [mutations.add, mutations.correct, fetchLatest],
  );
}
