// The case fields behind the fact references of a readback: the answers the portal saved
// differently, the boxes where it kept its own value or still shows an old one, and the last
// recorded result of a task. A field's label opens the record it was filled from, or scrolls to
// the field on the case page.
import { useQuery } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';
import { useTovaneClient } from '../core/data/tovane-context';
import { seg } from '../core/data/keys';
import { localizedLabel, type LocalizedLabel } from '../i18n/i18n';
import { fieldSourcesByRef, readbackRefs, type FieldSource, type SourcedField } from './field-refs';
import { recordOfSource, useOpenRecord } from './open-record';

type Json = Record<string, unknown>;

/** The case's items and participants that a field list resolves fields to. */
export interface FieldListCase {
  id: string;
  participants?: readonly {
    participant_id: string;
    person_id?: string | null;
    employer_id?: string | null;
    display_name?: string | null;
  }[];
}

export interface FieldListItem {
  item: {
    kind?: string | null;
    participant_id?: string | null;
    ref?: string | null;
    fact?: string | null;
    relative?: { role?: string | null } | null;
  };
  display_name?: LocalizedLabel | null;
  targets?: readonly { task_id?: string | null; field_id?: string | null }[] | null;
}

const receiptKey = (caseId: string, receiptId: string) => ['tovane', 'receipts', caseId, receiptId] as const;

function usePayloadReceipt(caseId: string, receiptId: string | null | undefined) {
  const client = useTovaneClient();
  return useQuery({
    queryKey: receiptKey(caseId, receiptId ?? ''),
    enabled: !!receiptId,
    // A receipt never changes: it is read once while the page lives.
    staleTime: Infinity,
    queryFn: () => client.get<Json>(`/v0/applications/${seg(caseId)}/receipts/${seg(receiptId!)}`),
  });
}

const owner = (id: string | null | undefined) => id || 'application';

/** The item a receipt field stands for, or null when the case has no single match. */
function resolveField(items: readonly FieldListItem[], taskId: string, field: SourcedField): FieldListItem | null {
  const { source, fieldId } = field;
  const pid = owner(source.participant_id);
  const candidates = items.filter((e) => {
    if (owner(e.item.participant_id) !== pid) return false;
    if (source.kind === 'task_input') return e.item.kind === 'input' && e.item.ref === source.ref;
    if (source.kind !== 'fact') return false;
    const [role, fact] = (source.ref ?? '').includes('.') ? (source.ref ?? '').split('.', 2) : [null, source.ref];
    return e.item.kind === 'fact' && e.item.fact === fact && (e.item.relative?.role ?? null) === (role ?? null);
  });
  const targeted = candidates.find((e) => (e.targets ?? []).some((x) => x.task_id === taskId && (!x.field_id || x.field_id === fieldId)));
  return targeted ?? (candidates.length === 1 ? candidates[0]! : null);
}

const anchorOf = (entry: FieldListItem) =>
  entry.item.kind === 'input'
    ? `input/${owner(entry.item.participant_id)}/${entry.item.ref ?? ''}`
    : `fact/${owner(entry.item.participant_id)}/${entry.item.relative?.role ? `${entry.item.relative.role}.` : ''}${entry.item.fact ?? ''}`;

export interface PortalFieldListProps {
  caseInfo: FieldListCase;
  taskId: string;
  items: readonly FieldListItem[];
  receiptId: string;
  refs: readonly string[];
  quiet?: boolean;
  /** Scrolls the case page to an item's anchor. */
  onNavigate?(anchor: string): void;
}

export function PortalFieldList({ caseInfo, taskId, items, receiptId, refs, quiet = false, onNavigate }: PortalFieldListProps) {
  const { t, i18n } = useTranslation();
  const openRecord = useOpenRecord();
  const receipt = usePayloadReceipt(caseInfo.id, receiptId);
  const usable = receipt.data && receipt.data.kind === 'web_payload_issued' && receipt.data.task_id === taskId;
  const sources = useQuery({
    queryKey: [...receiptKey(caseInfo.id, receiptId), 'by-ref'],
    enabled: !!usable,
    staleTime: Infinity,
    queryFn: () => fieldSourcesByRef(receipt.data?.field_sources as Record<string, unknown> | undefined),
  });
  if (!receipt.data || (usable && !sources.data)) return null;

  const who = (source: FieldSource) => {
    if (source.kind === 'task_input' && !source.participant_id) return t('applications.applicationLevel');
    const participant = caseInfo.participants?.find((p) => p.participant_id === source.participant_id);
    return participant?.display_name || '';
  };
  // A field filled from a stored fact opens that fact's editor; any other field scrolls to its item.
  const fieldLink = (field: SourcedField, entry: FieldListItem | null): (() => void) | null => {
    const record = openRecord ? recordOfSource(field.source) : null;
    if (record) return () => openRecord!(record);
    return entry && onNavigate ? () => onNavigate(anchorOf(entry)) : null;
  };
  let unresolved = 0;
  const groups = [...new Set(refs)].map((ref) => {
    const fields = usable ? (sources.data?.get(ref) ?? []) : [];
    const rows = fields.map((field) => {
      const entry = resolveField(items, taskId, field);
      const name = entry ? localizedLabel(entry.display_name, i18n.language) : '';
      return { field, entry, label: [who(field.source), name || t('portal.mismatchUnnamed')].filter(Boolean).join(' · '), named: !!name };
    });
    if (!rows.some((r) => r.named)) unresolved += 1;
    return { ref, rows };
  });
  const shown = groups.filter((g) => g.rows.some((r) => r.named));
  return (
    <div className="grid gap-1 text-sm" data-testid="portal-field-list">
      {shown.map((group) => (
        <div key={group.ref}>
          {group.rows.length > 1 && !quiet && <p className="text-foreground-secondary">{t('portal.mismatchCandidates')}</p>}
          <ul className="list-disc pl-5">
            {group.rows.map(({ field, entry, label }) => {
              const open = fieldLink(field, entry);
              return (
                <li key={field.fieldId}>
                  {open ? (
                    <button type="button" className="text-accent-500 underline-offset-4 hover:underline" onClick={open}>
                      {label}
                    </button>
                  ) : (
                    label
                  )}
                </li>
              );
            })}
          </ul>
        </div>
      ))}
      {unresolved > 0 && !quiet && <p className="text-foreground-secondary">{t('portal.mismatchUnresolved', { count: unresolved })}</p>}
    </div>
  );
}

export interface PortalKeptLeftListsProps extends Omit<PortalFieldListProps, 'refs' | 'quiet' | 'receiptId'> {
  receiptId: string | null | undefined;
  kept: readonly string[];
  left: readonly string[];
}

export function PortalKeptLeftLists({ kept, left, receiptId, ...rest }: PortalKeptLeftListsProps) {
  const { t } = useTranslation();
  return (
    <>
      {kept.length > 0 && (
        <div className="grid gap-1 text-sm">
          <p>{t('portal.kept', { count: kept.length })}</p>
          {receiptId && <PortalFieldList {...rest} receiptId={receiptId} refs={kept} quiet />}
        </div>
      )}
      {left.length > 0 && (
        <div className="grid gap-1 text-sm">
          <p>{t('portal.left', { count: left.length })}</p>
          {receiptId && <PortalFieldList {...rest} receiptId={receiptId} refs={left} />}
        </div>
      )}
    </>
  );
}

interface WebResultReadback {
  status?: string;
  mismatches?: { fact_ref?: unknown }[];
  portal_kept?: { fact_ref?: unknown; different?: unknown }[];
}

/** The last recorded web result of the task, from the case's recent receipts. */
export function PortalLastResult({
  receipts,
  ...rest
}: Omit<PortalFieldListProps, 'refs' | 'quiet' | 'receiptId'> & { receipts: readonly Json[] | null | undefined }) {
  const { t } = useTranslation();
  const last = (receipts ?? []).find((r) => r.kind === 'web_result' && r.task_id === rest.taskId);
  const zirvan = last?.zirvan as { readback?: WebResultReadback; payload_receipt_id?: string } | undefined;
  const readback = zirvan?.readback;
  const receiptId = zirvan?.payload_receipt_id;
  if (!readback || !receiptId) return null;
  const left = readbackRefs(readback, true);
  const mismatchRefs =
    readback.status === 'mismatch'
      ? [...new Set((readback.mismatches ?? []).map((m) => m.fact_ref).filter((r): r is string => typeof r === 'string'))]
      : [];
  if (!left.length && !mismatchRefs.length) return null;
  return (
    <div className="grid gap-2" data-testid="portal-last-result">
      {mismatchRefs.length > 0 && (
        <>
          <p className="text-sm">{t('portal.mismatch', { count: readback.mismatches?.length ?? mismatchRefs.length })}</p>
          <PortalFieldList {...rest} receiptId={receiptId} refs={mismatchRefs} />
        </>
      )}
      <PortalKeptLeftLists {...rest} receiptId={receiptId} kept={[]} left={left} />
    </div>
  );
}
