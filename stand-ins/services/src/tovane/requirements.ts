// What a case needs, computed from its template, its participants, their fact ledgers, the
// records chosen for its slots and the answers of its questions: the requirement entries, the
// issues with what fixes them, the tasks and whether each is ready, the choice slots, notices and
// truncations, and for each task the data its form is filled with. The requirements, the check,
// the payload of a task and the "changed since" of a fill all come from this one evaluation.
import type { Notice, Truncation } from "@quillet/contract";
import { sha256Hex } from "../crypto.ts";
import { template, type Template, type TemplateTarget } from "./catalog.ts";
import type { ParticipantRow } from "./case-rows.ts";
import { addFactEntry } from "./requirement-facts.ts";
import { addInputEntry } from "./requirement-inputs.ts";
import { addRelatives } from "./requirement-relatives.ts";
import {
  APPLICATION,
  entryPlace,
  lower,
  portalLoginHolder,
  type Building,
  type CaseData,
  type Evaluating,
  type Evaluation,
  type EvaluationResult,
  type Issue,
  type Party,
  type TaskData,
  type TaskRow,
} from "./requirement-rules.ts";

export * from "./requirement-rules.ts";

/** The parts of a case's requirements that do not depend on the tasks' status, and the rest as a function of it. */
export interface CoreResult extends Omit<EvaluationResult, "view"> {
  parts: Omit<Evaluation, "tasks" | "summary" | "ready" | "evaluation_revision">;
  /** The tasks with their status, the summary, whether the case is ready and its evaluation revision. */
  taskView(taskRows: TaskRow[]): Pick<Evaluation, "tasks" | "summary" | "ready" | "evaluation_revision">;
}

/** The requirements of a case, computed from its data alone. */
export function computeRequirements(data: CaseData): CoreResult {
  const { row, today, participants, taskRows, selections, caseInputs, parties, credentials, webResults } = data;
  const tpl = template(row.template_id);

  const taskOf = new Map<string, TaskRow>(taskRows.map((t) => [t.task_key, t]));
  const issues: Issue[] = [];
  const notices: Notice[] = [];
  const truncations: Truncation[] = [];
  const slots: Record<string, unknown>[] = [];
  const items: Record<string, unknown>[] = [];
  const taskData = new Map<string, TaskData>(taskRows.map((t) => [t.id, { data: {}, sources: {}, blank: [] }]));
  const boxes = new Map<string, Map<string, Record<string, unknown>>>(taskRows.map((t) => [t.id, new Map()]));
  /** Issues counted against each task (by index into `issues`). */
  const blockingOf = new Map<string, Set<number>>(taskRows.map((t) => [t.id, new Set()]));
  const addIssue = (issue: Omit<Issue, "task_id">, targets: TemplateTarget[] | "all") => {
    const ids =
      targets === "all" ? taskRows.map((t) => t.id) : targets.flatMap((g) => (taskOf.get(g.task_key) ? [taskOf.get(g.task_key)!.id] : []));
    const index = issues.push({ ...issue, task_id: ids[0] ?? null }) - 1;
    for (const id of ids) blockingOf.get(id)?.add(index);
    return issue.code;
  };

  addMissingRoles(tpl, participants, addIssue);

  const required = (target: TemplateTarget) =>
    !target.required_with_roles || participants.some((p) => target.required_with_roles!.includes(p.role));
  const activeTargets = (tpl?.targets ?? []).filter(required);

  const boxFields = new Map<string, string>();
  const ev: Evaluating = {
    data,
    tpl,
    parties,
    selections,
    activeTargets,
    taskOf,
    items,
    slots,
    notices,
    truncations,
    taskData,
    boxes,
    boxFields,
    addIssue,
  };
  for (const b of gatherEntries(activeTargets, parties).values()) {
    const place = entryPlace(ev, b);
    if (b.need.kind === "input") addInputEntry(ev, b, b.need, place);
    else addFactEntry(ev, b, b.need, place);
  }

  const { relativeRecords, reverseRows, openQuestions } = addRelatives(ev);
  addPortalLogins(ev);
  addSignDeclarations(ev);
  const orphaned = orphanedInputs(items, caseInputs.answers, parties);

  const taskView = (currentTasks: TaskRow[]) => {
    const tasks = currentTasks.map((task) => {
      const target = tpl?.targets.find((g) => g.task_key === task.task_key);
      const needed = target ? required(target) : false;
      const blocking = blockingOf.get(task.id)?.size ?? 0;
      const web = target?.kind === "website";
      const opened = webResults.some((w) => w.task_id === task.id && !!(JSON.parse(w.body) as Record<string, unknown>).portal_case_number);
      return {
        task_id: task.id,
        task_key: task.task_key,
        kind: target?.kind ?? null,
        form_id: target?.binding.form_id ?? null,
        participant_id: target?.participant_role
          ? (participants.find((p) => p.role === target.participant_role && p.ordinal === 1)?.id ?? null)
          : null,
        required: needed,
        ready: needed && blocking === 0,
        status: needed ? task.status : "not_required",
        revision: task.revision,
        step: web ? (opened ? "fill" : "create") : null,
        blocking,
        not_required_reason: needed ? null : (target?.not_required_reason ?? "other"),
      };
    });
    const readyTasks = tasks.filter((x) => x.ready).length;
    const requiredTasks = tasks.filter((x) => x.required).length;

    const stamp = {
      application: [row.revision, row.status, row.representative_id, row.portal_login, row.representation_revision],
      participants: parties.map((x) => [x.p.id, x.p.role, x.p.ordinal, x.holderId, x.facts.map((f) => `${f.id}@${f.revision}`), x.answers]),
      reverse_links: [...reverseRows.entries()].map(([id, rows]) => [id, rows.map((f) => `${f.id}@${f.revision}`)]).sort(),
      import_questions: openQuestions ? [...openQuestions.entries()].map(([id, qs]) => [id, qs.map((q) => q.key)]).sort() : [],
      relatives: [...relativeRecords.entries()].map(([id, facts]) => [id, facts.map((f) => `${f.id}@${f.revision}`)]).sort(),
      selections: selections.map((s) => [s.participant_id, s.slot, s.ordinal, s.fact_id, s.explicit_none, s.revision]).sort(),
      case_inputs: caseInputs,
      tasks: currentTasks.map((x) => [x.id, x.status, x.revision]),
      credentials: credentials.map((c) => `${c.holder_kind}/${c.holder_id}/${c.site}`).sort(),
      web_results: webResults.length,
      today,
    };

    return {
      tasks,
      summary: { blocking: issues.length, ready_tasks: readyTasks },
      ready: requiredTasks > 0 && readyTasks === requiredTasks,
      evaluation_revision: sha256Hex(JSON.stringify(stamp)).slice(0, 16),
    };
  };

  return {
    parts: { items, issues, selections: slots, notices, truncations, orphaned_inputs: orphaned },
    taskView,
    taskData,
    boxes,
    boxFields,
  };
}

/** Roles the case still lacks block every task. */
function addMissingRoles(tpl: Template | undefined, participants: ParticipantRow[], addIssue: Evaluating["addIssue"]): void {
  for (const r of tpl?.roles ?? []) {
    if (r.role === "representative") continue;
    for (let ordinal = 1; ordinal <= r.min; ordinal++) {
      if (participants.some((p) => p.role === r.role && p.ordinal === ordinal)) continue;
      addIssue(
        {
          code: "participant_missing",
          detail: r.role,
          message: { en: `Add the ${lower(r.display_name).en} to this case.`, zh: `请为本案添加${r.display_name.zh}。` },
          fact_ids: [],
          fix: { kind: "participant", role: r.role, ordinal },
        },
        "all",
      );
    }
  }
}

/** The entries of facts and questions: one per participant and need, merged over the targets that ask for it. */
function gatherEntries(activeTargets: TemplateTarget[], parties: Party[]): Map<string, Building> {
  const building = new Map<string, Building>();
  for (const target of activeTargets) {
    for (const need of target.needs) {
      if (need.kind === "relative") continue;
      const owners: (Party | null)[] = need.role === APPLICATION ? [null] : parties.filter((x) => x.p.role === need.role);
      for (const party of owners) {
        const key = `${party?.p.id ?? APPLICATION}|${need.kind}|${need.kind === "fact" ? need.fact : need.ref}`;
        let b = building.get(key);
        if (!b) {
          b = { key, need, party, targets: [], needs: [], fields: new Set(), required: new Set(), optional: true };
          building.set(key, b);
        }
        b.targets.push(target);
        b.needs.push(need);
        b.optional &&= need.optional === true;
        if (need.kind === "fact") {
          for (const k of Object.keys(need.fields)) b.fields.add(k);
          for (const k of need.required) b.required.add(k);
        }
      }
    }
  }
  return building;
}

/** Portal logins: a website task needs the login of whoever signs in to its portal. */
function addPortalLogins(ev: Evaluating): void {
  const { row, participants, credentials } = ev.data;
  for (const target of ev.activeTargets) {
    if (target.kind !== "website" || !target.portal) continue;
    const loginHolder = portalLoginHolder(row, participants, target);
    if (!loginHolder) continue;
    const has = credentials.some(
      (c) => c.holder_kind === loginHolder.kind && c.holder_id === loginHolder.id && c.site === target.portal!.site,
    );
    if (!has) {
      ev.addIssue(
        {
          code: "portal_credential_missing",
          detail: target.portal.site,
          message: { en: `Enter the ${target.portal.display_name.en} login.`, zh: `请填写${target.portal.display_name.zh}的登录信息。` },
          fact_ids: [],
          fix: { kind: "portal_credential", holder_kind: loginHolder.kind, holder_id: loginHolder.id, site: target.portal.site },
        },
        [target],
      );
    }
  }
}

/** The declaration to sign, a notice printed with each form that has one. */
function addSignDeclarations(ev: Evaluating): void {
  for (const target of ev.activeTargets) {
    const task = ev.taskOf.get(target.task_key);
    if (task && target.kind === "form" && target.sign_declaration) {
      ev.notices.push({
        code: "sign_declaration",
        kind: "sign_declaration",
        task_id: task.id,
        form_id: target.binding.form_id,
        form_name: target.display_name,
        message: target.sign_declaration,
      });
    }
  }
}

/** Stored answers that no shown question asks for. */
function orphanedInputs(
  items: Record<string, unknown>[],
  caseAnswers: Record<string, unknown>,
  parties: Party[],
): Evaluation["orphaned_inputs"] {
  const orphaned: Evaluation["orphaned_inputs"] = [];
  const activeRefs = new Map<string, Set<string>>();
  for (const entry of items) {
    const item = entry.item as Record<string, unknown>;
    if (item.kind !== "input" || entry.status === "inactive") continue;
    const pid = (item.participant_id as string | undefined) ?? APPLICATION;
    const set = activeRefs.get(pid) ?? new Set<string>();
    set.add(item.ref as string);
    activeRefs.set(pid, set);
  }
  const allAnswers: [string, Record<string, unknown>][] = [
    [APPLICATION, caseAnswers],
    ...parties.map((x) => [x.p.id, x.answers] as [string, Record<string, unknown>]),
  ];
  for (const [pid, answers] of allAnswers) {
    for (const [ref, value] of Object.entries(answers)) {
      if (!activeRefs.get(pid)?.has(ref)) orphaned.push({ participant_id: pid, ref, value });
    }
  }
  return orphaned;
}
