// A case's tasks and their receipts: the payload a form is filled from, the mapping of the PDF
// form service's validation back onto the case, the result of a fill, and marking a task done.
import type { AppContext } from "../context.ts";
import { randomId } from "../crypto.ts";
import { ApiError, bodyObject, json, type Reply } from "../http.ts";
import { getApplication, type ApplicationRow } from "./case-rows.ts";
import { formDescription, template } from "./catalog.ts";
import { dayIn, invalidRequest } from "./fields.ts";
import { expectedRevision } from "./fact-writes.ts";
import { evaluate } from "./case-data.ts";
import { canonicalHash, type EvaluationResult } from "./requirements.ts";
import type { TovaneContext } from "./types.ts";

interface TaskRow {
  id: string;
  application_id: string;
  task_key: string;
  status: string;
  revision: number;
}

export interface ReceiptRow {
  id: string;
  application_id: string;
  task_id: string;
  kind: string;
  body: string;
  created_at: number;
}

const iso = (ms: number) => new Date(ms).toISOString();

function getTask(app: AppContext, row: ApplicationRow, taskId: string): TaskRow {
  const task = app.db.prepare("SELECT * FROM tasks WHERE application_id = ? AND id = ?").get(row.id, taskId) as TaskRow | undefined;
  if (!task) throw new ApiError(404, "not_found", "The task was not found.", { task_id: taskId });
  return task;
}

function getReceipt(app: AppContext, row: ApplicationRow, receiptId: string): ReceiptRow {
  const r = app.db.prepare("SELECT * FROM receipts WHERE application_id = ? AND id = ?").get(row.id, receiptId) as ReceiptRow | undefined;
  if (!r) throw new ApiError(404, "not_found", "The receipt was not found.", { receipt_id: receiptId });
  return r;
}

export function receiptView(r: ReceiptRow) {
  return {
    receipt_id: r.id,
    task_id: r.task_id,
    created_at: iso(r.created_at),
    ...(JSON.parse(r.body) as Record<string, unknown>),
    kind: r.kind,
  };
}

/** Records a receipt of a task (the form payload here; the portal's web payload and web result elsewhere). */
export function addReceipt(
  app: AppContext,
  applicationId: string,
  taskId: string,
  kind: string,
  body: Record<string, unknown>,
  now: number,
): string {
  const id = randomId("rcpt");
  app.db
    .prepare("INSERT INTO receipts (id, application_id, task_id, kind, body, created_at) VALUES (?, ?, ?, ?, ?, ?)")
    .run(id, applicationId, taskId, kind, JSON.stringify(body), now);
  return id;
}

function saveReceiptBody(app: AppContext, r: ReceiptRow, body: Record<string, unknown>): void {
  app.db.prepare("UPDATE receipts SET body = ? WHERE id = ?").run(JSON.stringify(body), r.id);
}

/** The data of a task's form and its hash, as a payload would carry them now. */
export function formData(result: EvaluationResult, taskId: string) {
  const d = result.taskData.get(taskId) ?? { data: {}, sources: {}, blank: [] };
  return { ...d, sha256: canonicalHash(d.data) };
}

/** The tasks of the case record: each with its last fill and whether its data changed since. */
export function taskViews(app: AppContext, row: ApplicationRow, now: number) {
  const tpl = template(row.template_id);
  const tasks = app.db.prepare("SELECT * FROM tasks WHERE application_id = ? ORDER BY seq").all(row.id) as TaskRow[];
  const receipts = app.db
    .prepare("SELECT * FROM receipts WHERE application_id = ? AND kind = 'payload_issued' ORDER BY created_at, rowid")
    .all(row.id) as ReceiptRow[];
  const fills = new Map<string, Record<string, unknown>>();
  for (const r of receipts) {
    const body = JSON.parse(r.body) as Record<string, unknown>;
    const fill = body.fill as Record<string, unknown> | undefined;
    if (fill?.status === "succeeded") fills.set(r.task_id, body);
  }
  const result = fills.size ? evaluate(app, row, now) : null;
  const evaluated = new Map((result?.view.tasks ?? []).map((t) => [t.task_id as string, t]));
  return tasks.map((task) => {
    const target = tpl?.targets.find((x) => x.task_key === task.task_key);
    const filled = fills.get(task.id);
    const fill = filled?.fill as Record<string, unknown> | undefined;
    const e = evaluated.get(task.id);
    return {
      id: task.id,
      task_key: task.task_key,
      kind: target?.kind ?? null,
      form_id: target?.binding.form_id ?? null,
      status: task.status,
      revision: task.revision,
      participant_id: (e?.participant_id as string | null | undefined) ?? null,
      last_fill: filled
        ? {
            filled_at: fill!.recorded_at,
            as_of: (filled.binding as Record<string, unknown>).as_of,
            changed_since: formData(result!, task.id).sha256 !== filled.data_sha256,
          }
        : null,
      not_required_reason: (e?.not_required_reason as string | null | undefined) ?? null,
    };
  });
}

export function recentReceipts(app: AppContext, row: ApplicationRow) {
  return (
    app.db
      .prepare("SELECT * FROM receipts WHERE application_id = ? ORDER BY created_at DESC, rowid DESC LIMIT 20")
      .all(row.id) as ReceiptRow[]
  ).map((r) => {
    const { field_sources: _sources, ...rest } = receiptView(r) as Record<string, unknown>;
    return rest;
  });
}

function refuseLocked(row: ApplicationRow): void {
  if (row.status !== "open") {
    throw new ApiError(409, "application_locked", "This case is marked Submitted or Closed. Reopen it to make changes.", {
      status: row.status,
    });
  }
}

/** POST …/tasks/{task}/payload: the form's data from the requirements, under a new receipt. */
export function issuePayload(app: AppContext, ctx: TovaneContext): Reply {
  const row = getApplication(app, ctx.account, ctx.params.id!);
  const task = getTask(app, row, ctx.params.taskId!);
  const tpl = template(row.template_id);
  const target = tpl?.targets.find((x) => x.task_key === task.task_key);
  const form = target ? formDescription(target.binding.form_id) : undefined;
  if (!target || !form) throw new ApiError(404, "not_found", "The task has no form.", { task_id: task.id });
  const result = evaluate(app, row, ctx.now);
  const view = result.view.tasks.find((t) => t.task_id === task.id)!;
  if (!view.required) {
    throw new ApiError(409, "not_ready", "This form is not needed for the case.", {
      task_id: task.id,
      not_required_reason: view.not_required_reason,
    });
  }
  if (!view.ready) {
    throw new ApiError(409, "not_ready", "This form still has items to fix.", {
      task_id: task.id,
      blocking: view.blocking,
      issues: result.view.issues.filter((i) => i.task_id === task.id).map((i) => i.code),
    });
  }
  const data = formData(result, task.id);
  const binding = { form_id: form.form_id, revision_id: form.revision_id, schema_version: form.schema_version, as_of: dayIn(ctx.now) };
  const fill_job_request = { form_id: form.form_id, revision_id: form.revision_id, schema_version: form.schema_version, data: data.data };
  const payload_sha256 = canonicalHash({ binding, fill_job_request });
  const body = {
    binding,
    payload_sha256,
    data_sha256: data.sha256,
    evaluation_revision: result.view.evaluation_revision,
    field_sources: data.sources,
    intentionally_blank: data.blank,
  };
  const receipt_id = addReceipt(app, row.id, task.id, "payload_issued", body, ctx.now);
  return json(200, { receipt_id, task_id: task.id, binding, fill_job_request, payload_sha256 });
}

export function readReceipt(app: AppContext, ctx: TovaneContext): Reply {
  const row = getApplication(app, ctx.account, ctx.params.id!);
  return json(200, receiptView(getReceipt(app, row, ctx.params.receiptId!)));
}

function payloadReceipt(app: AppContext, row: ApplicationRow, receiptId: string): { r: ReceiptRow; body: Record<string, unknown> } {
  const r = getReceipt(app, row, receiptId);
  if (r.kind !== "payload_issued") throw new ApiError(404, "not_found", "That receipt is not a form payload.", { receipt_id: receiptId });
  return { r, body: JSON.parse(r.body) as Record<string, unknown> };
}

const listOf = (v: unknown, field: string): Record<string, unknown>[] => {
  if (v === undefined || v === null) return [];
  if (!Array.isArray(v) || v.some((x) => !x || typeof x !== "object"))
    throw invalidRequest(field, `${field} must be a list of objects.`, `${field} 必须为对象列表。`);
  return v as Record<string, unknown>[];
};

/**
 * POST …/receipts/{rid}/morvex-validation: the PDF form service's findings, each turned into an
 * issue that names the requirement that fills the box; boxes left empty on purpose (a "none"
 * answer, a question that does not apply) come back as intentionally missing.
 */
export function mapValidation(app: AppContext, ctx: TovaneContext): Reply {
  const row = getApplication(app, ctx.account, ctx.params.id!);
  const { r, body } = payloadReceipt(app, row, ctx.params.receiptId!);
  const input = bodyObject(ctx);
  const errors = listOf(input.errors, "errors");
  const warnings = listOf(input.warnings, "warnings");
  const missing = input.missing_fields ?? [];
  if (!Array.isArray(missing) || missing.some((m) => typeof m !== "string")) {
    throw invalidRequest("missing_fields", "missing_fields must be a list of box paths.", "missing_fields 必须为路径列表。");
  }
  const result = evaluate(app, row, ctx.now);
  const boxes = result.boxes.get(r.task_id) ?? new Map();
  const blank = new Set((body.intentionally_blank as string[] | undefined) ?? []);
  const fixOf = (path: string) => {
    const entry = boxes.get(path) as Record<string, unknown> | undefined;
    if (!entry) return null;
    const item = entry.item as Record<string, unknown>;
    if (item.kind === "input") return { kind: "input", participant_id: item.participant_id ?? "application", ref: item.ref };
    return {
      kind: "fact",
      participant_id: item.participant_id,
      fact: item.fact,
      fact_type: item.fact_type,
      fact_id: item.fact_id,
      person_id: item.person_id,
      employer_id: item.employer_id,
    };
  };
  const issues: Record<string, unknown>[] = [];
  const intentionally_missing: string[] = [];
  const add = (finding: Record<string, unknown>, severity: "error" | "warning") => {
    const path = typeof finding.path === "string" ? finding.path : "";
    const morvex_code = typeof finding.code === "string" ? finding.code : "unknown";
    if (blank.has(path)) {
      intentionally_missing.push(path);
      issues.push({ code: "intentionally_blank", detail: morvex_code, severity: "warning", path, morvex_code, fix: fixOf(path) });
      return;
    }
    const fix = fixOf(path);
    const code = !fix
      ? "unmapped"
      : severity === "warning"
        ? "morvex_warning"
        : morvex_code === "required" || morvex_code === "missing_required_field"
          ? "missing_required_field"
          : "morvex_rejected";
    issues.push({
      code,
      detail: morvex_code,
      severity,
      path,
      morvex_code,
      fix,
      ...(typeof finding.limit === "number" ? { limit: finding.limit } : {}),
    });
  };
  for (const e of errors) add(e, "error");
  for (const w of warnings) add(w, "warning");
  for (const path of missing as string[]) {
    if (blank.has(path)) {
      if (!intentionally_missing.includes(path)) intentionally_missing.push(path);
    } else if (!issues.some((i) => i.path === path)) {
      issues.push({
        code: fixOf(path) ? "missing_required_field" : "unmapped",
        detail: "missing_field",
        severity: "error",
        path,
        morvex_code: "missing_field",
        fix: fixOf(path),
      });
    }
  }
  saveReceiptBody(app, r, {
    ...body,
    validation: {
      validation_id: typeof input.validation_id === "string" ? input.validation_id : "",
      valid_for_complete_fill: input.valid_for_complete_fill === true,
      resolved_revision: input.resolved_revision ?? null,
      recorded_at: iso(ctx.now),
    },
  });
  return json(200, { issues, intentionally_missing });
}

/** POST …/receipts/{rid}/fill-result: what came of the fill; a success becomes the task's last fill. */
export function recordFill(app: AppContext, ctx: TovaneContext): Reply {
  const row = getApplication(app, ctx.account, ctx.params.id!);
  const { r, body } = payloadReceipt(app, row, ctx.params.receiptId!);
  const input = bodyObject(ctx);
  if (typeof input.job_id !== "string" || input.job_id === "") throw invalidRequest("job_id", "job_id is required.", "job_id 为必填项。");
  if (input.status !== "succeeded" && input.status !== "failed") {
    throw invalidRequest("status", 'status must be "succeeded" or "failed".', 'status 必须为 "succeeded" 或 "failed"。');
  }
  if (input.status === "succeeded" && (typeof input.pdf_sha256 !== "string" || !/^[0-9a-f]{64}$/.test(input.pdf_sha256))) {
    throw invalidRequest("pdf_sha256", "pdf_sha256 must be 64 lowercase hexadecimal digits.", "pdf_sha256 必须为 64 位小写十六进制数字。");
  }
  const fill = {
    job_id: input.job_id,
    status: input.status,
    pdf_sha256: input.status === "succeeded" ? input.pdf_sha256 : null,
    recorded_at: iso(ctx.now),
  };
  saveReceiptBody(app, r, { ...body, fill });
  app.db.prepare("UPDATE applications SET updated_at = ? WHERE id = ?").run(ctx.now, row.id);
  return json(200, receiptView(getReceipt(app, row, r.id)));
}

/** PATCH …/tasks/{task}: {"status": "done"|"open", expected_revision}. */
export function patchTask(app: AppContext, ctx: TovaneContext): Reply {
  const row = getApplication(app, ctx.account, ctx.params.id!);
  const task = getTask(app, row, ctx.params.taskId!);
  const input = bodyObject(ctx);
  for (const key of Object.keys(input)) {
    if (key !== "status" && key !== "expected_revision") throw invalidRequest(key, `Unknown field ${key}.`, `未知字段 ${key}。`);
  }
  const expected = expectedRevision(input.expected_revision);
  if (input.status !== "done" && input.status !== "open")
    throw invalidRequest("status", 'status must be "done" or "open".', 'status 必须为 "done" 或 "open"。');
  refuseLocked(row);
  if (expected !== task.revision) {
    throw new ApiError(409, "stale_revision", "This task was changed since it was read.", {
      task_id: task.id,
      current_revision: task.revision,
    });
  }
  if (input.status !== task.status) {
    app.db.prepare("UPDATE tasks SET status = ?, revision = revision + 1 WHERE id = ?").run(input.status, task.id);
    app.db.prepare("UPDATE applications SET updated_at = ? WHERE id = ?").run(ctx.now, row.id);
  }
  const views = taskViews(app, row, ctx.now);
  return json(
    200,
    views.find((v) => v.id === task.id),
  );
}
