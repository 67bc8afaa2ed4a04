// The case page's answer to "open this record": the fact editor of one person's or employer's
// fact, over the page, one at a time. The portal card's field lists ask for it. The provider holds
// the request; the sheet is mounted among the page's dialogs, inside its record lock.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { usePersonApplications } from '../../core/data/applications';
import { useEmployerBundle, useFactTypes, usePersonBundle } from '../../core/data/records';
import { showFailureToast } from '../../core/reporting/failure-notice';
import { TovaneError } from '../../core/services/service-requester';
import { OpenRecordContext, type OpenRecordRequest } from '../../portal';
import { FactEditorSheet, type FactRowData, type FactTypeDescriptor } from '../../records';
import { holderName, otherOpenCases } from '../case-items';
import type { Participant } from '../case-types';

type Names = Pick<Participant, 'person_id' | 'employer_id' | 'display_name'>;

interface Opened {
  request: OpenRecordRequest;
  seq: number;
}

const OpenedRecordContext = createContext<{ opened: Opened | null; close(): void }>({ opened: null, close: () => {} });

export function OpenRecordProvider({ children }: { children: ReactNode }) {
  const [opened, setOpened] = useState<Opened | null>(null);
  // A new request replaces the open one: one editor at a time.
  const openRecord = useCallback((request: OpenRecordRequest) => setOpened((o) => ({ request, seq: (o?.seq ?? 0) + 1 })), []);
  const close = useCallback(() => setOpened(null), []);
  const state = useMemo(() => ({ opened, close }), [opened, close]);
  return (
    <OpenRecordContext.Provider value={openRecord}>
      <OpenedRecordContext.Provider value={state}>{children}</OpenedRecordContext.Provider>
    </OpenRecordContext.Provider>
  );
}

export interface OpenedRecordSheetProps {
  caseId: string;
  /** The case's participants, whose names title the editor. */
  participants: readonly Names[];
}

/** The editor of the record last asked for, until it is closed. */
export function OpenedRecordSheet({ caseId, participants }: OpenedRecordSheetProps) {
  const { opened, close } = useContext(OpenedRecordContext);
  return opened ? (
    <RecordSheet key={opened.seq} request={opened.request} caseId={caseId} participants={participants} onClose={close} />
  ) : null;
}

/** The row a request names: the stored row with its id, else the only row of a one-row type, else a new row. */
export function requestedRow(
  rows: readonly FactRowData[],
  descriptor: Pick<FactTypeDescriptor, 'fact_type' | 'single_row'>,
  factId: string | null,
): FactRowData | null {
  const ofType = rows.filter((r) => r?.fact_type === descriptor.fact_type);
  const stored = factId ? ofType.find((r) => r.fact_id === factId) : undefined;
  return stored ?? (descriptor.single_row ? (ofType[0] ?? null) : null);
}

function RecordSheet({
  request,
  caseId,
  participants,
  onClose,
}: {
  request: OpenRecordRequest;
  caseId: string;
  participants: readonly Names[];
  onClose(): void;
}) {
  const { t } = useTranslation();
  const { holder, factType, factId } = request;
  const person = usePersonBundle(holder.kind === 'person' ? holder.id : null);
  const employer = useEmployerBundle(holder.kind === 'employer' ? holder.id : null);
  const bundle = holder.kind === 'person' ? person : employer;
  const factTypes = useFactTypes();
  const cases = usePersonApplications(holder.kind === 'person' ? holder.id : null);
  const descriptor = ((factTypes.data as FactTypeDescriptor[] | undefined) ?? []).find((d) => d.fact_type === factType) ?? null;
  // A failed refresh of a record already read keeps the editor on what was read.
  const error = (!bundle.data && bundle.error) || (!factTypes.data && factTypes.error) || null;
  const unknown = !!factTypes.data && !descriptor;

  // A record that cannot be read (or a type the service no longer lists) opens nothing but a notice.
  useEffect(() => {
    if (!error && !unknown) return;
    showFailureToast(t, error ?? new TovaneError(404, 'not_found', `Unknown fact type ${factType}.`), 'load', { id: 'open-record' });
    onClose();
  }, [error, unknown, factType, t, onClose]);

  if (error || !bundle.data || !descriptor) return null;
  const rows = ((bundle.data.fact_rows as FactRowData[] | undefined) ?? []).filter(Boolean);
  return (
    <FactEditorSheet
      holder={holder}
      holderName={holderName(holder, participants, bundle.data)}
      target={{ descriptor, row: requestedRow(rows, descriptor, factId) }}
      caseId={caseId}
      otherCases={otherOpenCases(cases.data as { id?: unknown; status?: unknown }[] | undefined, caseId)}
      onClose={onClose}
    />
  );
}
