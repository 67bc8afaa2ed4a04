// The Morvex PDF form service: form schemas, validation, and fill jobs that produce the filled PDF.
// Jobs, validations and confirmation handles live in memory for the life of the process.
import type { FillJob } from "@quillet/contract";
import { requireToken } from "../tokens.ts";
import type { AppContext } from "../context.ts";
import { randomId, sha256Hex } from "../crypto.ts";
import { ApiError, json, Router, type Reply, type RequestContext } from "../http.ts";
import type { ServiceDefinition } from "../server.ts";
import { FORM_SCHEMAS, type FormSchema } from "./forms.ts";
import { fillOnThread } from "./fill-pool.ts";
import type { MorvexScenarios, Scenario } from "./scenarios.ts";
import { validate, type Validation, type Warning } from "./validate.ts";

const IDEMPOTENCY_KEY = /^[\x21-\x7e]{1,255}$/;

interface Job {
  job_id: string;
  account: string;
  form_id: string;
  /** Polls still answered "processing" before the job ends. */
  pollsLeft: number;
  retryAfter: number | null;
  final: { status: "succeeded" } | { status: "failed"; error_code: string; recovery: Record<string, string> };
  pdf: Buffer | null;
  sha256Header: boolean;
  created_at: string;
}

function morvexError(err: ApiError): unknown {
  const details =
    err.details && typeof err.details === "object" && !Array.isArray(err.details) ? (err.details as Record<string, unknown>) : {};
  return { code: err.code, message: err.message, ...details };
}

function schemaOr404(formId: string): FormSchema {
  const schema = FORM_SCHEMAS.get(formId);
  if (!schema) throw new ApiError(404, "form_not_found", `There is no form ${formId}.`);
  return schema;
}

/** The schema as served: another revision while an "other_revision" scenario holds. */
function servedSchema(schema: FormSchema, other: Scenario | undefined): FormSchema {
  if (!other) return schema;
  return {
    ...schema,
    resolved_revision: { revision_id: `${schema.form_id}@2099.1`, schema_version: schema.resolved_revision.schema_version },
  };
}

function objectOf(value: unknown, field: string): Record<string, unknown> {
  if (!value || typeof value !== "object" || Array.isArray(value))
    throw new ApiError(400, "invalid_request", `${field} must be an object.`);
  return value as Record<string, unknown>;
}

/** A request of the PDF form service after its token was checked. */
interface MorvexContext extends RequestContext {
  account: string;
}

export function morvexService(app: AppContext, scenarios: MorvexScenarios): ServiceDefinition {
  const jobs = new Map<string, Job>();
  const validations = new Map<string, { account: string; form_id: string; data_hash: string; warnings_hash: string }>();
  const handles = new Map<string, { account: string; form_id: string; warnings_hash: string }>();
  const idempotency = new Map<string, { fingerprint: string; job_id: string }>();

  const jobView = (job: Job): FillJob => {
    const done = job.pollsLeft <= 0;
    const status: FillJob["status"] = done ? job.final.status : "processing";
    return {
      job_id: job.job_id,
      form_id: job.form_id,
      status,
      error_code: done && job.final.status === "failed" ? job.final.error_code : null,
      recovery: done && job.final.status === "failed" ? job.final.recovery : null,
      created_at: job.created_at,
    };
  };

  const scenarioWarnings = (schema: FormSchema): Warning[] => {
    const confirm = scenarios.peek(schema.form_id, ["confirm"]);
    if (!confirm) return [];
    const paths = confirm.paths.length ? confirm.paths : [schema.fields[0]!.path];
    return paths.map((path) => ({
      code: "value_unusual",
      path,
      provenance_source: "derived_A",
      message: "Check this value before filling.",
    }));
  };

  const runValidation = (account: string, schema: FormSchema, data: Record<string, unknown>): Validation => {
    const v = validate(schema, data, randomId("val"), scenarioWarnings(schema));
    validations.set(v.validation_id, { account, form_id: schema.form_id, data_hash: v.data_hash, warnings_hash: v.warnings_hash });
    return v;
  };

  const readSchema = (ctx: RequestContext, formId: string): Reply => {
    const schema = schemaOr404(formId);
    const version = ctx.query.get("version");
    if (version !== null && version !== schema.resolved_revision.schema_version) {
      throw new ApiError(404, "schema_version_not_found", `Form ${formId} has no schema version ${version}.`);
    }
    const other = scenarios.peek(formId, ["other_revision"]);
    if (other) scenarios.use(other);
    return json(200, servedSchema(schema, other));
  };

  const validateRoute = (ctx: RequestContext, account: string, formId: string): Reply => {
    const schema = schemaOr404(formId);
    const body = objectOf(ctx.json(), "The body");
    if (body.schema_version !== schema.resolved_revision.schema_version) {
      throw new ApiError(409, "schema_version_mismatch", "The data was made for another schema version of this form.", {
        resolved_revision: schema.resolved_revision,
      });
    }
    const v = runValidation(account, schema, objectOf(body.data, "data"));
    const other = scenarios.peek(formId, ["other_revision"]);
    return json(200, other ? { ...v, resolved_revision: servedSchema(schema, other).resolved_revision } : v);
  };

  /** Whether the acknowledgement covers what the validation asks to confirm. */
  const acknowledged = (account: string, formId: string, v: Validation, ack: Record<string, unknown> | null): boolean => {
    const shown = v.warnings.filter((w) => !v.missing_fields.includes(w.path));
    if (!shown.length && !v.missing_fields.length) return true;
    if (!ack) return false;
    if (typeof ack.confirmation_handle === "string") {
      const handle = handles.get(ack.confirmation_handle);
      return !!handle && handle.account === account && handle.form_id === formId && handle.warnings_hash === v.warnings_hash;
    }
    if (shown.length) return false;
    // Only missing boxes: an acknowledgement of the validation that names every one of them.
    const earlier = typeof ack.validation_id === "string" ? validations.get(ack.validation_id) : undefined;
    const paths = Array.isArray(ack.intentionally_missing_paths) ? ack.intentionally_missing_paths : [];
    return (
      !!earlier &&
      earlier.account === account &&
      earlier.form_id === formId &&
      earlier.data_hash === v.data_hash &&
      v.missing_fields.every((p) => paths.includes(p))
    );
  };

  const submit = async (ctx: RequestContext, account: string): Promise<Reply> => {
    const key = ctx.header("idempotency-key");
    if (key === undefined || !IDEMPOTENCY_KEY.test(key))
      throw new ApiError(400, "invalid_request", "An Idempotency-Key header is required.");
    const body = objectOf(ctx.json(), "The body");
    const fingerprint = sha256Hex(ctx.rawBody);
    const stored = idempotency.get(`${account}\n${key}`);
    if (stored) {
      if (stored.fingerprint !== fingerprint)
        throw new ApiError(409, "idempotency_conflict", "This idempotency key was already used for another request.");
      return json(200, jobView(jobs.get(stored.job_id)!), { "Idempotent-Replayed": "true" });
    }
    if (typeof body.form_id !== "string") throw new ApiError(400, "invalid_request", "form_id is required.");
    const schema = schemaOr404(body.form_id);
    const revision = schema.resolved_revision;
    const scripted = scenarios.peek(schema.form_id, ["schema_version_mismatch", "validation_failed"]);
    if (
      scripted?.kind === "schema_version_mismatch" ||
      body.schema_version !== revision.schema_version ||
      (body.revision_id !== undefined && body.revision_id !== revision.revision_id)
    ) {
      if (scripted?.kind === "schema_version_mismatch") scenarios.use(scripted);
      throw new ApiError(409, "schema_version_mismatch", "The request was made for another revision of this form.", {
        resolved_revision: revision,
      });
    }
    const data = objectOf(body.data, "data");
    const v = runValidation(account, schema, data);
    if (scripted?.kind === "validation_failed" || v.errors.length || (v.missing_fields.length && body.allow_incomplete !== true)) {
      if (scripted?.kind === "validation_failed") scenarios.use(scripted);
      throw new ApiError(422, "validation_failed", "The data does not pass the form's validation.", { validation: v });
    }
    const ack = body.warning_ack && typeof body.warning_ack === "object" ? (body.warning_ack as Record<string, unknown>) : null;
    if (!acknowledged(account, schema.form_id, v, ack)) {
      const confirmation_handle = randomId("conf");
      handles.set(confirmation_handle, { account, form_id: schema.form_id, warnings_hash: v.warnings_hash });
      throw new ApiError(428, "confirmation_required", "Confirm the warnings before the form is filled.", {
        confirmation_handle,
        validation: { ...v, confirmation_handle },
      });
    }

    const behaviour = scenarios.peek(schema.form_id, [
      "succeed",
      "processing",
      "confirm",
      "correct_input",
      "support_ref",
      "no_sha",
      "not_pdf",
    ]);
    if (behaviour) scenarios.use(behaviour);
    const waitMs = Number(ctx.query.get("wait_ms") ?? 0);
    const job: Job = {
      job_id: randomId("job"),
      account,
      form_id: schema.form_id,
      pollsLeft: behaviour?.kind === "processing" ? behaviour.polls : 0,
      retryAfter: behaviour?.retry_after ?? null,
      final: { status: "succeeded" },
      pdf: null,
      sha256Header: behaviour?.kind !== "no_sha",
      created_at: new Date(ctx.now).toISOString(),
    };
    if (behaviour?.kind === "correct_input") {
      job.final = {
        status: "failed",
        error_code: "input_rejected",
        recovery: { action: "correct_input", code: "input_rejected", owner: "user" },
      };
    } else if (behaviour?.kind === "support_ref") {
      job.final = {
        status: "failed",
        error_code: "fill_failed",
        recovery: {
          action: "contact_support",
          code: "fill_failed",
          owner: "support",
          support_ref: `MVX-${job.job_id.slice(-8).toUpperCase()}`,
        },
      };
    } else if (behaviour?.kind === "not_pdf") {
      job.pdf = Buffer.from("<html><body>Not a PDF</body></html>", "utf8");
    } else {
      job.pdf = Buffer.from(await fillOnThread(schema, data, body.flatten === true));
    }
    jobs.set(job.job_id, job);
    idempotency.set(`${account}\n${key}`, { fingerprint, job_id: job.job_id });
    // The first answer: the job's end at once when the client waits and nothing holds the job
    // back; otherwise queued (or processing), for the client to poll.
    if (job.pollsLeft > 0 || waitMs <= 0) {
      return json(200, {
        ...jobView(job),
        status: job.pollsLeft > 0 && waitMs > 0 ? "processing" : "queued",
        error_code: null,
        recovery: null,
      });
    }
    return json(200, jobView(job));
  };

  const jobOf = (account: string, id: string): Job => {
    const job = jobs.get(id);
    if (!job || job.account !== account) throw new ApiError(404, "job_not_found", `There is no fill job ${id}.`);
    return job;
  };

  const poll = (account: string, id: string): Reply => {
    const job = jobOf(account, id);
    const view = jobView(job);
    if (job.pollsLeft > 0) job.pollsLeft -= 1;
    return json(200, view, view.status === "processing" && job.retryAfter ? { "Retry-After": String(job.retryAfter) } : {});
  };

  const result = (account: string, id: string): Reply => {
    const job = jobOf(account, id);
    const view = jobView(job);
    if (view.status !== "succeeded" || !job.pdf) {
      throw new ApiError(409, "job_not_succeeded", "The fill job has no result.", { status: view.status });
    }
    const headers: Record<string, string> = { "Content-Type": "application/pdf" };
    if (job.sha256Header) headers["X-Content-SHA256"] = sha256Hex(job.pdf);
    return { status: 200, body: job.pdf, headers };
  };

  const routes = new Router<MorvexContext, Reply | Promise<Reply>>()
    .add("GET", "/api/v1/forms/:form/schema", (ctx) => readSchema(ctx, ctx.params.form!))
    .add("POST", "/api/v1/forms/:form/validate", (ctx) => validateRoute(ctx, ctx.account, ctx.params.form!))
    .add("POST", "/api/v1/fill-jobs", (ctx) => submit(ctx, ctx.account))
    .add("GET", "/api/v1/fill-jobs/:job", (ctx) => poll(ctx.account, ctx.params.job!))
    .add("GET", "/api/v1/fill-jobs/:job/result", (ctx) => result(ctx.account, ctx.params.job!));

  return {
    name: "morvex",
    errorBody: morvexError,
    async handle(ctx) {
      const claims = requireToken(app, ctx, "morvex");
      const scopes = Array.isArray(claims.scopes) ? (claims.scopes as unknown[]) : [];
      const write = ctx.method !== "GET";
      if (!scopes.includes(write ? "write" : "read")) {
        throw new ApiError(403, "scope_forbidden", `This token does not allow ${write ? "writes" : "reads"}.`);
      }
      if (typeof claims.acct !== "string") throw new ApiError(401, "invalid_token", "The token names no account.");
      const { handler, params } = routes.resolve(ctx.method, ctx.rawPath);
      return handler(Object.assign(ctx, { params, account: claims.acct }));
    },
  };
}
