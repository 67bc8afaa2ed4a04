// The portal tasks of a case and the answers that only they ask for.
import type { LocalizedLabel } from '../i18n/i18n';
import type { PortalInfo } from './portal-status';

export interface CaseTaskRow {
  id?: string;
  task_id?: string;
  task_key?: string | null;
  status?: string | null;
}

/** A task as the requirements (and the check) report its readiness. */
export interface TaskReadiness {
  task_id?: string;
  task_key?: string | null;
  ready?: boolean | null;
  required?: boolean | null;
  status?: string | null;
  blocking?: number | null;
  /** "create" until the portal case number reached the case, then "fill". */
  step?: string | null;
}

export interface TemplateTargetInfo {
  kind?: string | null;
  task_key?: string | null;
  display_name?: LocalizedLabel | null;
  portal?: PortalInfo | null;
}

export interface PortalTask {
  taskId: string;
  taskKey: string;
  label: LocalizedLabel | null;
  portal: PortalInfo;
  readiness: TaskReadiness | null;
}

export const taskIdOf = (task: { id?: string; task_id?: string }) => task.id ?? task.task_id ?? '';

/** The case's tasks that are needed and have a website target in the template, in the case's order. */
export function portalTasksOf(
  caseTasks: readonly CaseTaskRow[] | null | undefined,
  targets: readonly TemplateTargetInfo[] | null | undefined,
  readiness: readonly TaskReadiness[] | null | undefined,
): PortalTask[] {
  const out: PortalTask[] = [];
  for (const task of caseTasks ?? []) {
    if (task.status === 'not_required') continue;
    const target = (targets ?? []).find((x) => x.kind === 'website' && x.task_key === task.task_key && x.portal);
    const taskId = taskIdOf(task);
    if (!target?.portal || !taskId) continue;
    out.push({
      taskId,
      taskKey: task.task_key ?? '',
      label: target.display_name ?? target.portal.display_name ?? null,
      portal: target.portal,
      readiness: (readiness ?? []).find((r) => r.task_id === taskId) ?? null,
    });
  }
  return out;
}

export interface StepItem {
  item: { kind?: string | null; participant_id?: string | null; ref?: string | null };
  targets?: readonly { task_id?: string | null }[] | null;
  follows?: readonly string[] | { participant_id?: string | null; ref?: string | null } | null;
}

const owner = (participantId: string | null | undefined) => participantId || 'application';
const followed = (entry: StepItem): string[] => {
  const f = entry.follows;
  if (!f) return [];
  if (Array.isArray(f)) return [...f];
  const one = f as { ref?: string | null };
  return one.ref ? [one.ref] : [];
};

/** The items targeted at the task, plus the inputs that follow one of them, found until none is added. */
export function portalStepItems<T extends StepItem>(items: readonly T[], taskId: string): T[] {
  const chosen = new Set<T>(items.filter((e) => (e.targets ?? []).some((x) => x.task_id === taskId)));
  for (let grew = true; grew;) {
    grew = false;
    for (const e of items) {
      if (chosen.has(e) || e.item.kind !== 'input') continue;
      const refs = followed(e);
      const leads = [...chosen].some(
        (c) => owner(c.item.participant_id) === owner(e.item.participant_id) && !!c.item.ref && refs.includes(c.item.ref),
      );
      if (leads) {
        chosen.add(e);
        grew = true;
      }
    }
  }
  return items.filter((e) => chosen.has(e));
}
