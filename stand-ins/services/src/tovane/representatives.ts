// Representatives (people who represent clients, one of them the default of new cases) and the
// portal logins kept for people, employers and representatives.
import type { PortalCredentialStatus, Representative } from "@quillet/contract";
import type { AppContext } from "../context.ts";
import { randomId, seal, unseal } from "../crypto.ts";
import { ApiError, bodyObject, json, noContent, type Reply } from "../http.ts";
import { portalSites } from "./catalog.ts";
import { inputInvalid, invalidRequest } from "./fields.ts";
import { factsOf, holderExists, personDisplayName, personSummary } from "./records.ts";
import type { TovaneContext } from "./types.ts";

export interface RepresentativeRow {
  id: string;
  account_id: string;
  person_id: string;
  label: string;
  is_default: number;
  active: number;
  revision: number;
  identifier: string | null;
  is_compensated: number | null;
  licence_fact_id: string | null;
  organization_id: string | null;
  office_fact_id: string | null;
  created_at: number;
}

export function representativeView(r: RepresentativeRow): Representative {
  return {
    id: r.id,
    person_id: r.person_id,
    label: r.label,
    is_default: r.is_default === 1,
    active: r.active === 1,
    revision: r.revision,
    identifier: r.identifier,
    is_compensated: r.is_compensated === null ? null : r.is_compensated === 1,
    licence_fact_id: r.licence_fact_id,
    organization_id: r.organization_id,
    office_fact_id: r.office_fact_id,
  };
}

function getRepresentative(app: AppContext, account: string, id: string): RepresentativeRow {
  const r = app.db.prepare("SELECT * FROM representatives WHERE account_id = ? AND id = ?").get(account, id) as
    RepresentativeRow | undefined;
  if (!r) throw new ApiError(404, "not_found", "The representative was not found.");
  return r;
}

export function defaultRepresentative(app: AppContext, account: string): RepresentativeRow | undefined {
  return app.db.prepare("SELECT * FROM representatives WHERE account_id = ? AND is_default = 1 AND active = 1").get(account) as
    RepresentativeRow | undefined;
}

export function listRepresentatives(app: AppContext, ctx: TovaneContext): Reply {
  const all = ctx.query.get("include_inactive") === "true";
  const rows = app.db
    .prepare(`SELECT * FROM representatives WHERE account_id = ? ${all ? "" : "AND active = 1"} ORDER BY created_at, id`)
    .all(ctx.account) as RepresentativeRow[];
  return json(200, { representatives: rows.map(representativeView) });
}

export function addRepresentative(app: AppContext, ctx: TovaneContext): Reply {
  const now = ctx.now;
  const body = bodyObject(ctx);
  for (const key of Object.keys(body)) {
    if (key !== "person_id") throw invalidRequest(key, `Unknown field ${key}.`, `未知字段 ${key}。`);
  }
  const personId = body.person_id;
  if (typeof personId !== "string" || !holderExists(app, ctx.account, "person", personId)) {
    throw inputInvalid({
      field: "person_id",
      msg: "no such person.",
      type: "reference",
      message: { en: "Choose a person who exists.", zh: "请选择已存在的人员。" },
    });
  }
  const existing = app.db.prepare("SELECT id FROM representatives WHERE account_id = ? AND person_id = ?").get(ctx.account, personId) as
    { id: string } | undefined;
  if (existing) {
    throw new ApiError(409, "representative_exists", "This person is already one of your representatives.", {
      representative_id: existing.id,
    });
  }
  const activeCount = (
    app.db.prepare("SELECT COUNT(*) AS n FROM representatives WHERE account_id = ? AND active = 1").get(ctx.account) as { n: number }
  ).n;
  const summary = personSummary({ id: personId, created_at: now }, factsOf(app, ctx.account, "person", personId));
  const name = personDisplayName(summary);
  const row: RepresentativeRow = {
    id: randomId("rep"),
    account_id: ctx.account,
    person_id: personId,
    label: name === "—" ? "Representative" : name,
    is_default: activeCount === 0 ? 1 : 0,
    active: 1,
    revision: 1,
    identifier: null,
    is_compensated: null,
    licence_fact_id: null,
    organization_id: null,
    office_fact_id: null,
    created_at: now,
  };
  app.db
    .prepare(
      `INSERT INTO representatives (id, account_id, person_id, label, is_default, active, revision, identifier, is_compensated,
         licence_fact_id, organization_id, office_fact_id, created_at)
       VALUES (@id, @account_id, @person_id, @label, @is_default, @active, @revision, @identifier, @is_compensated,
         @licence_fact_id, @organization_id, @office_fact_id, @created_at)`,
    )
    .run(row);
  return json(201, representativeView(row));
}

const FACT_KEYS: Record<string, string> = {
  licence_fact_id: "professional_licence",
  organization_id: "organization",
  office_fact_id: "office_address",
};

export function updateRepresentative(app: AppContext, ctx: TovaneContext): Reply {
  const rep = getRepresentative(app, ctx.account, ctx.params.id!);
  const { expected_revision, ...changes } = bodyObject(ctx);
  if (typeof expected_revision !== "number" || !Number.isInteger(expected_revision)) {
    throw invalidRequest("expected_revision", "expected_revision is required as a whole number.", "expected_revision 为必填的整数。");
  }
  if (expected_revision !== rep.revision) {
    throw new ApiError(409, "stale_revision", "This representative was changed since it was read.", { current_revision: rep.revision });
  }
  const next = { ...rep };
  const bad = (field: string, en: string, zh: string) => inputInvalid({ field, msg: en, type: "value_error", message: { en, zh } });
  for (const [key, value] of Object.entries(changes)) {
    switch (key) {
      case "is_default":
      case "active":
        if (typeof value !== "boolean") throw bad(key, `${key} must be true or false.`, `${key} 必须为是或否。`);
        next[key] = value ? 1 : 0;
        break;
      case "is_compensated":
        if (value !== null && typeof value !== "boolean")
          throw bad(key, "is_compensated must be true, false or null.", "is_compensated 必须为是、否或空。");
        next.is_compensated = value === null ? null : value ? 1 : 0;
        break;
      case "identifier": {
        if (value !== null && typeof value !== "string")
          throw bad(key, "identifier must be a text or null.", "identifier 必须为文字或空。");
        const v = typeof value === "string" ? value.trim() : "";
        if (v.length > 100) throw bad(key, "identifier must be at most 100 characters.", "identifier 不能超过 100 个字符。");
        next.identifier = v || null;
        break;
      }
      case "label": {
        const v = typeof value === "string" ? value.trim() : "";
        if (!v || v.length > 120) throw bad(key, "label must be a text of 1 to 120 characters.", "label 必须为 1 到 120 个字符。");
        next.label = v;
        break;
      }
      case "licence_fact_id":
      case "organization_id":
      case "office_fact_id": {
        if (value !== null) {
          const ok =
            typeof value === "string" &&
            factsOf(app, ctx.account, "person", rep.person_id).some((f) => f.id === value && f.fact_type === FACT_KEYS[key]);
          if (!ok) throw bad(key, `${key} must name a ${FACT_KEYS[key]} row of this representative.`, `${key} 必须是该代理人的记录。`);
        }
        next[key] = value as string | null;
        break;
      }
      default:
        throw invalidRequest(key, `Unknown field ${key}.`, `未知字段 ${key}。`);
    }
  }
  if (next.active === 0) next.is_default = 0;
  if (changes.is_default === true && next.active === 0) {
    throw new ApiError(409, "representative_inactive", "A switched-off representative cannot be the default.");
  }
  if (next.is_default === 1 && rep.is_default === 0) {
    app.db
      .prepare("UPDATE representatives SET is_default = 0, revision = revision + 1 WHERE account_id = ? AND is_default = 1 AND id != ?")
      .run(ctx.account, rep.id);
  }
  next.revision = rep.revision + 1;
  app.db
    .prepare(
      `UPDATE representatives SET label = @label, is_default = @is_default, active = @active, revision = @revision,
         identifier = @identifier, is_compensated = @is_compensated, licence_fact_id = @licence_fact_id,
         organization_id = @organization_id, office_fact_id = @office_fact_id WHERE id = @id`,
    )
    .run(next);
  return json(200, representativeView(next));
}

export function removeRepresentative(app: AppContext, ctx: TovaneContext): Reply {
  const rep = getRepresentative(app, ctx.account, ctx.params.id!);
  const raw = ctx.query.get("expected_revision");
  if (raw === null || !/^\d+$/.test(raw)) {
    throw invalidRequest("expected_revision", "expected_revision is required as a whole number.", "expected_revision 为必填的整数。");
  }
  if (Number(raw) !== rep.revision) {
    throw new ApiError(409, "stale_revision", "This representative was changed since it was read.", { current_revision: rep.revision });
  }
  const cases = app.db
    .prepare("SELECT id, name FROM applications WHERE account_id = ? AND representative_id = ?")
    .all(ctx.account, rep.id) as {
    id: string;
    name: string | null;
  }[];
  const logins = app.db
    .prepare("SELECT site FROM portal_credentials WHERE account_id = ? AND holder_kind = 'representative' AND holder_id = ?")
    .all(ctx.account, rep.id) as { site: string }[];
  if (cases.length || logins.length) {
    throw new ApiError(409, "representative_referenced", "Cases or saved portal logins still use this representative.", {
      cases,
      portal_logins: logins,
    });
  }
  app.db.prepare("DELETE FROM representatives WHERE id = ?").run(rep.id);
  return noContent();
}

// ---------------------------------------------------------------------------------------------
// Portal logins

const HOLDER_KINDS = new Set(["person", "employer", "representative"]);

function credentialTarget(app: AppContext, ctx: TovaneContext) {
  const { kind, id, site } = ctx.params as { kind: string; id: string; site: string };
  if (!HOLDER_KINDS.has(kind)) throw new ApiError(404, "not_found", `Unknown holder kind ${kind}.`);
  const exists =
    kind === "representative"
      ? !!app.db.prepare("SELECT 1 FROM representatives WHERE account_id = ? AND id = ?").get(ctx.account, id)
      : holderExists(app, ctx.account, kind as "person" | "employer", id);
  if (!exists) throw new ApiError(404, "not_found", `The ${kind} was not found.`);
  if (!portalSites().has(site)) throw new ApiError(404, "not_found", `Unknown portal site ${site}.`);
  return { kind, id, site, context: `${ctx.account}/${kind}/${id}/${site}` };
}

function credentialStatus(app: AppContext, account: string, kind: string, id: string, site: string): PortalCredentialStatus {
  const row = app.db
    .prepare("SELECT updated_at FROM portal_credentials WHERE account_id = ? AND holder_kind = ? AND holder_id = ? AND site = ?")
    .get(account, kind, id, site) as { updated_at: number } | undefined;
  return { configured: !!row, updated_at: row ? new Date(row.updated_at).toISOString() : null };
}

export function readCredential(app: AppContext, ctx: TovaneContext): Reply {
  const t = credentialTarget(app, ctx);
  return json(200, credentialStatus(app, ctx.account, t.kind, t.id, t.site));
}

export function storeCredential(app: AppContext, ctx: TovaneContext): Reply {
  const t = credentialTarget(app, ctx);
  const body = bodyObject(ctx);
  for (const key of Object.keys(body)) {
    if (key !== "username" && key !== "password") throw invalidRequest(key, `Unknown field ${key}.`, `未知字段 ${key}。`);
  }
  const username = typeof body.username === "string" ? body.username.trim() : "";
  const password = typeof body.password === "string" ? body.password : "";
  for (const [field, value] of [
    ["username", username],
    ["password", password],
  ] as const) {
    if (!value || value.length > 256) {
      throw inputInvalid({
        field,
        msg: "is required (at most 256 characters).",
        type: "missing",
        message: { en: `The portal ${field} is required.`, zh: `门户${field === "username" ? "用户名" : "密码"}为必填项。` },
      });
    }
  }
  app.db
    .prepare(
      `INSERT INTO portal_credentials (account_id, holder_kind, holder_id, site, username, password_sealed, updated_at)
       VALUES (?, ?, ?, ?, ?, ?, ?)
       ON CONFLICT (account_id, holder_kind, holder_id, site)
       DO UPDATE SET username = excluded.username, password_sealed = excluded.password_sealed, updated_at = excluded.updated_at`,
    )
    .run(ctx.account, t.kind, t.id, t.site, username, seal(app.keys.credentialKey, password, t.context), ctx.now);
  return json(200, credentialStatus(app, ctx.account, t.kind, t.id, t.site));
}

export function removeCredential(app: AppContext, ctx: TovaneContext): Reply {
  const t = credentialTarget(app, ctx);
  app.db
    .prepare("DELETE FROM portal_credentials WHERE account_id = ? AND holder_kind = ? AND holder_id = ? AND site = ?")
    .run(ctx.account, t.kind, t.id, t.site);
  return json(200, credentialStatus(app, ctx.account, t.kind, t.id, t.site));
}

/** The stored login in clear, for the portal fill's release of it; undefined when none is stored. */
export function releaseCredential(app: AppContext, account: string, kind: string, id: string, site: string) {
  const row = app.db
    .prepare(
      "SELECT username, password_sealed FROM portal_credentials WHERE account_id = ? AND holder_kind = ? AND holder_id = ? AND site = ?",
    )
    .get(account, kind, id, site) as { username: string; password_sealed: string } | undefined;
  if (!row) return undefined;
  return { username: row.username, password: unseal(app.keys.credentialKey, row.password_sealed, `${account}/${kind}/${id}/${site}`) };
}
