// The portal fill's calls of the shell: on the account service the issue of an automation task
// (with a capsule that the stand-in runtime checks against its launch document) and the task
// result; on the records service the web payload of a case's portal task, the release of the
// stored portal login and the web result. Scripted replies per route come from the control
// port's faults, which are answered before these handlers run.
import type { AppContext } from "./context.ts";
import { requireToken } from "./tokens.ts";
import { randomId, sha256Hex } from "./crypto.ts";
import { ApiError, json, type Reply, type RequestContext, type Router } from "./http.ts";
import { getApplication, type ApplicationRow } from "./tovane/case-rows.ts";
import { dayIn } from "./tovane/fields.ts";
import { releaseCredential } from "./tovane/representatives.ts";
import { evaluate } from "./tovane/case-data.ts";
import { template, type TemplateTarget } from "./tovane/templates.ts";
import type { TovaneContext } from "./tovane/types.ts";

/** The failure codes a runtime may report; a web result naming another is refused with 400. */
const FAILURE_CODES = new Set([
  "case_not_found",
  "case_mismatch",
  "case_list_unreadable",
  "portal_error",
  "step_failed",
  "site_slow",
  "login_rejected",
  "login_locked",
  "login_failed",
  "readback_mismatch",
  "manual_edit_conflict",
  "answers_refused",
  "program_gap",
  "wait_expired",
  "executor_error",
]);
const FAILURE_FORM = /^[a-z][a-z0-9_-]{0,63}$/;

const TABLES = `
CREATE TABLE IF NOT EXISTS zirvan_tasks (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  run_id TEXT NOT NULL,
  request TEXT NOT NULL,
  issued_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS zirvan_task_results (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS portal_cases (
  application_id TEXT NOT NULL,
  task_id TEXT NOT NULL,
  create_issued_at INTEGER,
  PRIMARY KEY (application_id, task_id)
);`;

export function createPortalTables(app: AppContext): void {
  app.db.exec(TABLES);
}

const iso = (ms: number) => new Date(ms).toISOString();
/** The fact reference under which a case field travels to the runtime. */
const factRef = (field: string) => "input:" + sha256Hex(field);

function bodyOf(ctx: RequestContext): Record<string, unknown> | undefined {
  if (!ctx.rawBody.length) return undefined;
  let value: unknown;
  try {
    value = JSON.parse(ctx.rawBody.toString("utf8"));
  } catch {
    throw new ApiError(400, "invalid_request", "The body is not JSON.");
  }
  if (!value || typeof value !== "object" || Array.isArray(value))
    throw new ApiError(400, "invalid_request", "The body must be a JSON object.");
  return value as Record<string, unknown>;
}

// ---------------------------------------------------------------------------------------------
// Account service

/** POST /zirvan/v1/tasks: the web payload's "request" in, an issued task out. */
function issueTask(app: AppContext, ctx: RequestContext): Reply {
  const claims = requireToken(app, ctx, "zirvan");
  const body = bodyOf(ctx);
  const receipt = body?.receipt_id;
  const known =
    typeof receipt === "string" &&
    app.db.prepare("SELECT 1 FROM receipts WHERE id = ? AND kind = 'web_payload_issued'").get(receipt) !== undefined;
  if (!body || !known || typeof body.task_id !== "string") {
    throw new ApiError(422, "task_not_open", "No portal task can be opened for this request.");
  }
  const taskId = randomId("ztask");
  const runId = randomId("zrun");
  app.db
    .prepare("INSERT INTO zirvan_tasks (id, user_id, run_id, request, issued_at) VALUES (?, ?, ?, ?, ?)")
    .run(taskId, claims.sub, runId, JSON.stringify(body), ctx.now);
  return json(200, {
    task_id: taskId,
    run_id: runId,
    capsule: { iss: app.issuer, user_ref: claims.platform_user_ref, account_ref: claims.platform_account_ref, task: taskId },
    preparation: { site: body.site ?? null, step: body.step ?? "fill" },
    login_capsule: null,
  });
}

/** POST /zirvan/v1/task-results: the runtime's server identity, kept as it came. */
function taskResult(app: AppContext, ctx: RequestContext): Reply {
  const claims = requireToken(app, ctx, "zirvan");
  const body = bodyOf(ctx);
  if (!body) throw new ApiError(400, "invalid_request", "The task result must be a JSON object.");
  app.db
    .prepare("INSERT INTO zirvan_task_results (user_id, body, created_at) VALUES (?, ?, ?)")
    .run(claims.sub, JSON.stringify(body), ctx.now);
  return json(200, { recorded: true });
}

export function addZirvanRoutes(router: Router, app: AppContext): void {
  createPortalTables(app);
  router
    .add("POST", "/zirvan/v1/tasks", (ctx) => issueTask(app, ctx))
    .add("POST", "/zirvan/v1/task-results", (ctx) => taskResult(app, ctx));
}

// ---------------------------------------------------------------------------------------------
// Records service

interface PortalTask {
  row: ApplicationRow;
  taskId: string;
  target: TemplateTarget & { portal: NonNullable<TemplateTarget["portal"]> };
}

function portalTask(app: AppContext, ctx: TovaneContext, taskId: string): PortalTask {
  const row = getApplication(app, ctx.account, ctx.params.id!);
  const task = app.db.prepare("SELECT task_key FROM tasks WHERE application_id = ? AND id = ?").get(row.id, taskId) as
    { task_key: string } | undefined;
  if (!task) throw new ApiError(404, "not_found", "The task was not found.", { task_id: taskId });
  const target = template(row.template_id)?.targets.find((t) => t.task_key === task.task_key);
  if (!target?.portal) throw new ApiError(409, "not_ready", "This task is not filled on a portal.", { task_id: taskId });
  return { row, taskId, target: target as PortalTask["target"] };
}

/** Whose stored login the portal uses: the case's representation names the holder. */
function loginHolder(app: AppContext, row: ApplicationRow): { kind: string; id: string } | undefined {
  if (row.portal_login === "representative")
    return row.representative_id ? { kind: "representative", id: row.representative_id } : undefined;
  const role = row.portal_login === "employer" ? "employer" : "applicant";
  const p = app.db
    .prepare("SELECT person_id, employer_id FROM participants WHERE application_id = ? AND role = ? ORDER BY ordinal LIMIT 1")
    .get(row.id, role) as { person_id: string | null; employer_id: string | null } | undefined;
  if (p?.person_id) return { kind: "person", id: p.person_id };
  if (p?.employer_id) return { kind: "employer", id: p.employer_id };
  return undefined;
}

/** POST …/tasks/{task}/web-payload: what the runtime fills the portal with, under a new receipt. */
function webPayload(app: AppContext, ctx: TovaneContext): Reply {
  const { row, taskId, target } = portalTask(app, ctx, ctx.params.taskId!);
  const body = bodyOf(ctx) ?? {};
  const confirm = body.confirm_create === true;
  const again = body.confirm_create_again === true;
  const result = evaluate(app, row, ctx.now);
  const view = result.view.tasks.find((t) => t.task_id === taskId);
  if (!view?.required || !view.ready) throw new ApiError(409, "not_ready", "This portal task still has items to fix.", { task_id: taskId });

  const state = app.db.prepare("SELECT create_issued_at FROM portal_cases WHERE application_id = ? AND task_id = ?").get(row.id, taskId) as
    { create_issued_at: number | null } | undefined;
  // The case engine knows whether the portal case exists (a web result with a case number).
  const step = (view as { step?: string | null }).step === "fill" ? "fill" : "create";
  if (step === "create" && state?.create_issued_at && !again) {
    // A creation was handed out and never reported: the portal may hold the case already.
    throw new ApiError(409, "portal_create_unconfirmed", "A portal case may already have been created for this task.", {
      issued_at: iso(state.create_issued_at),
    });
  }
  if (step === "create" && (confirm || again)) {
    app.db
      .prepare(
        `INSERT INTO portal_cases (application_id, task_id, create_issued_at) VALUES (?, ?, ?)
         ON CONFLICT (application_id, task_id) DO UPDATE SET create_issued_at = excluded.create_issued_at`,
      )
      .run(row.id, taskId, ctx.now);
  }

  const data = (result.taskData.get(taskId)?.data ?? {}) as Record<string, unknown>;
  const sources = (result.taskData.get(taskId)?.sources ?? {}) as Record<string, unknown>;
  const local_inputs: Record<string, unknown> = {};
  const field_sources: Record<string, unknown> = {};
  for (const [field, value] of Object.entries(data)) {
    const ref = factRef(`${taskId}/${field}`);
    local_inputs[ref] = value;
    field_sources[ref] = { field_id: field, ...((sources[field] as Record<string, unknown> | undefined) ?? {}) };
  }
  const binding = { as_of: dayIn(ctx.now), site: target.portal.site };
  const receipt_id = randomId("rcpt");
  app.db
    .prepare("INSERT INTO receipts (id, application_id, task_id, kind, body, created_at) VALUES (?, ?, ?, 'web_payload_issued', ?, ?)")
    .run(receipt_id, row.id, taskId, JSON.stringify({ binding, step, field_sources }), ctx.now);
  return json(200, {
    receipt_id,
    request: { application_id: row.id, task_id: taskId, receipt_id, site: target.portal.site, step },
    local_inputs,
    login_refs: { username: factRef(`${taskId}/login/username`), password: factRef(`${taskId}/login/password`) },
    binding,
    step,
  });
}

/** POST …/portal-credentials/release: the stored login of whoever logs in to the task's portal. */
function releaseLogin(app: AppContext, ctx: TovaneContext): Reply {
  const body = bodyOf(ctx);
  if (!body || typeof body.task_id !== "string") throw new ApiError(400, "invalid_request", "task_id is required.");
  const { row, taskId, target } = portalTask(app, ctx, body.task_id);
  const issued = app.db
    .prepare("SELECT 1 FROM receipts WHERE application_id = ? AND task_id = ? AND kind = 'web_payload_issued'")
    .get(row.id, taskId);
  if (!issued) throw new ApiError(409, "web_payload_required", "Fetch the task's web payload first.");
  const holder = loginHolder(app, row);
  const login = holder ? releaseCredential(app, ctx.account, holder.kind, holder.id, target.portal.site) : undefined;
  if (!login)
    throw new ApiError(409, "portal_credential_missing", "No portal login is stored for this case.", { site: target.portal.site });
  return json(200, login);
}

/** POST …/receipts/{receipt}/web-result: the outcome of a fill, kept as a receipt of its own. */
function webResult(app: AppContext, ctx: TovaneContext): Reply {
  const row = getApplication(app, ctx.account, ctx.params.id!);
  const payload = app.db
    .prepare("SELECT * FROM receipts WHERE application_id = ? AND id = ? AND kind = 'web_payload_issued'")
    .get(row.id, ctx.params.receiptId!) as { task_id: string; body: string } | undefined;
  if (!payload) throw new ApiError(404, "not_found", "The payload receipt was not found.", { receipt_id: ctx.params.receiptId });
  const body = bodyOf(ctx);
  if (!body || body.path !== "app" || !body.zirvan || typeof body.zirvan !== "object") {
    throw new ApiError(400, "invalid_request", 'A web result needs path "app" and a zirvan object.');
  }
  if ("failure_code" in body && !(typeof body.failure_code === "string" && FAILURE_CODES.has(body.failure_code))) {
    throw new ApiError(400, "invalid_failure_fields", "The failure code is not known.", { field: "failure_code" });
  }
  if ("failure_form" in body && !(typeof body.failure_form === "string" && FAILURE_FORM.test(body.failure_form))) {
    throw new ApiError(400, "invalid_failure_fields", "The failure form is not valid.", { field: "failure_form" });
  }
  const step = (JSON.parse(payload.body) as { step?: string }).step ?? "fill";
  const zirvan = { ...(body.zirvan as Record<string, unknown>), readback: body.readback ?? null, payload_receipt_id: ctx.params.receiptId };
  app.db
    .prepare("INSERT INTO receipts (id, application_id, task_id, kind, body, created_at) VALUES (?, ?, ?, 'web_result', ?, ?)")
    .run(
      randomId("rcpt"),
      row.id,
      payload.task_id,
      JSON.stringify({ status: body.status ?? null, portal_case_number: body.portal_case_number ?? null, zirvan }),
      ctx.now,
    );
  const completed = body.status === "completed";
  const caseNumber = typeof body.portal_case_number === "string" ? body.portal_case_number : null;
  let next: string | undefined;
  if (step === "create") {
    // The creation is reported: the next one needs no second confirmation, and a created case is
    // filled next.
    app.db.prepare("UPDATE portal_cases SET create_issued_at = NULL WHERE application_id = ? AND task_id = ?").run(row.id, payload.task_id);
    if (completed && caseNumber) next = "fill";
  }
  return json(200, { as_of: dayIn(ctx.now), ...(next ? { next } : {}) });
}

export function addPortalRoutes(router: Router<TovaneContext>, app: AppContext): void {
  createPortalTables(app);
  router
    .add("POST", "/v0/applications/:id/tasks/:taskId/web-payload", (ctx) => webPayload(app, ctx))
    .add("POST", "/v0/applications/:id/portal-credentials/release", (ctx) => releaseLogin(app, ctx))
    .add("POST", "/v0/applications/:id/receipts/:receiptId/web-result", (ctx) => webResult(app, ctx));
}
