// "Generate all": one check for every form still needed, then the forms' runs on a pool of workers
// as many as the machine recommends, and one toast for the batch.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { recommendedConcurrency } from '../../core/native/native';
import type { Requirements } from '../case-types';
import { batchWorkers, runPool, type FormTask } from './generation';
import type { FormRunState } from './use-form-run-state';
import type { Counters } from './use-form-runs';

let concurrency: Promise<number> | null = null;
export const recommended = () =>
  (concurrency ??= recommendedConcurrency().then(
    (n) => (Number.isFinite(n) && n > 0 ? n : 3),
    () => 3,
  ));

/** Runs every form that is needed, at most one batch at a time. */
export function useGenerateAll(
  state: FormRunState,
  runnable: FormTask[],
  beforeRun: () => Promise<boolean>,
  runOne: (task: FormTask, given: Requirements | null, counters: Counters | null) => Promise<void>,
) {
  const { t } = useTranslation();
  const { api, setPhase, serviceError, takeCheck, refreshCase, refreshRequirements } = state;
  const [batchRunning, setBatchRunning] = useState(false);

  const generateAll = async () => {
    if (runnable.length === 0 || batchRunning) return;
    setBatchRunning(true);
    try {
      for (const f of runnable) setPhase(f.id, { phase: 'running', step: 'checking' });
      if (!(await beforeRun())) {
        for (const f of runnable) setPhase(f.id, { phase: 'unsaved' });
        return;
      }
      let result: Requirements;
      try {
        result = (await api.check()) as Requirements;
        const checkedTasks = result.tasks ?? [];
        takeCheck(
          result,
          runnable.some((f) => {
            const c = checkedTasks.find((x) => x.task_id === f.id);
            return !!c && c.status !== 'not_required' && c.ready === false;
          }),
        );
      } catch (error) {
        for (const f of runnable) setPhase(f.id, serviceError(error, 'check'));
        return;
      }
      const counters: Counters = { saved: 0, blocked: 0, failed: 0, refreshRequirements: false };
      await runPool(runnable, batchWorkers(await recommended(), runnable.length), (f) => runOne(f, result, counters));
      const total = counters.saved + counters.blocked + counters.failed;
      if (counters.saved > 0 && counters.blocked + counters.failed === 0)
        toast.success(t('generate.batchSaved', { count: counters.saved }));
      else if (counters.saved > 0) toast.warning(t('generate.batchPartial', { saved: counters.saved, total }));
      else if (counters.blocked + counters.failed > 0)
        toast.error(t('generate.batchFailed', { count: counters.blocked + counters.failed }));
      if (counters.refreshRequirements) refreshRequirements();
      if (counters.saved > 0) refreshCase();
    } finally {
      setBatchRunning(false);
    }
  };

  return { batchRunning, generateAll };
}
