// A check's result taken into the cached requirements of a case, as the case page and the form
// generation both store it.
import type { Requirements } from '../case-types';

/**
 * The cached requirements with a check's result in them: its readiness, issues, notices and
 * truncations replace the old ones, its tasks replace those of the same id (others are kept), and
 * its blocking and ready-task counts go into the summary.
 */
export function mergeCheckResult(old: Requirements | undefined, result: Requirements): Requirements {
  const tasks = [...(old?.tasks ?? [])];
  for (const task of result.tasks ?? []) {
    const i = tasks.findIndex((x) => x.task_id === task.task_id);
    if (i >= 0) tasks[i] = { ...tasks[i], ...task };
    else tasks.push(task);
  }
  return {
    ...old,
    ready: result.ready,
    issues: result.issues ?? [],
    notices: result.notices ?? [],
    truncations: result.truncations ?? [],
    tasks,
    summary: { ...old?.summary, blocking: result.summary?.blocking, ready_tasks: result.summary?.ready_tasks },
  };
}
