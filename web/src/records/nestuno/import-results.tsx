// What an import brought over, grouped, with the same-person questions first.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';
import { useTovaneClient } from '../../core/data/tovane-context';
import { describeError } from '../../core/failures/failure';
import { Alert, AlertBody } from '../../design/alert';
import { Button } from '../../design/button';
import {
  groupImportEntries,
  useRefreshAfterImport,
  type ImportQuestionGroup,
  type NestunoImportEntry,
  type NestunoIssue,
} from './nestuno-import';

export interface ImportResultsProps {
  entries: readonly NestunoImportEntry[];
  onAnswered?: (entryKey: string, entries: NestunoImportEntry[]) => void;
}

const linkOf = (e: NestunoImportEntry): string | null => {
  if (e.kind === 'representative') return '/settings/representatives';
  if (!e.target_id) return null;
  const id = encodeURIComponent(e.target_id);
  return e.kind === 'employer'
    ? `/employers/${id}`
    : e.kind === 'person'
      ? `/persons/${id}`
      : e.kind === 'application'
        ? `/applications/${id}`
        : null;
};

export function SamePersonQuestion({
  question,
  onAnswered,
}: {
  question: ImportQuestionGroup;
  onAnswered?: ImportResultsProps['onAnswered'];
}) {
  const { t } = useTranslation();
  const client = useTovaneClient();
  const refresh = useRefreshAfterImport();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const first = question.entries[0]!;
  const issue = first.issues?.[0];
  const answer = async (body: { answer: 'same'; person_id: string } | { answer: 'different' }) => {
    setBusy(true);
    setError(null);
    try {
      for (const e of question.entries) {
        const reply = await client.send<{ entries?: NestunoImportEntry[] }>('POST', '/v0/nestuno-import/answers', {
          entry: e.key,
          ...body,
        });
        onAnswered?.(e.key, reply.entries ?? []);
      }
      refresh();
    } catch (err) {
      setError(err);
    } finally {
      setBusy(false);
    }
  };
  return (
    <li className="grid gap-2 rounded-md border border-warning-border bg-warning-bg px-3 py-2 text-sm">
      <span>
        {t('nestunoImport.question.inNestuno')} <strong>{first.name || t('common.unnamed')}</strong>
        {issue?.original && ` · ${t('persons.bornOn', { date: issue.original })}`}
      </span>
      {issue?.reason?.en && <span className="text-foreground-secondary">{issue.reason.en}</span>}
      <span className="flex flex-wrap gap-2">
        {(first.candidates ?? []).map((c) => (
          <Button
            key={c.person_id}
            size="sm"
            variant="secondary"
            disabled={busy}
            onClick={() => void answer({ answer: 'same', person_id: c.person_id })}
          >
            {t('nestunoImport.question.same', {
              name: [c.name, c.date_of_birth && t('persons.bornOn', { date: c.date_of_birth })].filter(Boolean).join(', '),
            })}
          </Button>
        ))}
        <Button size="sm" variant="outline" disabled={busy} onClick={() => void answer({ answer: 'different' })}>
          {t('nestunoImport.question.different')}
        </Button>
      </span>
      {error !== null && <span className="text-error-600">{describeError(t, error)}</span>}
    </li>
  );
}

function IssueLines({ issues }: { issues: NestunoIssue[] }) {
  const { t } = useTranslation();
  const [all, setAll] = useState(false);
  const shown = all ? issues : issues.slice(0, 5);
  return (
    <ul className="ml-4 list-disc text-xs text-foreground-secondary">
      {shown.map((i, n) => (
        <li key={n}>
          {i.label?.en ?? i.code}
          {i.original && ` — ${t('nestunoImport.question.inNestuno')} ${i.original}`}
        </li>
      ))}
      {issues.length > 5 && !all && (
        <li className="list-none">
          <Button size="sm" variant="link" onClick={() => setAll(true)}>
            {t('nestunoImport.showAllDetails', { count: issues.length })}
          </Button>
        </li>
      )}
    </ul>
  );
}

function Rows({ entries, counts, issueOutcome }: { entries: NestunoImportEntry[]; counts: boolean; issueOutcome?: string }) {
  const { t } = useTranslation();
  const [limit, setLimit] = useState(20);
  const hidden = entries.length - limit;
  return (
    <ul className="grid gap-1">
      {entries.slice(0, limit).map((e) => {
        const to = linkOf(e);
        const name = e.name || t('common.unnamed');
        const parts = [t(`nestunoImport.kind.${e.kind}`, { defaultValue: e.kind })];
        if (counts && e.added) parts.push(t('nestunoImport.detailsAdded', { count: e.added }));
        if (counts && e.updated) parts.push(t('nestunoImport.detailsUpdated', { count: e.updated }));
        const issues = (e.issues ?? []).filter((i) => !issueOutcome || i.outcome === issueOutcome);
        return (
          <li key={e.key} className="grid text-sm" data-testid="import-entry">
            <span>
              {to ? <Link to={to}>{name}</Link> : name} <span className="text-foreground-secondary">{parts.join(' · ')}</span>
            </span>
            {issues.length > 0 && <IssueLines issues={issues} />}
          </li>
        );
      })}
      {hidden > 0 && (
        <li>
          <Button size="sm" variant="link" onClick={() => setLimit((l) => l + 100)}>
            {t('nestunoImport.showMore', { count: Math.min(100, hidden), hidden })}
          </Button>
        </li>
      )}
    </ul>
  );
}

function byReason(entries: NestunoImportEntry[], outcome: string, fallback: string) {
  const reasons = new Map<string, { id: string; title: string; entries: NestunoImportEntry[] }>();
  for (const e of entries) {
    const issues = (e.issues ?? []).filter((i) => i.outcome === outcome);
    const keys = issues.length
      ? issues.map((i) => ({ id: `${i.code}\u0000${i.reason?.en ?? ''}`, title: i.reason?.en || fallback }))
      : [{ id: '', title: fallback }];
    for (const k of keys.filter((k, i) => keys.findIndex((x) => x.id === k.id) === i)) {
      const r = reasons.get(k.id) ?? { id: k.id, title: k.title, entries: [] };
      r.entries.push(e);
      reasons.set(k.id, r);
    }
  }
  return [...reasons.values()].sort((a, b) => b.entries.length - a.entries.length);
}

export function ImportResults({ entries, onAnswered }: ImportResultsProps) {
  const { t } = useTranslation();
  const { questions, groups, unchanged } = groupImportEntries(entries);
  const sections = [
    { id: 'added', list: groups.added, open: false },
    { id: 'updated', list: groups.updated, open: false },
    { id: 'kept', list: groups.kept, open: true },
    { id: 'skipped', list: groups.skipped, open: true },
    { id: 'note', list: groups.note, open: true },
    { id: 'removed', list: groups.removed, open: true },
  ] as const;
  return (
    <div className="grid gap-3" data-testid="import-results">
      {questions.length > 0 && (
        <section className="grid gap-2">
          <h3 className="text-sm font-semibold">
            {t('nestunoImport.question.title')} ({questions.length})
          </h3>
          <ul className="grid gap-2">
            {questions.map((q) => (
              <SamePersonQuestion key={q.entries[0]!.key} question={q} onAnswered={onAnswered} />
            ))}
          </ul>
        </section>
      )}
      {sections
        .filter((s) => s.list.length)
        .map((s) => (
          <details key={s.id} open={s.open} className="rounded-md border border-border px-3 py-2" data-testid={`import-group-${s.id}`}>
            <summary className="cursor-pointer text-sm font-semibold">
              {t(`nestunoImport.group.${s.id}`)} ({s.list.length})
            </summary>
            {s.id !== 'added' && s.id !== 'updated' && (
              <p className="text-xs text-foreground-secondary">{t(`nestunoImport.hint.${s.id}`)}</p>
            )}
            {s.id === 'kept' || s.id === 'skipped' || s.id === 'note' ? (
              byReason(s.list, s.id, t('nestunoImport.noReason')).map((r, _i, all) => (
                <details key={r.id} open={all.length === 1} className="mt-1">
                  <summary className="cursor-pointer text-sm">
                    {r.title} ({r.entries.length})
                  </summary>
                  <Rows entries={r.entries} counts={false} issueOutcome={s.id} />
                </details>
              ))
            ) : (
              <Rows entries={s.list} counts={s.id === 'added' || s.id === 'updated'} />
            )}
          </details>
        ))}
      {unchanged > 0 && <p className="text-sm text-foreground-secondary">{t('nestunoImport.unchanged', { count: unchanged })}</p>}
    </div>
  );
}

export function ResultsAlert({ error }: { error: unknown }) {
  const { t } = useTranslation();
  return (
    <Alert variant="destructive">
      <AlertBody>{describeError(t, error)}</AlertBody>
    </Alert>
  );
}
