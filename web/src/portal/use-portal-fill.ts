// The portal panel's state per task: a start (flush, check, stored login, confirmation of a new
// portal application, sign-in, start), the following of the run with one poll a second, the
// representative's answers, and the outcome kept for the session.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { TFunction } from 'i18next';
import { describeError, errorSummary, failureFromError, isNetworkFailureText, type FailureRecord } from '../core/failures/failure';
import type { CredentialHolder } from '../records';
import { usePortalDeps, type PortalAnswer } from './portal-deps';
import { isFinalState, portalNameOf, type PortalView } from './portal-status';
import {
  currentLiveFill,
  endLiveFill,
  factsKeptCache,
  failedCaseSnapshot,
  failedKeptCache,
  noteLiveFill,
  sessionKey,
  type FactsKept,
  type FailedKept,
} from './portal-session';
import type { PortalTask, TaskReadiness } from './portal-tasks';
import { portalStatusText } from './portal-texts';

/** Time between two polls of a followed run. */
export const pollIntervalMs = 1000;

export interface FillOptions {
  /** Save the filled pages as a PDF. */
  pdf: boolean;
  /** Show the browser while filling. */
  browser: boolean;
}
export const defaultFillOptions: FillOptions = { pdf: true, browser: true };

export type CreateConfirmation = 'ask' | 'confirmed' | 'again';
export type FillStep = 'check' | 'signin' | 'start' | 'follow' | 'answer';

export type PortalTaskState =
  | { phase: 'idle' }
  | { phase: 'checking' }
  | { phase: 'blocked'; count: number }
  | { phase: 'store_login'; holder: CredentialHolder; site: string }
  | { phase: 'confirm_create'; again: boolean }
  | { phase: 'fill'; handle: string; view: PortalView; startedAt: number }
  | { phase: 'error'; message: string; detail: string; failure: FailureRecord; otherCase: { id: string; name: string } | null }
  | { phase: 'review_expired'; startedAt: number; asOf: string | null }
  | FactsKept
  | FailedKept;

/** A to-do entry that the panel reports for the case page's list of what is still to fix. */
export interface EngineEntry {
  key: string;
  label: string;
  where: string;
  source: 'zirvan';
}

export interface CheckIssue {
  code?: string;
  task_id?: string | null;
  fix?: { kind?: string | null; holder_kind?: string | null; holder_id?: string | null; site?: string | null } | null;
}

export interface CheckResult {
  ready?: boolean | null;
  issues?: CheckIssue[] | null;
  tasks?: TaskReadiness[] | null;
}

export interface PortalFillInputs {
  caseId: string;
  caseName: string;
  locked: boolean;
  /** The JSON text of [case inputs, case selections] as they are now. */
  snapshot: string;
  portalTasks: readonly PortalTask[];
  /** Flushes the page's pending saves; false when one failed. */
  beforeRun(): Promise<boolean>;
  runCheck(): Promise<CheckResult>;
  onCheck?(result: CheckResult, scroll: boolean): void;
  onEngineErrors?(taskId: string, entries: EngineEntry[]): void;
  /** Reads the case and its requirements again (the portal case number reached the case). */
  refreshCase(): void;
  pagePdfName(task: PortalTask): string;
}

type Bookkeeping = {
  followed: Map<string, string>;
  creating: Set<string>;
  inReview: Set<string>;
  factsSeen: Map<string, number>;
  reviewAsOf: Map<string, string | null>;
  starting: Set<string>;
  timers: Map<string, ReturnType<typeof setTimeout>>;
  reported: Map<string, string>;
};

const stepKeys: Record<FillStep, string> = {
  check: 'portal.step.check',
  signin: 'portal.step.signin',
  start: 'portal.step.start',
  follow: 'portal.step.follow',
  answer: 'portal.step.answer',
};

/** The phase-error fields of a failed step. */
export function stepFailure(
  t: TFunction,
  step: FillStep,
  error: unknown,
  caseId: string,
  now: Date = new Date(),
): Omit<Extract<PortalTaskState, { phase: 'error' }>, 'phase'> {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : '';
  let reason: string;
  let otherCase: { id: string; name: string } | null = null;
  if (text.includes('portal_active')) {
    const live = currentLiveFill();
    otherCase = live && live.caseId !== caseId ? { id: live.caseId, name: live.caseName } : null;
    reason = [
      t('portal.failure.code.portal_active'),
      otherCase ? t('portal.activeCase', { name: otherCase.name }) : '',
      t('portal.failure.codeNext.portal_active'),
    ]
      .filter(Boolean)
      .join(' ');
  } else if (typeof error === 'string' && !isNetworkFailureText(error) && error !== '') {
    // The shell's own refusal ("invalid file name", ...) says more than a generic text.
    reason = error;
  } else {
    reason = describeError(t, error);
  }
  const stepName = t(stepKeys[step]);
  const failure = failureFromError(error, 'portal');
  failure.extra.step = step;
  return {
    message: t('portal.stepFailed', { step: stepName, reason }),
    detail: [stepName, errorSummary(error), now.toISOString()].join(' · '),
    failure,
    otherCase,
  };
}

const isReviewExpiry = (view: PortalView) =>
  view.state === 'failed' &&
  (view.reason === 'fill_failed' || view.reason === 'wait_ended') &&
  (view.code === null || view.code === undefined || view.code === 'wait_expired');

export function usePortalFill(inputs: PortalFillInputs) {
  const { t, i18n } = useTranslation();
  const { commands, tokens, pollIntervalMs: interval = pollIntervalMs } = usePortalDeps();
  const [states, setStates] = useState<Record<string, PortalTaskState>>({});
  const [options, setOptions] = useState<Record<string, FillOptions>>({});
  const [savedPdf, setSavedPdf] = useState<Record<string, string | null>>({});
  const latest = useRef(inputs);
  latest.current = inputs;
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const statesRef = useRef(states);
  statesRef.current = states;
  const book = useRef<Bookkeeping>({
    followed: new Map(),
    creating: new Set(),
    inReview: new Set(),
    factsSeen: new Map(),
    reviewAsOf: new Map(),
    starting: new Set(),
    timers: new Map(),
    reported: new Map(),
  });
  const mounted = useRef(true);

  const setState = useCallback((taskId: string, state: PortalTaskState | null) => {
    setStates((all) => {
      const next = { ...all };
      if (state) next[taskId] = state;
      else delete next[taskId];
      return next;
    });
  }, []);

  const report = useCallback((taskId: string, entries: EngineEntry[]) => {
    const text = JSON.stringify(entries);
    if (book.current.reported.get(taskId) === text) return;
    book.current.reported.set(taskId, text);
    latest.current.onEngineErrors?.(taskId, entries);
  }, []);

  const clearTimer = (taskId: string) => {
    const timer = book.current.timers.get(taskId);
    if (timer !== undefined) clearTimeout(timer);
    book.current.timers.delete(taskId);
  };

  const fail = useCallback(
    (taskId: string, step: FillStep, error: unknown) => {
      setState(taskId, { phase: 'error', ...stepFailure(t, step, error, latest.current.caseId) });
    },
    [setState, t],
  );

  const follow = useCallback(
    (task: PortalTask, handle: string, startedAt: number) => {
      const id = task.taskId;
      const b = book.current;
      const poll = async () => {
        b.timers.delete(id);
        let step: FillStep = 'signin';
        try {
          const fresh = await tokens();
          step = 'follow';
          const view = (await commands.status(handle, fresh)) as PortalView;
          if (!mounted.current || b.followed.get(id) !== handle) return;
          const { caseId } = latest.current;
          const key = sessionKey(caseId, id);
          const pdf = view.page_pdf?.path;
          if (pdf) setSavedPdf((all) => (all[id] === pdf ? all : { ...all, [id]: pdf }));
          if (isFinalState(view.state)) endLiveFill(handle);

          if (view.state === 'create_needs_confirmation') {
            b.followed.delete(id);
            setState(id, { phase: 'confirm_create', again: false });
            return;
          }
          if (view.state === 'creating') b.creating.add(id);
          else if (b.creating.delete(id)) latest.current.refreshCase();

          const portal = portalNameOf(task.portal, i18n.language, t('portal.defaultName'));
          const where = t('portal.defaultName');
          if (view.state === 'needs_facts') {
            if (!b.factsSeen.has(id)) b.factsSeen.set(id, Date.now());
            const labels = view.labels ?? [];
            report(
              id,
              labels.length
                ? labels.map((label, i) => ({ key: `zirvan-needs-facts:${id}:${i}`, label, where, source: 'zirvan' as const }))
                : [
                    {
                      key: `zirvan-needs-facts:${id}:0`,
                      label: t('portal.needsFacts', { count: view.count ?? 0 }),
                      where,
                      source: 'zirvan',
                    },
                  ],
            );
          } else if (view.state === 'mismatch') {
            report(id, [
              {
                key: `zirvan-mismatch:${id}`,
                label: portalStatusText({ t, language: i18n.language, portal }, view),
                where,
                source: 'zirvan',
              },
            ]);
          } else if (view.state === 'review' || view.state === 'done') {
            report(id, []);
          }
          if (view.state === 'review') {
            b.inReview.add(id);
            b.reviewAsOf.set(id, view.as_of ?? null);
          }

          if (isReviewExpiry(view) && b.inReview.has(id)) {
            setState(id, { phase: 'review_expired', startedAt, asOf: b.reviewAsOf.get(id) ?? null });
            return;
          }
          if (view.state === 'failed') {
            failedKeptCache.set(key, { phase: 'failed_kept', view, at: Date.now() });
            failedCaseSnapshot.set(key, latest.current.snapshot);
          }
          if (view.state === 'cancelled') {
            b.followed.delete(id);
            setState(id, { phase: 'idle' });
          } else {
            setState(id, { phase: 'fill', handle, view, startedAt });
          }
          if (!isFinalState(view.state))
            b.timers.set(
              id,
              setTimeout(() => void poll(), interval),
            );
        } catch (error) {
          if (!mounted.current || b.followed.get(id) !== handle) return;
          fail(id, step, error);
        }
      };
      void poll();
    },
    [commands, tokens, interval, setState, report, fail, t, i18n.language],
  );

  const forget = useCallback(
    (taskId: string) => {
      const b = book.current;
      b.followed.delete(taskId);
      b.creating.delete(taskId);
      b.inReview.delete(taskId);
      b.factsSeen.delete(taskId);
      b.reviewAsOf.delete(taskId);
      clearTimer(taskId);
      const key = sessionKey(latest.current.caseId, taskId);
      factsKeptCache.delete(key);
      failedKeptCache.delete(key);
      failedCaseSnapshot.delete(key);
      setSavedPdf((all) => (all[taskId] ? { ...all, [taskId]: null } : all));
      report(taskId, []);
    },
    [report],
  );

  const start = useCallback(
    async (task: PortalTask, create: CreateConfirmation = 'ask') => {
      const id = task.taskId;
      const b = book.current;
      const current = latest.current;
      if (current.locked || b.starting.has(id)) return;
      b.starting.add(id);
      const before = statesRef.current[id];
      const wasUnconfirmed = before?.phase === 'fill' && before.view.state === 'create_unconfirmed';
      forget(id);
      setState(id, { phase: 'checking' });
      let step: FillStep = 'check';
      try {
        if (!(await current.beforeRun())) {
          setState(id, { phase: 'blocked', count: 1 });
          return;
        }
        const result = await current.runCheck();
        const entry = (result.tasks ?? []).find((x) => x.task_id === id) ?? null;
        const issues = (result.issues ?? []).filter((issue) => issue.task_id === id);
        const ready = entry?.ready === true;
        const only = issues.length === 1 ? issues[0]!.fix : null;
        if (!ready && only?.kind === 'portal_credential') {
          current.onCheck?.(result, false);
          const site = only.site || task.portal.site;
          if (site && only.holder_kind && only.holder_id) {
            setState(id, {
              phase: 'store_login',
              holder: { kind: only.holder_kind as CredentialHolder['kind'], id: only.holder_id },
              site,
            });
          } else {
            setState(id, { phase: 'blocked', count: 1 });
          }
          return;
        }
        current.onCheck?.(result, !ready);
        if (!ready) {
          setState(id, { phase: 'blocked', count: Math.max(1, entry?.blocking || issues.length) });
          return;
        }
        const stepOfTask = entry?.step ?? task.readiness?.step;
        if (create === 'ask' && stepOfTask === 'create') {
          setState(id, { phase: 'confirm_create', again: wasUnconfirmed });
          return;
        }
        const startedAt = Date.now();
        step = 'signin';
        const fresh = await tokens();
        step = 'start';
        const chosen = optionsRef.current[id] ?? defaultFillOptions;
        const handle = String(
          await commands.start(current.caseId, id, fresh, {
            show_browser: chosen.browser,
            page_pdf: chosen.pdf ? current.pagePdfName(task) : null,
            create,
          }),
        );
        if (!mounted.current) return;
        b.followed.set(id, handle);
        noteLiveFill({ caseId: current.caseId, caseName: current.caseName, taskId: id, handle });
        setState(id, { phase: 'fill', handle, view: { state: 'starting', page_pdf: null }, startedAt });
        follow(task, handle, startedAt);
      } catch (error) {
        if (mounted.current) fail(id, step, error);
      } finally {
        b.starting.delete(id);
      }
    },
    [commands, tokens, follow, forget, setState, fail],
  );

  const answer = useCallback(
    async (taskId: string, reply: PortalAnswer) => {
      const handle = book.current.followed.get(taskId);
      if (!handle) return;
      try {
        await commands.answer(handle, reply);
      } catch (error) {
        // The error stays in view: a later poll of this run must not replace it.
        book.current.followed.delete(taskId);
        clearTimer(taskId);
        if (mounted.current) fail(taskId, 'answer', error);
      }
    },
    [commands, fail],
  );

  /** "OK" on a stop for missing details: the run is cancelled and the stop is kept for the session. */
  const acknowledgeFacts = useCallback(
    async (taskId: string, view: PortalView) => {
      const at = book.current.factsSeen.get(taskId) ?? Date.now();
      await answer(taskId, { kind: 'cancel' });
      book.current.followed.delete(taskId);
      clearTimer(taskId);
      const kept: FactsKept = {
        phase: 'facts_kept',
        count: view.count ?? view.labels?.length ?? 0,
        labels: view.labels ?? [],
        supportRef: view.support_ref ?? null,
        at,
      };
      factsKeptCache.set(sessionKey(latest.current.caseId, taskId), kept);
      setState(taskId, kept);
    },
    [answer, setState],
  );

  const setPhase = setState;
  const setTaskOptions = useCallback((taskId: string, next: FillOptions) => setOptions((all) => ({ ...all, [taskId]: next })), []);

  // An open case page joins the fills of this case that are still live, asked again once the
  // case's portal tasks are known (the template may arrive after the case).
  const { caseId } = inputs;
  const taskIds = inputs.portalTasks.map((task) => task.taskId).join('\n');
  useEffect(() => {
    if (!taskIds) return;
    let cancelled = false;
    void (async () => {
      let pairs: unknown;
      try {
        pairs = await commands.activeFor(caseId);
      } catch {
        return;
      }
      if (cancelled || !Array.isArray(pairs)) return;
      for (const pair of pairs) {
        if (!Array.isArray(pair) || typeof pair[0] !== 'string' || typeof pair[1] !== 'string') continue;
        const [taskId, handle] = pair as [string, string];
        const task = latest.current.portalTasks.find((x) => x.taskId === taskId);
        if (!task || book.current.followed.has(taskId) || book.current.starting.has(taskId)) continue;
        book.current.followed.set(taskId, handle);
        noteLiveFill({ caseId, caseName: latest.current.caseName, taskId, handle });
        const startedAt = Date.now();
        setState(taskId, { phase: 'fill', handle, view: { state: 'starting', page_pdf: null }, startedAt });
        follow(task, handle, startedAt);
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [caseId, taskIds, commands, follow, setState]);

  useEffect(() => {
    mounted.current = true;
    const b = book.current;
    return () => {
      mounted.current = false;
      for (const timer of b.timers.values()) clearTimeout(timer);
      b.timers.clear();
      b.followed.clear();
    };
  }, []);

  /** What a block shows: its state, else the session's kept stop or failure, else idle. */
  const shownState = (taskId: string): PortalTaskState => {
    const key = sessionKey(inputs.caseId, taskId);
    return states[taskId] ?? factsKeptCache.get(key) ?? failedKeptCache.get(key) ?? { phase: 'idle' };
  };

  return {
    shownState,
    start,
    answer,
    acknowledgeFacts,
    setPhase,
    options: (taskId: string) => options[taskId] ?? defaultFillOptions,
    setOptions: setTaskOptions,
    savedPdf: (taskId: string) => savedPdf[taskId] ?? null,
  };
}
