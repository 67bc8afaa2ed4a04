// The Nestuno import: its status and report, the batch loop that drives it, its progress, and the
// grouping of what the batches reported.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useRef, useState } from 'react';
import { applicationKeys, employerKeys, personKeys, representativeKeys } from '../../core/data/keys';
import { useTovaneClient } from '../../core/data/tovane-context';
import { randomUuid } from '../../core/services/service-requester';

export type NestunoStep = 'representatives' | 'employers' | 'persons' | 'families' | 'applications' | 'finish';
export const NESTUNO_STEPS: NestunoStep[] = ['representatives', 'employers', 'persons', 'families', 'applications', 'finish'];

export interface NestunoCounts {
  representatives: number;
  employers: number;
  persons: number;
  applications: number;
}

export interface NestunoStatus {
  available: boolean;
  counts?: NestunoCounts | null;
  last_imported_at?: string | null;
}

export interface NestunoIssue {
  code: string;
  outcome: 'kept' | 'skipped' | 'note' | string;
  reason?: { en?: string | null; zh?: string | null } | null;
  label?: { en?: string | null; zh?: string | null } | null;
  original?: string | null;
}

export interface NestunoImportEntry {
  key: string;
  kind: 'representative' | 'employer' | 'person' | 'application' | string;
  source_id: string;
  target_id?: string | null;
  name?: string | null;
  status?: string | null;
  outcome?: string | null;
  added?: number;
  updated?: number;
  kept?: number;
  skipped?: number;
  issues?: NestunoIssue[] | null;
  candidates?: { person_id: string; name?: string | null; date_of_birth?: string | null }[] | null;
  /** For a question about a relative: how the relative is related to the person asked about. */
  relation?: string | null;
}

export interface NestunoReport {
  started_at?: string | null;
  finished_at?: string | null;
  entries?: NestunoImportEntry[] | null;
}

export interface Cursor {
  step: NestunoStep;
  after: string | null;
}

export interface RunState {
  state: 'idle' | 'running' | 'stopped' | 'done';
  step: NestunoStep | null;
  processed: number;
  entries: NestunoImportEntry[];
  error: unknown;
}

const statusKey = ['nestuno-import', 'status'] as const;
const reportKey = ['nestuno-import', 'report'] as const;

export function useNestunoImportStatus() {
  const client = useTovaneClient();
  return useQuery({ queryKey: statusKey, queryFn: () => client.get<NestunoStatus>('/v0/nestuno-import') });
}

export function useNestunoImportReport(enabled = true) {
  const client = useTovaneClient();
  return useQuery({ queryKey: reportKey, queryFn: () => client.get<NestunoReport>('/v0/nestuno-import/report'), enabled });
}

/** Reads again what an import may have changed. */
export function useRefreshAfterImport() {
  const queryClient = useQueryClient();
  return useCallback(() => {
    for (const key of [personKeys.all, employerKeys.all, representativeKeys.all, applicationKeys.all, statusKey, reportKey])
      void queryClient.invalidateQueries({ queryKey: key });
  }, [queryClient]);
}

const stepTotal = (step: NestunoStep, counts: NestunoCounts | null | undefined) =>
  !counts || step === 'finish' ? 0 : step === 'families' ? (counts.persons ?? 0) : (counts[step] ?? 0);

/** How far the import has come, by the counts the status had when it started. */
export function importProgress(run: Pick<RunState, 'step' | 'processed'>, counts: NestunoCounts | null | undefined) {
  const totals = NESTUNO_STEPS.map((s) => stepTotal(s, counts));
  const max = totals.reduce((a, b) => a + b, 0);
  const at = run.step ? NESTUNO_STEPS.indexOf(run.step) : 0;
  const before = totals.slice(0, at).reduce((a, b) => a + b, 0);
  return { value: before + Math.min(run.processed, totals[at] ?? 0), max };
}

export { stepTotal };

const idle: RunState = { state: 'idle', step: null, processed: 0, entries: [], error: null };

export function useNestunoImportRun() {
  const client = useTovaneClient();
  const refresh = useRefreshAfterImport();
  const [run, setRun] = useState<RunState>(idle);
  const cursor = useRef<{ cursor: Cursor; key: string } | null>(null);
  const running = useRef(false);
  const shown = useRef(true);
  const state = useRef<RunState>(idle);
  const update = useCallback((next: RunState) => {
    state.current = next;
    if (shown.current) setRun(next);
  }, []);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  const resume = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    update({ ...state.current, state: 'running', error: null, step: cursor.current?.cursor.step ?? state.current.step });
    try {
      while (cursor.current && shown.current) {
        const { cursor: sent, key } = cursor.current;
        const reply = await client.send<{ entries?: NestunoImportEntry[]; processed?: number; next?: Cursor | null }>(
          'POST',
          '/v0/nestuno-import/batch',
          sent,
          { key },
        );
        const entries = [...state.current.entries, ...(reply.entries ?? [])];
        const next = reply.next ?? null;
        if (!next) {
          cursor.current = null;
          update({ ...state.current, entries });
          break;
        }
        cursor.current = { cursor: next, key: randomUuid() };
        const processed = next.step === sent.step ? state.current.processed + (reply.processed ?? 0) : 0;
        update({ ...state.current, entries, step: next.step, processed });
      }
      if (!cursor.current) update({ ...state.current, state: 'done' });
    } catch (error) {
      update({ ...state.current, state: 'stopped', error });
    } finally {
      running.current = false;
      refresh();
    }
  }, [client, refresh, update]);

  const start = useCallback(() => {
    if (running.current) return;
    cursor.current = { cursor: { step: 'representatives', after: null }, key: randomUuid() };
    update({ state: 'idle', step: 'representatives', processed: 0, entries: [], error: null });
    void resume();
  }, [resume, update]);

  const answered = useCallback(
    (entryKey: string, newEntries: NestunoImportEntry[]) => {
      const replaced = state.current.entries.flatMap((e) => (e.key === entryKey ? newEntries.filter((n) => n.key === entryKey) : [e]));
      update({ ...state.current, entries: replaced });
    },
    [update],
  );

  return { run, start, resume: () => void resume(), answered };
}

// ---- grouping --------------------------------------------------------------------------------

const OUTCOME_ORDER = ['added', 'updated', 'skipped', 'removed_in_nestuno', 'unchanged'];
const rank = (o: string | null | undefined) => {
  const i = OUTCOME_ORDER.indexOf(o ?? '');
  return i < 0 ? OUTCOME_ORDER.length : i;
};
const issueId = (i: NestunoIssue) => [i.outcome, i.reason?.en ?? '', i.label?.en ?? '', i.original ?? ''].join('\u0000');

export interface ImportQuestionGroup {
  entries: NestunoImportEntry[];
}

export interface ImportGroups {
  questions: ImportQuestionGroup[];
  groups: Record<'added' | 'updated' | 'kept' | 'skipped' | 'note' | 'removed', NestunoImportEntry[]>;
  unchanged: number;
}

export function groupImportEntries(entries: readonly NestunoImportEntry[]): ImportGroups {
  const questions = new Map<string, ImportQuestionGroup>();
  const merged = new Map<string, NestunoImportEntry>();
  for (const e of entries) {
    if (e.status === 'question') {
      const id = [
        e.name ?? '',
        e.issues?.[0]?.original ?? '',
        (e.candidates ?? [])
          .map((c) => c.person_id)
          .sort()
          .join(','),
      ].join('\u0000');
      const q = questions.get(id);
      if (q) q.entries.push(e);
      else questions.set(id, { entries: [e] });
      continue;
    }
    const id = `${e.kind}\u0000${e.source_id}`;
    const was = merged.get(id);
    if (!was) {
      merged.set(id, { ...e, issues: [...(e.issues ?? [])] });
      continue;
    }
    const issues = [...(was.issues ?? [])];
    for (const i of e.issues ?? []) if (!issues.some((x) => issueId(x) === issueId(i))) issues.push(i);
    merged.set(id, {
      ...was,
      outcome: rank(e.outcome) < rank(was.outcome) ? e.outcome : was.outcome,
      name: e.name || was.name,
      target_id: e.target_id || was.target_id,
      added: (was.added ?? 0) + (e.added ?? 0),
      updated: (was.updated ?? 0) + (e.updated ?? 0),
      kept: (was.kept ?? 0) + (e.kept ?? 0),
      skipped: (was.skipped ?? 0) + (e.skipped ?? 0),
      issues,
    });
  }
  const groups: ImportGroups['groups'] = { added: [], updated: [], kept: [], skipped: [], note: [], removed: [] };
  let unchanged = 0;
  for (const e of merged.values()) {
    const has = (o: string) => (e.issues ?? []).some((i) => i.outcome === o);
    if (e.outcome === 'added') groups.added.push(e);
    if (e.outcome === 'updated') groups.updated.push(e);
    if (has('kept')) groups.kept.push(e);
    if (has('skipped') || e.outcome === 'skipped') groups.skipped.push(e);
    if (has('note')) groups.note.push(e);
    if (e.outcome === 'removed_in_nestuno') groups.removed.push(e);
    if (e.outcome === 'unchanged' && !(e.issues ?? []).length) unchanged++;
  }
  return { questions: [...questions.values()], groups, unchanged };
}

// ---- open questions of a case ----------------------------------------------------------------

const asRecord = (value: unknown): Record<string, unknown> =>
  value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

/**
 * The open same-person questions about one person and relation, as a case notice serves them: each
 * served question by the report's entry of the same key, or, when the report lacks it, by an entry
 * built from the question itself; without served questions, the report's open questions about that
 * person and relation.
 */
export function openSamePersonQuestions(
  report: readonly NestunoImportEntry[],
  personId: string,
  relation: string,
  served: readonly unknown[],
): NestunoImportEntry[] {
  if (served.length === 0)
    return report.filter((e) => e.status === 'question' && e.target_id === personId && (e.relation ?? '') === relation);
  return served.flatMap((raw) => {
    const q = asRecord(raw);
    const key = typeof q.key === 'string' ? q.key : '';
    if (!key) return [];
    const known = report.find((e) => e.key === key);
    if (known) return [known];
    const candidates = Array.isArray(q.candidates)
      ? q.candidates.map(asRecord).filter((c): c is Record<string, unknown> & { person_id: string } => typeof c.person_id === 'string')
      : [];
    return [
      {
        key,
        kind: 'person',
        source_id: typeof q.source_id === 'string' ? q.source_id : key,
        name: typeof q.name === 'string' ? q.name : null,
        target_id: personId,
        status: 'question',
        outcome: null,
        added: 0,
        updated: 0,
        issues: [{ code: 'maybe_same_person', outcome: 'note' }],
        candidates: candidates.map((c) => ({
          person_id: c.person_id,
          name: typeof c.name === 'string' ? c.name : null,
          date_of_birth: typeof c.date_of_birth === 'string' ? c.date_of_birth : null,
        })),
        relation: typeof q.relation === 'string' ? q.relation : relation,
      },
    ];
  });
}
