// How the portal card's field lists open the record behind a field: the case page provides the
// function and shows the record's editor; without a provider the lists only scroll to the field.
import { createContext, useContext } from 'react';
import type { FactHolder } from '../core/data/records';
import type { FieldSource } from './field-refs';

export interface OpenRecordRequest {
  holder: FactHolder;
  factType: string;
  /** The stored row, or null for a new row of the type. */
  factId: string | null;
}

export type OpenRecord = (request: OpenRecordRequest) => void;

export const OpenRecordContext = createContext<OpenRecord | null>(null);
export const useOpenRecord = () => useContext(OpenRecordContext);

/** The record a receipt field was filled from, when its source names a fact and its holder. */
export function recordOfSource(source: FieldSource): OpenRecordRequest | null {
  if (source.kind !== 'fact' || !source.fact_type) return null;
  const holder: FactHolder | null = source.person_id
    ? { kind: 'person', id: source.person_id }
    : source.employer_id
      ? { kind: 'employer', id: source.employer_id }
      : null;
  return holder ? { holder, factType: source.fact_type, factId: source.fact_id || null } : null;
}
