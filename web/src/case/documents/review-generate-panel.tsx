// The case's PDF forms in the Review & Generate step: one row per form with "Generate", and
// "Generate all" for the set. A run checks the case, takes the form's data from the records
// service, fills it with the PDF form service, saves the verified PDF (and its continuation page)
// into the save folder, records the fill and marks the task done.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { listText, localizedText, type Localized } from '../../core/data/localized';
import { chooseSaveFolder, openSavedFile, revealInFolder, saveFolder } from '../../core/native/native';
import { FailureAlert, showFailureToast } from '../../core/reporting/failure-notice';
import { FailureDetails } from '../../core/reporting/failure-details';
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from '../../design/alert-dialog';
import { Badge } from '../../design/badge';
import { Button } from '../../design/button';
import { Progress } from '../../design/progress';
import type { Json } from '../case-types';
import { CheckActions } from './check-actions';
import { useFormRuns, lastPart, type ReviewGeneratePanelProps, type MadeRecord, type Phase, type MappedIssue } from './use-form-runs';
import { type FormFillOutcome } from './fill-job';
import { canKeepChecking, formLabel, formsManifest, outcomeText, vancouverDay, type FormTask, type ManifestEntry } from './generation';

export type { EngineError, ReviewGeneratePanelProps } from './use-form-runs';

export function ReviewGeneratePanel(props: ReviewGeneratePanelProps) {
  const {
    describeIssue,
    signMessages,
    continuationLines,
    t,
    i18n,
    app,
    template,
    requirements,
    locked,
    onJump,
    now,
    forms,
    phases,
    issues,
    lastSaved,
    batchRunning,
    queue,
    setQueue,
    running,
    personName,
    notNeededReason,
    jumpToIssue,
    runOne,
    keepChecking,
    runnable,
    generateAll,
  } = useFormRuns(props);
  const anyRunning = batchRunning || Object.values(phases).some((p) => p.phase === 'running');
  const batchDone = runnable.filter((f) => phases[f.id]?.phase !== 'running').length;
  const latestAsOf = useMemo(() => {
    const days = forms.map((f) => f.last_fill?.as_of).filter((d): d is string => !!d);
    return days.sort().at(-1) ?? vancouverDay(now());
  }, [forms, now]);

  const head = queue[0];
  const answer = (accept: boolean) => {
    if (!head) return;
    head.resolve(accept);
    setQueue((q) => q.slice(1));
  };

  const manifest = useMemo(
    () => props.manifest ?? formsManifest(app, template, requirements?.tasks, requirements?.items, i18n.language),
    [props.manifest, app, template, requirements?.tasks, requirements?.items, i18n.language],
  );

  if (forms.length === 0) return null;

  const completed = (task: FormTask) => {
    const phase = phases[task.id] ?? { phase: 'idle' };
    const outcome = phase.phase === 'outcome' ? phase.outcome : null;
    return outcome?.kind === 'done' || (phase.phase === 'idle' && (task.status === 'done' || !!task.last_fill));
  };
  const needsGenerating = (task: FormTask) => !notNeededReason(task) && (!completed(task) || !!task.last_fill?.changed_since);
  const entryBadge = (entry: ManifestEntry) =>
    entry.ready ? (
      <Badge variant="success">{t('caseOutline.complete')}</Badge>
    ) : entry.open > 0 ? (
      <Badge variant="warning">{t('caseOutline.leftCount', { count: entry.open })}</Badge>
    ) : (
      <Badge variant="secondary">{t('caseOutline.notReady')}</Badge>
    );
  const row = (task: FormTask, inGroup = false) => (
    <FormRow
      key={task.id}
      task={task}
      label={formLabel(template, task.task_key)}
      inGroup={inGroup}
      who={personName(task.participant_id)}
      phase={phases[task.id] ?? { phase: 'idle' }}
      issues={issues[task.id] ?? []}
      notNeeded={notNeededReason(task)}
      disabled={locked || batchRunning || running.current.has(task.id)}
      describeIssue={describeIssue}
      latestAsOf={latestAsOf}
      signs={signMessages(task.id)}
      continuation={continuationLines(task.id)}
      onGenerate={() => void runOne(task, null, null)}
      onKeepChecking={(o, made) => void keepChecking(task, o, made)}
      onFix={onJump ? jumpToIssue : undefined}
    />
  );
  const notNeededText = (reason: string, who: string[]) => {
    const kind = reason === 'under_age' ? 'under_age' : 'other';
    return who.length ? t(`generate.notRequiredFor.${kind}`, { who: listText(i18n.language, who) }) : t(`generate.notRequired.${kind}`);
  };

  // The forms by their entry of "Forms in this case", then the forms of no entry; the forms not
  // needed are gathered at the end by label and reason, unless their entry has no other form.
  const pdfEntries = manifest.filter((e) => !e.isWebsite);
  const placed = new Set<string>();
  const leftOver: FormTask[] = [];
  const body: ReactNode[] = [];
  for (const entry of pdfEntries) {
    const ofEntry = forms.filter((f) => f.task_key === entry.taskKey);
    ofEntry.forEach((f) => placed.add(f.id));
    const active = ofEntry.filter((f) => !notNeededReason(f));
    if (ofEntry.length === 0) {
      body.push(
        <li key={entry.key} className="flex flex-wrap items-center justify-between gap-2 rounded-md border border-border px-3 py-2 text-sm">
          <strong>{entry.label}</strong>
          {entry.notNeeded ? <span className="text-foreground-secondary">{t('applications.itemStatus.inactive')}</span> : entryBadge(entry)}
        </li>,
      );
    } else if (active.length === 0) {
      body.push(
        <li key={entry.key} className="grid gap-1 rounded-md border border-border px-3 py-2 text-sm text-foreground-secondary">
          <strong className="text-foreground-primary">{entry.label}</strong>
          {ofEntry.map((f) => (
            <span key={f.id}>{notNeededText(notNeededReason(f)!, [personName(f.participant_id)].filter(Boolean))}</span>
          ))}
        </li>,
      );
    } else if (active.length === 1 && ofEntry.length === 1) {
      body.push(row(active[0]!));
    } else {
      leftOver.push(...ofEntry.filter((f) => notNeededReason(f)));
      const outcomes = active.map((f) => phases[f.id]).map((p) => (p?.phase === 'outcome' ? p.outcome : null));
      const allMismatch = outcomes.every((o) => o?.kind === 'version_mismatch');
      body.push(
        <li key={entry.key} className="grid gap-2 rounded-md border border-border px-3 py-2 text-sm" aria-label={entry.label}>
          <span className="flex flex-wrap items-center justify-between gap-2">
            <strong>{entry.label}</strong>
            {!active.every(completed) && entryBadge(entry)}
          </span>
          {allMismatch && outcomes[0] && (
            <p className="text-warning-600">
              {t('generate.version_mismatch')} <span className="text-xs">{outcomeText(t, outcomes[0]).details}</span>
            </p>
          )}
          <ul className="grid gap-2">{active.map((f) => row(f, true))}</ul>
        </li>,
      );
    }
  }
  for (const f of forms) {
    if (placed.has(f.id)) continue;
    if (notNeededReason(f)) leftOver.push(f);
    else body.push(row(f));
  }
  const notNeededGroups = new Map<string, { label: string; reason: string; who: string[] }>();
  for (const f of leftOver) {
    const label = formLabel(template, f.task_key);
    const reason = notNeededReason(f) === 'under_age' ? 'under_age' : 'other';
    const group = notNeededGroups.get(`${label}\u0000${reason}`) ?? { label, reason, who: [] };
    const who = personName(f.participant_id);
    if (who && !group.who.includes(who)) group.who.push(who);
    notNeededGroups.set(`${label}\u0000${reason}`, group);
  }
  for (const [key, g] of notNeededGroups)
    body.push(
      <li
        key={`not-needed:${key}`}
        className="flex flex-wrap items-center justify-between gap-2 rounded-md border border-border px-3 py-2 text-sm text-foreground-secondary"
      >
        <span>{g.label}</span>
        <span>{notNeededText(g.reason, g.who)}</span>
      </li>,
    );

  const emphasiseAll = forms.some(needsGenerating) && !pdfEntries.some((e) => !e.notNeeded && !e.ready);
  const issueCount = props.checkIssueCount ?? 0;
  return (
    <section
      className="grid gap-3 rounded-lg border border-border bg-background-elevated p-4"
      aria-label={t('generate.title')}
      data-field-name="generate-forms"
    >
      <div className="flex flex-wrap items-center justify-between gap-2">
        <h3 className="text-base font-semibold text-foreground-primary">{t('generate.title')}</h3>
        <span className="flex flex-wrap items-center gap-2">
          <CheckActions
            onCheck={props.onRunCheck}
            checking={props.checkPending}
            issueCount={issueCount}
            drawerOpen={!!props.drawerOpen}
            onToggleResults={props.onShowCheckResults}
            onFixNext={props.onFixNext}
          />
          {runnable.length > 1 && (
            <Button
              variant={emphasiseAll ? 'primary' : 'secondary'}
              disabled={locked || anyRunning}
              loading={batchRunning}
              onClick={() => void generateAll()}
            >
              {t('generate.generateAll')}
            </Button>
          )}
        </span>
      </div>
      {batchRunning && (
        <Progress
          aria-label={t('generate.batchProgress', { done: batchDone, total: runnable.length })}
          value={batchDone}
          max={runnable.length}
        />
      )}
      {locked && <p className="text-sm text-foreground-secondary">{t('applications.lockedBanner')}</p>}
      <SaveFolderBar lastSaved={lastSaved} />
      <p className="text-xs text-foreground-secondary">{t('generate.dated', { day: latestAsOf })}</p>
      {pdfEntries.length > 0 && <h4 className="text-sm font-semibold text-foreground-secondary">{t('caseOutline.formsManifest')}</h4>}
      <ul className="grid gap-2">{body}</ul>
      <AlertDialog open={!!head} onOpenChange={(open) => !open && answer(false)}>
        {head && (
          <AlertDialogContent>
            <AlertDialogHeader>
              <AlertDialogTitle>{t('generate.warningsTitle', { form: head.form })}</AlertDialogTitle>
              <AlertDialogDescription>{t('generate.warningsDescription')}</AlertDialogDescription>
            </AlertDialogHeader>
            <ul className="grid gap-1 text-sm">
              {head.mapped.length
                ? head.mapped.map((m, i) => (
                    <li key={i} className="grid gap-1">
                      {describeIssue(m)}
                      <FailureDetails text={[m.morvex_code, m.path, m.message ?? m.detail].filter(Boolean).join(' · ')} />
                    </li>
                  ))
                : head.warnings.map((w, i) => (
                    <li key={i}>
                      {t('generate.reviewItem', {
                        label: t('generate.formBox'),
                        text: w.message || t('generate.issueCodes.morvex_warning'),
                      })}
                    </li>
                  ))}
            </ul>
            <AlertDialogFooter>
              <AlertDialogCancel onClick={() => answer(false)}>{t('common.cancel')}</AlertDialogCancel>
              <AlertDialogAction onClick={() => answer(true)}>{t('generate.fillAnyway')}</AlertDialogAction>
            </AlertDialogFooter>
          </AlertDialogContent>
        )}
      </AlertDialog>
    </section>
  );
}

interface FormRowProps {
  task: FormTask;
  label: string;
  /** Inside its entry's group, which names the form already. */
  inGroup?: boolean;
  onFix?: (issue: MappedIssue) => void;
  who: string;
  phase: Phase;
  issues: MappedIssue[];
  notNeeded: string | null;
  disabled: boolean;
  describeIssue: (issue: MappedIssue) => string;
  latestAsOf: string;
  signs: string[];
  continuation: string[];
  onGenerate: () => void;
  onKeepChecking: (outcome: FormFillOutcome & { jobId?: string }, made: MadeRecord | null) => void;
}

/** The day of a time on this computer's calendar, as YYYY-MM-DD. */
const localDay = (at: Date) => `${at.getFullYear()}-${String(at.getMonth() + 1).padStart(2, '0')}-${String(at.getDate()).padStart(2, '0')}`;

function FormRow(props: FormRowProps) {
  const {
    task,
    label,
    who,
    phase,
    issues,
    notNeeded,
    disabled,
    describeIssue,
    signs,
    continuation,
    latestAsOf,
    onGenerate,
    onKeepChecking,
    inGroup = false,
    onFix,
  } = props;
  const { t, i18n } = useTranslation();
  const outcome = phase.phase === 'outcome' ? phase.outcome : null;
  const completed = outcome?.kind === 'done' || (phase.phase === 'idle' && (task.status === 'done' || !!task.last_fill));
  const changed =
    !!task.last_fill?.changed_since && (phase.phase !== 'outcome' || (phase.made?.before ?? '') < (task.last_fill.filled_at ?? ''));
  const status = (() => {
    switch (phase.phase) {
      case 'running':
        return t(`generate.steps.${phase.step}`);
      case 'unsaved':
        return t('generate.unsaved');
      case 'blocked':
        return t('generate.blocked', { count: phase.count });
      case 'service_error':
        return phase.message;
      case 'outcome':
        return phase.outcome.kind === 'done' ? (phase.saved ? lastPart(phase.saved) : '') : outcomeText(t, phase.outcome).text;
      default: {
        const filled = task.last_fill?.filled_at ? new Date(task.last_fill.filled_at) : null;
        if (!filled || Number.isNaN(filled.getTime())) return '';
        const when =
          localDay(filled) === latestAsOf
            ? filled.toLocaleTimeString(i18n.language, { hour: '2-digit', minute: '2-digit' })
            : filled.toLocaleString(i18n.language, { dateStyle: 'short', timeStyle: 'short' });
        return t('generate.madeAt', { when });
      }
    }
  })();
  if (notNeeded) {
    return (
      <li
        className="flex flex-wrap items-center justify-between gap-2 rounded-md border border-border px-3 py-2 text-sm text-foreground-secondary"
        data-task={task.id}
      >
        <span>{label}</span>
        <span>
          {who
            ? t(`generate.notRequiredFor.${notNeeded === 'under_age' ? 'under_age' : 'other'}`, { who })
            : t(`generate.notRequired.${notNeeded === 'under_age' ? 'under_age' : 'other'}`)}
        </span>
      </li>
    );
  }
  const keep = canKeepChecking(outcome);
  // A form made for another day than the panel's latest, on a day other than its own as-of date.
  const rowAsOf = phase.phase === 'outcome' ? (phase.made?.asOf ?? null) : (task.last_fill?.as_of ?? null);
  const madeOn =
    phase.phase === 'outcome' && phase.made
      ? new Date(phase.made.at)
      : task.last_fill?.filled_at
        ? new Date(task.last_fill.filled_at)
        : null;
  const dated =
    (phase.phase === 'idle' || phase.phase === 'outcome') && rowAsOf && rowAsOf !== latestAsOf && madeOn && localDay(madeOn) !== rowAsOf
      ? rowAsOf
      : null;
  return (
    <li className="grid gap-2 rounded-md border border-border px-3 py-2 text-sm" data-task={task.id} aria-label={label}>
      <div className="flex flex-wrap items-center justify-between gap-2">
        <span className="min-w-0">
          {!inGroup && <strong>{label}</strong>}
          {who && (
            <span className="text-foreground-secondary">
              {!inGroup && ' · '}
              {who}
            </span>
          )}
        </span>
        <span className="flex flex-wrap items-center gap-2">
          {status ? (
            <span role="status" className="text-foreground-secondary">
              {status}
              {dated && <span className="text-warning-600"> {t('generate.datedRow', { day: dated })}</span>}
            </span>
          ) : completed ? (
            <Badge variant={changed ? 'warning' : 'success'}>{t(changed ? 'generate.status.changed' : 'generate.status.upToDate')}</Badge>
          ) : null}
          <Button
            size="sm"
            variant={!completed || changed ? 'primary' : 'secondary'}
            disabled={disabled}
            loading={phase.phase === 'running'}
            onClick={() => (keep && outcome ? onKeepChecking(outcome, phase.phase === 'outcome' ? phase.made : null) : onGenerate())}
          >
            {keep ? t('generate.continue') : completed ? t('generate.regenerate') : t('generate.generate')}
          </Button>
        </span>
      </div>
      {phase.phase === 'service_error' && phase.failure && (
        <FailureAlert about={phase} failure={phase.failure}>
          {phase.message}
        </FailureAlert>
      )}
      {phase.phase === 'service_error' && phase.detail && <FailureDetails text={phase.detail} />}
      {phase.phase === 'outcome' && phase.failure && (
        <FailureAlert about={phase} failure={phase.failure}>
          {[outcomeText(t, phase.outcome).text, outcomeText(t, phase.outcome).details].filter(Boolean).join(' · ')}
        </FailureAlert>
      )}
      {phase.phase === 'outcome' && phase.problem && (
        <FailureAlert about={phase.problem} failure={phase.problem.failure}>
          {phase.problem.text}
        </FailureAlert>
      )}
      {phase.phase === 'outcome' && phase.markDoneFailed && (
        <FailureAlert about={phase.markDoneFailed} failure={phase.markDoneFailed.failure}>
          {phase.markDoneFailed.text}
        </FailureAlert>
      )}
      {continuation.map((line, n) => (
        <p key={`c${n}`} className="text-xs text-foreground-secondary">
          {line}
        </p>
      ))}
      {outcome?.kind === 'done' &&
        signs.map((message, n) => (
          <p key={`s${n}`} className="rounded-md border border-warning-border bg-warning-bg px-2 py-1 text-warning-600">
            {message}
          </p>
        ))}
      {issues.some((i) => i.code === 'intentionally_blank') && (
        <ul className="grid gap-1 text-xs text-foreground-secondary">
          {issues
            .filter((i) => i.code === 'intentionally_blank')
            .map((i, n) => (
              <li key={n}>{describeIssue(i)}</li>
            ))}
        </ul>
      )}
      {issues.some((i) => i.severity === 'error') && (
        <ul className="grid gap-1">
          {issues
            .filter((i) => i.severity === 'error')
            .map((i, n) => (
              <li key={n} className="grid gap-1 rounded-md border border-error-border bg-error-bg px-2 py-1">
                <span className="flex flex-wrap items-center justify-between gap-2">
                  <span>{describeIssue(i)}</span>
                  {onFix && i.fix && (
                    <Button size="sm" variant="secondary" onClick={() => onFix(i)}>
                      {t('validation.navigateToField')}
                    </Button>
                  )}
                </span>
                <FailureDetails text={[i.morvex_code, i.path, i.message ?? i.detail].filter(Boolean).join(' · ')} />
              </li>
            ))}
        </ul>
      )}
    </li>
  );
}

/** Where generated files go, with "Change" and, after a save, "Open folder". */
export function SaveFolderBar({ lastSaved, showFile = false }: { lastSaved: string | null; showFile?: boolean }) {
  const { t } = useTranslation();
  const queryClient = useQueryClient();
  const folder = useQuery({ queryKey: ['desktop', 'save-folder'], queryFn: saveFolder });
  const [choosing, setChoosing] = useState(false);
  const { refetch } = folder;
  useEffect(() => {
    if (lastSaved) void refetch();
  }, [lastSaved, refetch]);
  if (!folder.data) return null;
  const view = folder.data;
  const change = async () => {
    setChoosing(true);
    try {
      const chosen = await chooseSaveFolder(t('generate.folder.pickerTitle'));
      if (chosen) queryClient.setQueryData(['desktop', 'save-folder'], chosen);
    } catch (error) {
      showFailureToast(t, error, 'save');
    } finally {
      setChoosing(false);
    }
  };
  const missing = (view as { missing?: string | null }).missing;
  return (
    <p className="flex flex-wrap items-center gap-2 text-sm text-foreground-secondary" data-testid="save-folder-bar">
      {missing ? (
        <span className="text-warning-600">{t('generate.folder.missing', { missing, folder: view.display })}</span>
      ) : (
        <span>{t('generate.folder.savesTo', { folder: view.display })}</span>
      )}
      <span aria-hidden="true">·</span>
      <Button size="sm" variant="link" loading={choosing} onClick={() => void change()}>
        {t('generate.folder.change')}
      </Button>
      {lastSaved && showFile && (
        <>
          <span>{lastPart(lastSaved)}</span>
          <Button
            size="sm"
            variant="link"
            onClick={() => openSavedFile(lastSaved).catch(() => toast.error(t('generate.folder.openFileFailed')))}
          >
            {t('generate.folder.openFile')}
          </Button>
        </>
      )}
      {lastSaved && (
        <Button
          size="sm"
          variant="link"
          onClick={() => revealInFolder(lastSaved).catch(() => toast.error(t('generate.folder.openFailed')))}
        >
          {t('generate.folder.open')}
        </Button>
      )}
    </p>
  );
}

/** The "After printing" card: what to sign, and which continuation pages to attach. */
export function FormNotices({ notices }: { notices: readonly unknown[] | null | undefined }) {
  const { t, i18n } = useTranslation();
  const list = (notices ?? []) as Json[];
  const formName = (n: Json) => localizedText(n.form_name as Localized | string | null, i18n.language) || String(n.form_id ?? '');
  const signs = list.filter((n) => n.kind === 'sign_declaration' && n.message);
  const seen = new Set<string>();
  const continuations = list.filter((n) => {
    if (n.kind !== 'continuation_rows' || seen.has(String(n.task_id))) return false;
    seen.add(String(n.task_id));
    return true;
  });
  if (signs.length === 0 && continuations.length === 0) return null;
  return (
    <section className="grid gap-2 rounded-lg border border-border p-4" aria-label={t('generate.afterPrinting')}>
      <h3 className="text-base font-semibold">{t('generate.afterPrinting')}</h3>
      <ol className="list-decimal grid gap-1 pl-5 text-sm">
        {signs.map((n, i) => (
          <li key={`s${i}`}>
            {formName(n)}: {localizedText(n.message as Localized | string | null, i18n.language)}
          </li>
        ))}
        {continuations.map((n, i) => (
          <li key={`c${i}`}>{t('generate.attachContinuation', { form: formName(n) })}</li>
        ))}
      </ol>
    </section>
  );
}
