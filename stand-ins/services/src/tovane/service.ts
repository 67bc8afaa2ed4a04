// The Tovane records service: token and version checks, idempotent writes, ETags, and the routes.
import { requireToken } from "../tokens.ts";
import { checkClientVersion, inTransaction, type AppContext } from "../context.ts";
import { sha256Hex } from "../crypto.ts";
import { ApiError, encodeBody, json, LaterBody, Router, type Reply, type RequestContext } from "../http.ts";
import type { ServiceDefinition } from "../server.ts";
import {
  checkApplication,
  createApplication,
  deleteApplication,
  listApplications,
  readApplication,
  readRequirements,
} from "./applications.ts";
import {
  clearSelection,
  participantCandidates,
  patchApplication,
  patchInputs,
  putRepresentation,
  putSelection,
  removeParticipant,
  setParticipant,
} from "./case-edits.ts";
import { exportApplication, exportTemplate } from "./case-export.ts";
import { readImportFiles, recordsImport } from "./records-import.ts";
import { nestunoAnswer, nestunoBatch, nestunoReport, nestunoStatus } from "./nestuno.ts";
import { importApply } from "./case-import-apply.ts";
import { importPlan, readImportUpload } from "./case-import.ts";
import { watchRequirementReads } from "./case-data.ts";
import { FACT_TYPES, SOURCE_NAMES, TEMPLATES } from "./catalog.ts";
import {
  createEmployer,
  createPerson,
  deleteEmployer,
  deletePerson,
  ensurePersonIndex,
  employerBundles,
  listEmployers,
  listPersons,
  personBundles,
  readEmployer,
  readPerson,
} from "./records.ts";
import { addFact, correctFact, removeFact } from "./fact-writes.ts";
import {
  addRepresentative,
  listRepresentatives,
  readCredential,
  removeCredential,
  removeRepresentative,
  storeCredential,
  updateRepresentative,
} from "./representatives.ts";
import { issuePayload, mapValidation, patchTask, readReceipt, recordFill } from "./tasks.ts";
import { ROUTE_MODULES } from "./route-modules.ts";
import type { TovaneContext } from "./types.ts";

const WRITE_METHODS = new Set(["POST", "PUT", "PATCH", "DELETE"]);
const IDEMPOTENCY_KEY = /^[\x21-\x7e]{1,255}$/;
const IDEMPOTENCY_TTL_MS = 24 * 3600 * 1000;

function tovaneError(err: ApiError): unknown {
  return { error: { code: err.code, message: err.message, details: err.details ?? null } };
}

export function etagOf(reply: Reply): string {
  return `"${sha256Hex(encodeBody(reply).bytes).slice(0, 32)}"`;
}

/** 304 with no body when If-None-Match names the reply's ETag; otherwise the reply with its ETag. */
export function withEtag(ctx: RequestContext, reply: Reply): Reply {
  if (reply.status !== 200) return reply;
  const tag = etagOf(reply);
  const wanted = (ctx.header("if-none-match") ?? "")
    .split(",")
    .map((s) => s.trim().replace(/^W\//, ""))
    .filter(Boolean);
  if (wanted.includes(tag) || wanted.includes("*")) return { status: 304, headers: { ETag: tag } };
  return { ...reply, headers: { ...reply.headers, ETag: tag } };
}

interface StoredReply {
  fingerprint: string;
  status: number;
  body: Buffer | null;
}

/**
 * Runs a write once per idempotency key and account: the same key with the same request answers
 * the stored reply again; with another request, 409 "idempotency_conflict". Refusals are stored
 * too (their writes are rolled back); 5xx replies are not, so a retry runs the write again.
 */
function idempotentWrite(app: AppContext, ctx: TovaneContext, key: string, run: () => Reply): Reply {
  const fingerprint = sha256Hex(`${ctx.method} ${ctx.target}\n${sha256Hex(ctx.rawBody)}`);
  return inTransaction(app, () => {
    app.db.prepare("DELETE FROM idempotency WHERE created_at < ?").run(ctx.now - IDEMPOTENCY_TTL_MS);
    const stored = app.db
      .prepare("SELECT fingerprint, status, body FROM idempotency WHERE account_id = ? AND key = ?")
      .get(ctx.account, key) as StoredReply | undefined;
    if (stored) {
      if (stored.fingerprint !== fingerprint) {
        throw new ApiError(409, "idempotency_conflict", "This idempotency key was already used for another request.");
      }
      return {
        status: stored.status,
        body: stored.body && stored.body.length ? JSON.parse(stored.body.toString("utf8")) : undefined,
        headers: { "Idempotent-Replayed": "true" },
      };
    }
    let reply: Reply;
    try {
      reply = app.db.transaction(run)();
    } catch (err) {
      if (!(err instanceof ApiError) || err.status >= 500) throw err;
      reply = { status: err.status, body: tovaneError(err), headers: err.headers };
    }
    const bytes = encodeBody(reply).bytes;
    app.db
      .prepare("INSERT INTO idempotency (account_id, key, fingerprint, status, body, created_at) VALUES (?, ?, ?, ?, ?, ?)")
      .run(ctx.account, key, fingerprint, reply.status, bytes, ctx.now);
    return reply;
  });
}

export function tovaneService(app: AppContext): ServiceDefinition {
  ensurePersonIndex(app);
  // Before any request: a write rolled back in the first one must already count.
  watchRequirementReads(app);
  type H = (ctx: TovaneContext) => Reply;
  const r = new Router<TovaneContext>();
  const cached = new Set<H>();
  const etag = (h: H): H => {
    cached.add(h);
    return h;
  };
  const catalogFactTypes = etag(() => json(200, { fact_types: FACT_TYPES, source_names: SOURCE_NAMES }));
  const catalogTemplates = etag(() => json(200, { templates: TEMPLATES }));
  const requirements = etag((ctx) => readRequirements(app, ctx));

  r.add("GET", "/v0/fact-types", catalogFactTypes)
    .add("GET", "/v0/templates", catalogTemplates)
    .add("GET", "/v0/templates/:id/export", (ctx) => exportTemplate(app, ctx))
    .add("GET", "/v0/persons", (ctx) => listPersons(app, ctx))
    .add("POST", "/v0/persons", (ctx) => createPerson(app, ctx))
    .add("GET", "/v0/persons/bundles", (ctx) => personBundles(app, ctx))
    .add("GET", "/v0/persons/:id", (ctx) => readPerson(app, ctx))
    .add("DELETE", "/v0/persons/:id", (ctx) => deletePerson(app, ctx))
    .add("GET", "/v0/employers", (ctx) => listEmployers(app, ctx))
    .add("POST", "/v0/employers", (ctx) => createEmployer(app, ctx))
    .add("GET", "/v0/employers/bundles", (ctx) => employerBundles(app, ctx))
    .add("GET", "/v0/employers/:id", (ctx) => readEmployer(app, ctx))
    .add("DELETE", "/v0/employers/:id", (ctx) => deleteEmployer(app, ctx));
  for (const holders of ["persons", "employers"]) {
    const withHolders =
      (h: H): H =>
      (ctx) =>
        h({ ...ctx, params: { ...ctx.params, holders } });
    r.add(
      "POST",
      `/v0/${holders}/:id/facts/:type`,
      withHolders((ctx) => addFact(app, ctx)),
    )
      .add(
        "PUT",
        `/v0/${holders}/:id/facts/:type/:factId`,
        withHolders((ctx) => correctFact(app, ctx)),
      )
      .add(
        "DELETE",
        `/v0/${holders}/:id/facts/:type/:factId`,
        withHolders((ctx) => removeFact(app, ctx)),
      );
  }
  for (const [collection, kind] of [
    ["persons", "person"],
    ["employers", "employer"],
    ["representatives", "representative"],
  ] as const) {
    r.add("POST", `/v0/${collection}/import`, (ctx) => recordsImport(app, ctx, kind), readImportFiles).add(
      "POST",
      `/v0/${collection}/:id/import`,
      (ctx) => recordsImport(app, ctx, kind),
      readImportFiles,
    );
  }
  r.add("GET", "/v0/nestuno-import", (ctx) => nestunoStatus(app, ctx))
    .add("GET", "/v0/nestuno-import/report", (ctx) => nestunoReport(app, ctx))
    .add("POST", "/v0/nestuno-import/batch", (ctx) => nestunoBatch(app, ctx))
    .add("POST", "/v0/nestuno-import/answers", (ctx) => nestunoAnswer(app, ctx));
  r.add("GET", "/v0/representatives", (ctx) => listRepresentatives(app, ctx))
    .add("POST", "/v0/representatives", (ctx) => addRepresentative(app, ctx))
    .add("PATCH", "/v0/representatives/:id", (ctx) => updateRepresentative(app, ctx))
    .add("DELETE", "/v0/representatives/:id", (ctx) => removeRepresentative(app, ctx))
    .add("GET", "/v0/portal-credentials/:kind/:id/:site", (ctx) => readCredential(app, ctx))
    .add("PUT", "/v0/portal-credentials/:kind/:id/:site", (ctx) => storeCredential(app, ctx))
    .add("DELETE", "/v0/portal-credentials/:kind/:id/:site", (ctx) => removeCredential(app, ctx))
    .add("GET", "/v0/applications", (ctx) => listApplications(app, ctx))
    .add("POST", "/v0/applications", (ctx) => createApplication(app, ctx))
    .add("GET", "/v0/applications/:id", (ctx) => readApplication(app, ctx))
    .add("DELETE", "/v0/applications/:id", (ctx) => deleteApplication(app, ctx))
    .add("PATCH", "/v0/applications/:id", (ctx) => patchApplication(app, ctx))
    .add("GET", "/v0/applications/:id/requirements", requirements)
    .add("GET", "/v0/applications/:id/export", (ctx) => exportApplication(app, ctx))
    .add("POST", "/v0/applications/:id/check", (ctx) => checkApplication(app, ctx))
    .add("GET", "/v0/applications/:id/participants/:role/candidates", (ctx) => participantCandidates(app, ctx))
    .add("PUT", "/v0/applications/:id/participants/:role/:ordinal", (ctx) => setParticipant(app, ctx))
    .add("DELETE", "/v0/applications/:id/participants/:role/:ordinal", (ctx) => removeParticipant(app, ctx))
    .add("PUT", "/v0/applications/:id/selections/:participantId/:slot/:ordinal", (ctx) => putSelection(app, ctx))
    .add("DELETE", "/v0/applications/:id/selections/:participantId/:slot/:ordinal", (ctx) => clearSelection(app, ctx))
    .add("PATCH", "/v0/applications/:id/inputs", (ctx) => patchInputs(app, ctx))
    .add("PUT", "/v0/applications/:id/representation", (ctx) => putRepresentation(app, ctx))
    .add("POST", "/v0/applications/:id/import/plan", (ctx) => importPlan(app, ctx), readImportUpload)
    .add("POST", "/v0/applications/:id/import/apply", (ctx) => importApply(app, ctx))
    .add("POST", "/v0/applications/:id/tasks/:taskId/payload", (ctx) => issuePayload(app, ctx))
    .add("PATCH", "/v0/applications/:id/tasks/:taskId", (ctx) => patchTask(app, ctx))
    .add("GET", "/v0/applications/:id/receipts/:receiptId", (ctx) => readReceipt(app, ctx))
    .add("POST", "/v0/applications/:id/receipts/:receiptId/morvex-validation", (ctx) => mapValidation(app, ctx))
    .add("POST", "/v0/applications/:id/receipts/:receiptId/fill-result", (ctx) => recordFill(app, ctx));
  for (const add of ROUTE_MODULES) add(r, app);

  return {
    name: "tovane",
    errorBody: tovaneError,
    handle(base) {
      checkClientVersion(app, base, true);
      const claims = requireToken(app, base, "tovane");
      const scopes = Array.isArray(claims.scopes) ? (claims.scopes as unknown[]) : [];
      const write = WRITE_METHODS.has(base.method);
      if (!scopes.includes(write ? "write" : "read")) {
        throw new ApiError(403, "scope_forbidden", `This token does not allow ${write ? "writes" : "reads"}.`);
      }
      if (typeof claims.acct !== "string") throw new ApiError(401, "invalid_token", "The token names no account.");
      const { handler, params, prepare } = r.resolve(base.method, base.rawPath);
      const ctx: TovaneContext = Object.assign(base, { params, account: claims.acct, claims });
      const key = ctx.header("idempotency-key");
      if (write && key !== undefined && !IDEMPOTENCY_KEY.test(key)) {
        throw new ApiError(400, "invalid_request", "The Idempotency-Key header is not valid.");
      }
      const run = (): Reply => {
        if (write && key !== undefined) return idempotentWrite(app, ctx, key, () => handler(ctx));
        const reply = inTransaction(app, () => handler(ctx));
        return cached.has(handler) ? withEtag(ctx, reply) : reply;
      };
      const finish = (reply: Reply): Reply | Promise<Reply> =>
        reply.body instanceof LaterBody ? reply.body.render().then((bytes) => ({ ...reply, body: bytes })) : reply;
      if (!prepare) return finish(run());
      return prepare(ctx).then(() => finish(run()));
    },
  };
}
