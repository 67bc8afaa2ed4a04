// What a case needs, computed from its template, its participants, their fact ledgers, the
// records chosen for its slots and the answers of its questions: the requirement entries, the
// issues with what fixes them, the tasks and whether each is ready, the choice slots, notices and
// truncations, and for each task the data its form is filled with. The requirements, the check,
// the payload of a task and the "changed since" of a fill all come from this one evaluation.
import type { Notice, Truncation } from "@quillet/contract";
import { sha256Hex } from "../crypto.ts";
import { template, type FactNeed, type InputNeed, type TemplateTarget } from "./catalog.ts";
import type { FactRecord } from "./records.ts";
import { addRelatives } from "./requirement-relatives.ts";
import {
  answerProblem,
  APPLICATION,
  asText,
  conditionValues,
  continuationNotice,
  domainOf,
  fieldNames,
  fieldsOf,
  isExpired,
  isNone,
  lower,
  newestFirst,
  portalLoginHolder,
  rowMatches,
  slotLabel,
  truncationOf,
  type Building,
  type CaseData,
  type Evaluation,
  type EvaluationResult,
  type FieldSource,
  type Issue,
  type Party,
  type TaskData,
  type TaskRow,
} from "./requirement-rules.ts";
import { boxPrefix, newRowValues, REPRESENTATIVE_FIELD, rowBox } from "./templates.ts";
import { filled, holds } from "./fields.ts";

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

  // Roles the case still lacks block every task.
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

  const required = (target: TemplateTarget) =>
    !target.required_with_roles || participants.some((p) => target.required_with_roles!.includes(p.role));
  const activeTargets = (tpl?.targets ?? []).filter(required);

  // Gather the entries: one per participant and need, merged over the targets that ask for it.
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

  const answersOf = (party: Party | null) => (party ? party.answers : caseInputs.answers);
  // The case's own questions may depend on the representation as well as on the answers.
  const conditionsOf = (party: Party | null) =>
    party
      ? conditionValues(party.answers)
      : { ...conditionValues(caseInputs.answers), [REPRESENTATIVE_FIELD]: row.representative_id ?? "" };
  const boxFields = new Map<string, string>();
  /** Puts a box's value into the data of the target's task (undefined: left blank on purpose; null: missing). */
  const put = (
    b: Building,
    target: TemplateTarget,
    path: string,
    value: unknown,
    source: FieldSource,
    entry: Record<string, unknown>,
    field?: string,
  ) => {
    if (field) boxFields.set(path, field);
    if (!b.party && b.need.role !== APPLICATION) return;
    {
      const task = taskOf.get(target.task_key);
      if (!task) return;
      const boxesOfTask = boxes.get(task.id)!;
      boxesOfTask.set(path, entry);
      const d = taskData.get(task.id)!;
      if (value === undefined) {
        d.blank.push(path);
        return;
      }
      const text = typeof value === "number" ? value : asText(value);
      if (text === "") return;
      const limit = target.portal_limits?.[path.slice(path.indexOf(".") + 1)];
      const length = typeof text === "string" ? [...text].length : 0;
      if (limit !== undefined && length > limit) truncations.push(truncationOf(task.id, target, b.need, path, field, entry, limit, length));
      d.data[path] = text;
      d.sources[path] = source;
    }
  };

  for (const b of building.values()) {
    const participantId = b.party?.p.id ?? APPLICATION;
    const ordinal = b.party?.p.ordinal ?? 1;
    const prefix = tpl ? boxPrefix(tpl, b.need.role, ordinal) : b.need.role;
    const holder = {
      person_id: b.party?.kind === "person" ? b.party.holderId : null,
      employer_id: b.party?.kind === "employer" ? b.party.holderId : null,
    };
    const targetIds = b.targets.flatMap((g) =>
      taskOf.get(g.task_key) ? [{ task_id: taskOf.get(g.task_key)!.id, task_key: g.task_key }] : [],
    );
    const shown = holds(b.need.shown_when, conditionsOf(b.party));

    if (b.need.kind === "input") {
      const need = b.need;
      const answers = answersOf(b.party);
      const values = conditionValues(answers);
      const domain = domainOf(need, values);
      const stored = answers[need.ref];
      let status = "unset";
      let value: unknown = null;
      let derived = false;
      let follows: { participant_id: string; ref: string } | null = null;
      const codes: string[] = [];
      const entry: Record<string, unknown> = {};
      const inputFix = { kind: "input", participant_id: participantId, ref: need.ref };
      if (need.follows) {
        const leader = parties.find((x) => x.p.role === need.follows && x.p.ordinal === 1);
        if (leader) follows = { participant_id: leader.p.id, ref: need.ref };
      }
      if (!shown) {
        status = "inactive";
      } else if (isNone(stored)) {
        if (need.none_allowed) status = "known_none";
        else {
          status = "invalid";
          codes.push(
            addIssue(
              {
                code: "value_invalid",
                detail: "none_not_allowed",
                message: { en: `${need.display_name.en}: an answer is needed.`, zh: `${need.display_name.zh}：需要回答。` },
                fact_ids: [],
                fix: inputFix,
              },
              b.targets,
            ),
          );
        }
      } else if (typeof stored === "string" && stored.trim() !== "") {
        value = stored.trim();
        const problem = answerProblem(need, value as string, domain);
        if (problem) {
          status = "invalid";
          codes.push(addIssue({ ...problem, fact_ids: [], fix: inputFix }, b.targets));
        } else status = "known";
      } else if (follows) {
        const led = parties.find((x) => x.p.id === follows!.participant_id)?.answers[need.ref];
        if (typeof led === "string" && led.trim() !== "" && !answerProblem(need, led.trim(), domain)) {
          status = "known";
          value = led.trim();
          derived = true;
        }
      }
      if (status === "unset" && !b.optional) {
        codes.push(
          addIssue(
            {
              code: "input_unset",
              detail: need.ref,
              message: { en: `Answer: ${need.display_name.en}`, zh: `请回答：${need.display_name.zh}` },
              fact_ids: [],
              fix: inputFix,
            },
            b.targets,
          ),
        );
      }
      Object.assign(entry, {
        item: { kind: "input", ...(b.party ? { participant_id: participantId } : {}), ...holder, ref: need.ref },
        status,
        optional: b.optional,
        issue_codes: codes,
        display_name: need.display_name,
        value,
        derived,
        targets: targetIds,
        type: need.type,
        format: need.format ?? null,
        enum: need.enum ?? null,
        value_names: need.value_names ?? null,
        domain,
        domain_by: need.domain_by ?? null,
        pattern: need.pattern ?? null,
        pattern_note: need.pattern_note ?? null,
        max_length: need.max_length ?? null,
        minimum: need.minimum ?? null,
        maximum: need.maximum ?? null,
        none_allowed: need.none_allowed === true,
        group: need.group ?? null,
        section: need.section ?? null,
        follows,
        shown_when: need.shown_when ?? null,
        note: need.note ?? null,
      });
      items.push(entry);
      const source: FieldSource = {
        kind: "task_input",
        participant_id: participantId,
        ref: need.ref,
        fact_id: null,
        fact_type: null,
        ...holder,
      };
      b.targets.forEach((target, i) => {
        const path = `${prefix}.${(b.needs[i] as InputNeed).box}`;
        if (status === "known")
          put(b, target, path, need.type === "integer" || need.type === "number" ? Number(value) : value, source, entry);
        else if (status === "known_none" || status === "inactive") put(b, target, path, undefined, source, entry);
        else put(b, target, path, null, source, entry);
      });
      continue;
    }

    // A fact of the participant's record.
    const need = b.need;
    const party = b.party!;
    const rows = party.facts.filter((f) => f.fact_type === need.fact_type && rowMatches(need, fieldsOf(f)));
    const absent = need.none_kind
      ? party.facts.find((f) => f.fact_type === "fact_absence" && fieldsOf(f).kind === need.none_kind)
      : undefined;
    const fields = [...b.fields];
    const requiredFields = [...b.required];
    const rowFields = [{ fact_type: need.fact_type, required: requiredFields, fields }];
    const factFix = (factId: string | null) => ({
      kind: "fact",
      participant_id: participantId,
      fact: need.fact,
      fact_type: need.fact_type,
      fact_id: factId,
      ...holder,
    });
    const base = (extra: Record<string, unknown>, status: string, codes: string[], value: unknown) => ({
      item: {
        kind: "fact",
        participant_id: participantId,
        ...holder,
        fact_type: need.fact_type,
        fact: need.fact,
        fact_id: null,
        field: null,
        fields,
        missing_fields: [],
        slot: need.slot?.name ?? (need.history ? need.fact : null),
        ordinal: 1,
        relative: null,
        ref: null,
        new_row: null,
        ...extra,
      },
      status,
      optional: b.optional,
      issue_codes: codes,
      display_name: need.display_name,
      slot_display_name: need.slot?.display_name ?? null,
      presence_indicator: false,
      value,
      can_add: true,
      derived: false,
      row_fields: rowFields,
      note: null,
      targets: targetIds,
      none_allowed: need.slot?.none_allowed === true || need.none_kind !== undefined,
      shown_when: need.shown_when ?? null,
      history: need.history !== undefined,
    });
    const printed = (r: FactRecord) => {
      const f = fieldsOf(r);
      return Object.fromEntries(fields.map((k) => [k, f[k] ?? null]));
    };
    const missingOf = (r: FactRecord) => requiredFields.filter((k) => !filled(fieldsOf(r)[k]));
    const source = (r: FactRecord | null): FieldSource => ({
      kind: "fact",
      participant_id: participantId,
      ref: need.fact,
      fact_id: r?.id ?? null,
      fact_type: need.fact_type,
      ...holder,
    });
    /** A row's boxes on every form that asks for it (a history row only where the form has that many rows). */
    const putRow = (r: FactRecord, entry: Record<string, unknown>, row?: number) => {
      const f = fieldsOf(r);
      b.targets.forEach((target, i) => {
        const own = b.needs[i] as FactNeed;
        if (row && row > (own.history?.max ?? 0)) return;
        for (const [key, box] of Object.entries(own.fields))
          put(b, target, `${prefix}.${row ? rowBox(own, row, box) : box}`, f[key] ?? null, source(r), entry, key);
      });
    };
    const putBlank = (entry: Record<string, unknown>, intentional: boolean) => {
      b.targets.forEach((target, i) => {
        const own = b.needs[i] as FactNeed;
        const rowsToBlank = own.history?.max ?? 0;
        for (const [key, box] of Object.entries(own.fields)) {
          if (rowsToBlank === 0) put(b, target, `${prefix}.${box}`, intentional ? undefined : null, source(null), entry, key);
          for (let n = 1; n <= rowsToBlank; n++)
            put(b, target, `${prefix}.${rowBox(own, n, box)}`, intentional ? undefined : null, source(null), entry, key);
        }
      });
    };
    const incomplete = (r: FactRecord, missing: string[]) =>
      addIssue(
        {
          code: "fact_missing",
          detail: missing.join(","),
          message: {
            en: `${need.display_name.en}: fill in ${fieldNames(need.fact_type, missing).en}.`,
            zh: `${need.display_name.zh}：请填写${fieldNames(need.fact_type, missing).zh}。`,
          },
          fact_ids: [r.id],
          fix: factFix(r.id),
        },
        b.targets,
      );
    const noneRecorded = () =>
      addIssue(
        {
          code: "fact_missing",
          detail: need.fact,
          message: { en: `Add ${lower(need.display_name).en}.`, zh: `请添加${need.display_name.zh}。` },
          fact_ids: [],
          fix: { ...factFix(null), new_row: Object.keys(newRowValues(need)).length ? newRowValues(need) : null },
        },
        b.targets,
      );

    if (!shown) {
      const entry = base({}, "inactive", [], null);
      items.push(entry);
      putBlank(entry, true);
      continue;
    }
    if (absent && !rows.length) {
      const entry = base({ fact_id: absent.id }, "known_none", [], null);
      items.push(entry);
      putBlank(entry, true);
      continue;
    }

    if (need.history) {
      const sorted = [...rows].sort(newestFirst);
      if (!sorted.length) {
        const codes = b.optional ? [] : [noneRecorded()];
        const entry = base({ new_row: {} }, "missing", codes, null);
        items.push(entry);
        putBlank(entry, b.optional);
        continue;
      }
      sorted.forEach((r, index) => {
        const missing = missingOf(r);
        const codes = missing.length && !b.optional ? [incomplete(r, missing)] : [];
        const entry = base(
          { fact_id: r.id, ordinal: index + 1, missing_fields: missing },
          missing.length ? "missing" : "known",
          codes,
          printed(r),
        );
        items.push(entry);
        putRow(r, entry, index + 1);
      });
      b.targets.forEach((target, i) => {
        const max = (b.needs[i] as FactNeed).history?.max ?? 0;
        const task = taskOf.get(target.task_key);
        if (!task || sorted.length <= max) return;
        const over = sorted.slice(max);
        notices.push(continuationNotice(task.id, target, participantId, need, over, max));
      });
      continue;
    }

    if (need.slot) {
      const slot = need.slot;
      const stored = selections.find((s) => s.participant_id === participantId && s.slot === slot.name && s.ordinal === 1);
      const options = rows.map((r) => ({
        fact_id: r.id,
        fact_type: r.fact_type,
        label: slotLabel(r),
        note: null,
        expired: isExpired(r, today),
      }));
      const slotRecord: Record<string, unknown> = {
        participant_id: participantId,
        slot: slot.name,
        ordinal: 1,
        fact_type: need.fact_type,
        ...holder,
        display_name: slot.display_name,
        on_form: true,
        none_allowed: slot.none_allowed === true,
        options,
        new_row_values: newRowValues(need),
        new_row_required: requiredFields,
        new_row_empty: need.current_only ? ["valid_to"] : [],
        new_row_choices: {},
        current: stored ? { fact_id: stored.fact_id, explicit_none: stored.explicit_none === 1, revision: stored.revision } : null,
      };
      slots.push(slotRecord);
      let chosen: FactRecord | undefined;
      let state: string;
      const codes: string[] = [];
      if (stored?.explicit_none) {
        state = "chosen";
      } else if (stored?.fact_id) {
        chosen = rows.find((r) => r.id === stored.fact_id);
        state = chosen ? "chosen" : "stale";
      } else {
        state = rows.length === 0 ? "empty" : rows.length === 1 ? "chosen" : "choose";
        chosen = rows.length === 1 ? rows[0] : undefined;
      }
      slotRecord.state = state;
      const selectionFix = { kind: "selection", participant_id: participantId, slot: slot.name, ordinal: 1, ...holder };
      let entry: Record<string, unknown>;
      if (stored?.explicit_none) {
        entry = base({}, slot.none_allowed ? "known_none" : "invalid", [], null);
        if (!slot.none_allowed)
          codes.push(
            addIssue(
              {
                code: "selection_required",
                detail: slot.name,
                message: { en: `Choose the ${lower(slot.display_name).en}.`, zh: `请选择${slot.display_name.zh}。` },
                fact_ids: [],
                fix: selectionFix,
              },
              b.targets,
            ),
          );
        putBlank(entry, slot.none_allowed === true);
      } else if (state === "stale") {
        codes.push(
          addIssue(
            {
              code: "selection_stale",
              detail: slot.name,
              message: {
                en: `The chosen ${lower(slot.display_name).en} no longer fits: choose again.`,
                zh: `所选${slot.display_name.zh}已不适用，请重新选择。`,
              },
              fact_ids: stored?.fact_id ? [stored.fact_id] : [],
              fix: selectionFix,
            },
            b.targets,
          ),
        );
        entry = base({}, "selection_stale", codes, null);
        putBlank(entry, false);
      } else if (state === "choose") {
        codes.push(
          addIssue(
            {
              code: "selection_required",
              detail: slot.name,
              message: { en: `Choose the ${lower(slot.display_name).en} for this case.`, zh: `请为本案选择${slot.display_name.zh}。` },
              fact_ids: rows.map((r) => r.id),
              fix: selectionFix,
            },
            b.targets,
          ),
        );
        entry = base({}, "selection_required", codes, null);
        putBlank(entry, false);
      } else if (!chosen) {
        if (!b.optional) codes.push(noneRecorded());
        entry = base({ new_row: slotRecord.new_row_values }, "missing", codes, null);
        putBlank(entry, b.optional);
      } else {
        const missing = missingOf(chosen);
        if (missing.length && !b.optional) codes.push(incomplete(chosen, missing));
        entry = base({ fact_id: chosen.id, missing_fields: missing }, missing.length ? "missing" : "known", codes, printed(chosen));
        putRow(chosen, entry);
      }
      slotRecord.issue_codes = codes;
      items.push(entry);
      continue;
    }

    const r = rows[0];
    if (!r) {
      const codes = b.optional ? [] : [noneRecorded()];
      const entry = base({ new_row: {} }, "missing", codes, null);
      items.push(entry);
      putBlank(entry, b.optional);
      continue;
    }
    const missing = missingOf(r);
    const codes = missing.length && !b.optional ? [incomplete(r, missing)] : [];
    const entry = base({ fact_id: r.id, missing_fields: missing }, missing.length ? "missing" : "known", codes, printed(r));
    items.push(entry);
    putRow(r, entry);
  }

  const { relativeRecords, reverseRows, openQuestions } = addRelatives({
    data,
    tpl,
    parties,
    selections,
    activeTargets,
    taskOf,
    items,
    slots,
    notices,
    taskData,
    boxes,
    addIssue,
  });

  // Portal logins: a website task needs the login of whoever signs in to its portal.
  for (const target of activeTargets) {
    if (target.kind !== "website" || !target.portal) continue;
    const loginHolder = portalLoginHolder(row, participants, target);
    if (!loginHolder) continue;
    const has = credentials.some(
      (c) => c.holder_kind === loginHolder.kind && c.holder_id === loginHolder.id && c.site === target.portal!.site,
    );
    if (!has) {
      addIssue(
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

  // Notices printed with each form.
  for (const target of activeTargets) {
    const task = taskOf.get(target.task_key);
    if (task && target.kind === "form" && target.sign_declaration) {
      notices.push({
        code: "sign_declaration",
        kind: "sign_declaration",
        task_id: task.id,
        form_id: target.binding.form_id,
        form_name: target.display_name,
        message: target.sign_declaration,
      });
    }
  }

  // Stored answers that no shown question asks for.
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
    [APPLICATION, caseInputs.answers],
    ...parties.map((x) => [x.p.id, x.answers] as [string, Record<string, unknown>]),
  ];
  for (const [pid, answers] of allAnswers) {
    for (const [ref, value] of Object.entries(answers)) {
      if (!activeRefs.get(pid)?.has(ref)) orphaned.push({ participant_id: pid, ref, value });
    }
  }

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
