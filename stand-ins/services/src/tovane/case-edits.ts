// The edits of an existing case: its own fields, who takes its roles, the records chosen for its
// selection slots, the answers of its questions and its representation. A case that is submitted
// or closed refuses every edit except a change of its status (so it can be reopened).
import { randomUUID } from "node:crypto";
import type { AppContext } from "../context.ts";
import { ApiError, bodyObject, json, type Reply } from "../http.ts";
import { factType, PARTNER_KINDS, REPRESENTATIVE_FIELD, template, type Template, type TemplateRole, type Text2 } from "./catalog.ts";
import { inputInvalid, invalidRequest } from "./fields.ts";
import { detailView, inputSetView, selectionView } from "./applications.ts";
import { getApplication, participantsOf, type ApplicationRow, type ParticipantRow } from "./case-rows.ts";
import { employerSummary, factsOf, holderExists, personDisplayName, personSummary, type FactRecord } from "./records.ts";
import { expectedRevision } from "./fact-writes.ts";
import type { TovaneContext } from "./types.ts";

const STATUSES = ["open", "submitted", "closed"];
const PORTAL_LOGINS = ["representative", "applicant", "employer"];
const SLOT = /^[a-z][a-z0-9_]{0,63}$/;
const MAX_REF_LENGTH = 200;
const MAX_ANSWER_LENGTH = 10_000;

const notFound = (what: string) => new ApiError(404, "not_found", `${what} was not found.`);

function staleRevision(current: number): ApiError {
  return new ApiError(409, "stale_revision", "This case was changed since it was read.", { current_revision: current });
}

function refuseLocked(row: ApplicationRow): void {
  if (row.status !== "open") {
    throw new ApiError(409, "application_locked", "This case is marked Submitted or Closed. Reopen it to make changes.", {
      status: row.status,
    });
  }
}

/** The case, refused when it is locked. */
function openApplication(app: AppContext, ctx: TovaneContext): ApplicationRow {
  const row = getApplication(app, ctx.account, ctx.params.id!);
  refuseLocked(row);
  return row;
}

function touch(app: AppContext, row: ApplicationRow, now: number, { revision = false } = {}): void {
  app.db.prepare(`UPDATE applications SET updated_at = ?${revision ? ", revision = revision + 1" : ""} WHERE id = ?`).run(now, row.id);
}

function reread(app: AppContext, row: ApplicationRow): ApplicationRow {
  return getApplication(app, row.account_id, row.id);
}

function onlyKeys(body: Record<string, unknown>, allowed: string[]): void {
  for (const key of Object.keys(body)) {
    if (!allowed.includes(key)) throw invalidRequest(key, `Unknown field ${key}.`, `未知字段 ${key}。`);
  }
}

// ---------------------------------------------------------------------------------------------
// The case's own fields

export function patchApplication(app: AppContext, ctx: TovaneContext): Reply {
  const row = getApplication(app, ctx.account, ctx.params.id!);
  const body = bodyObject(ctx);
  onlyKeys(body, ["name", "status", "expected_revision"]);
  const expected = expectedRevision(body.expected_revision);
  const changes: { name?: string | null; status?: string } = {};
  if (body.name !== undefined) {
    if (body.name !== null && typeof body.name !== "string") {
      throw inputInvalid({
        field: "name",
        msg: "must be a text.",
        type: "string_type",
        message: { en: "The case name must be a text.", zh: "案件名称必须为文字。" },
      });
    }
    const name = (body.name ?? "").trim();
    if (name.length > 200) {
      throw inputInvalid({
        field: "name",
        msg: "must be at most 200 characters.",
        type: "string_too_long",
        maximum: 200,
        message: { en: "The case name must be at most 200 characters.", zh: "案件名称不能超过 200 个字符。" },
      });
    }
    changes.name = name || null;
  }
  if (body.status !== undefined) {
    if (typeof body.status !== "string" || !STATUSES.includes(body.status)) {
      throw inputInvalid({
        field: "status",
        msg: "must be open, submitted or closed.",
        type: "enum",
        message: { en: "Choose a case status.", zh: "请选择案件状态。" },
      });
    }
    changes.status = body.status;
  }
  // A locked case takes a change of status only: that is how it is reopened.
  if (changes.name !== undefined && changes.name !== row.name) refuseLocked(row);
  if (expected !== row.revision) throw staleRevision(row.revision);
  const next = { ...row, ...changes };
  if (next.name !== row.name || next.status !== row.status) {
    app.db.prepare("UPDATE applications SET name = ?, status = ? WHERE id = ?").run(next.name, next.status, row.id);
    touch(app, row, ctx.now, { revision: true });
  }
  return json(200, detailView(app, reread(app, row)));
}

// ---------------------------------------------------------------------------------------------
// Participants

function caseRole(tpl: Template | undefined, name: string): TemplateRole {
  const role = tpl?.roles.find((r) => r.role === name && r.role !== "representative");
  if (!role) throw notFound("The role");
  return role;
}

function pathOrdinal(raw: string, role: TemplateRole): number {
  const ordinal = /^[1-9]\d{0,3}$/.test(raw) ? Number(raw) : NaN;
  if (!(ordinal <= role.max)) throw notFound(`Place ${raw} of the role`);
  return ordinal;
}

export function setParticipant(app: AppContext, ctx: TovaneContext): Reply {
  const row = openApplication(app, ctx);
  const role = caseRole(template(row.template_id), ctx.params.role!);
  const ordinal = pathOrdinal(ctx.params.ordinal!, role);
  const body = bodyObject(ctx);
  const key = role.entity_kind === "employer" ? "employer_id" : "person_id";
  onlyKeys(body, [key]);
  const ref = body[key];
  if (typeof ref !== "string" || ref === "") {
    const en = `${role.display_name.en} needs ${key}.`;
    throw inputInvalid({ field: key, msg: en, type: "missing", message: { en, zh: `${role.display_name.zh}需要 ${key}。` } });
  }
  if (!holderExists(app, ctx.account, role.entity_kind, ref))
    throw notFound(role.entity_kind === "employer" ? "The employer" : "The person");

  const participants = participantsOf(app, row.id);
  const held = participants.find((p) => p.role === role.role && p.ordinal === ordinal);
  if ((held?.person_id ?? held?.employer_id) === ref) return json(200, detailView(app, row));
  const elsewhere = participants.find((p) => p !== held && (p.person_id ?? p.employer_id) === ref);
  if (elsewhere) {
    throw new ApiError(409, "participant_exists", "That person already takes a role in this case.", {
      role: elsewhere.role,
      ordinal: elsewhere.ordinal,
    });
  }
  // Another record in the place: its choices and answers were about that record, so they go with it.
  if (held) removeParticipantRow(app, held);
  app.db
    .prepare("INSERT INTO participants (id, application_id, role, ordinal, person_id, employer_id) VALUES (?, ?, ?, ?, ?, ?)")
    .run(randomUUID(), row.id, role.role, ordinal, key === "person_id" ? ref : null, key === "employer_id" ? ref : null);
  touch(app, row, ctx.now, { revision: true });
  return json(200, detailView(app, reread(app, row)));
}

function removeParticipantRow(app: AppContext, p: ParticipantRow): void {
  app.db.prepare("UPDATE tasks SET participant_id = NULL WHERE participant_id = ?").run(p.id);
  app.db.prepare("DELETE FROM participants WHERE id = ?").run(p.id);
}

export function removeParticipant(app: AppContext, ctx: TovaneContext): Reply {
  const row = openApplication(app, ctx);
  const role = caseRole(template(row.template_id), ctx.params.role!);
  const ordinal = pathOrdinal(ctx.params.ordinal!, role);
  const held = participantsOf(app, row.id).find((p) => p.role === role.role && p.ordinal === ordinal);
  if (!held) throw notFound("The participant");
  removeParticipantRow(app, held);
  touch(app, row, ctx.now, { revision: true });
  return json(200, detailView(app, reread(app, row)));
}

const fieldsOf = (f: FactRecord) => JSON.parse(f.fields) as Record<string, unknown>;
const INVERSE_KIND: Record<string, string> = { child: "parent", parent: "child" };
const relationNames = (() => {
  const kind = factType("relationship")?.create.find((f) => f.key === "kind");
  return (kind?.value_names ?? {}) as Record<string, Text2>;
})();

/** The relatives of a person, each with the kind of relative they are to that person. */
function relativesOf(app: AppContext, account: string, personId: string): Map<string, { kind: string; current: boolean }> {
  const found = new Map<string, { kind: string; current: boolean }>();
  const current = (f: Record<string, unknown>) => !(typeof f.valid_to === "string" && f.valid_to !== "");
  for (const fact of factsOf(app, account, "person", personId)) {
    const f = fieldsOf(fact);
    if (fact.fact_type === "relationship" && typeof f.other_person_id === "string") {
      found.set(f.other_person_id, { kind: String(f.kind), current: current(f) });
    }
  }
  const inverse = app.db
    .prepare("SELECT * FROM facts WHERE account_id = ? AND fact_type = 'relationship' AND holder_kind = 'person' ORDER BY seq")
    .all(account) as FactRecord[];
  for (const fact of inverse) {
    const f = fieldsOf(fact);
    if (f.other_person_id !== personId || found.has(fact.holder_id)) continue;
    const kind = String(f.kind);
    found.set(fact.holder_id, { kind: INVERSE_KIND[kind] ?? kind, current: current(f) });
  }
  return found;
}

function roleFits(role: TemplateRole, kind: string, current: boolean): boolean {
  if (role.role === "spouse") return PARTNER_KINDS.includes(kind) && current;
  if (role.role === "dependant") return kind === "child";
  return true;
}

/**
 * Who may take a role: for a role tied to another (a spouse or a child of the principal), the
 * relatives of that role's holder; the people already on the case; and the current holder.
 */
export function participantCandidates(app: AppContext, ctx: TovaneContext): Reply {
  const row = getApplication(app, ctx.account, ctx.params.id!);
  const role = caseRole(template(row.template_id), ctx.params.role!);
  const rawOrdinal = ctx.query.get("ordinal");
  const ordinal = rawOrdinal === null ? null : pathOrdinal(rawOrdinal, role);
  const participants = participantsOf(app, row.id);
  const isCurrent = (p: ParticipantRow) => p.role === role.role && (ordinal === null || p.ordinal === ordinal);

  if (role.entity_kind === "employer") {
    const employers = app.db
      .prepare("SELECT id, created_at FROM employers WHERE account_id = ? ORDER BY created_at, id")
      .all(ctx.account) as {
      id: string;
      created_at: number;
    }[];
    const candidates = employers.map((e) => {
      const s = employerSummary(e, factsOf(app, ctx.account, "employer", e.id));
      const holder = participants.find((p) => p.employer_id === e.id);
      const current = !!holder && isCurrent(holder);
      return {
        employer_id: e.id,
        display_name: s.legal_name ?? s.operating_name ?? "—",
        relation_label: null,
        fit: holder && !current ? "on_case" : "match",
        reason: holder && !current ? { en: "Already on this case.", zh: "已在本案中。" } : null,
        is_current: current,
      };
    });
    return json(200, { candidates });
  }

  const anchor = role.relation_to ? participants.find((p) => p.role === role.relation_to && p.ordinal === 1 && p.person_id) : undefined;
  const relatives = anchor ? relativesOf(app, ctx.account, anchor.person_id!) : new Map<string, { kind: string; current: boolean }>();
  const ids = [
    ...new Set([...relatives.keys(), ...participants.flatMap((p) => (p.person_id && p.id !== anchor?.id ? [p.person_id] : []))]),
  ];
  const candidates = [];
  for (const personId of ids) {
    const person = app.db.prepare("SELECT id, created_at FROM persons WHERE account_id = ? AND id = ?").get(ctx.account, personId) as
      { id: string; created_at: number } | undefined;
    if (!person) continue;
    const facts = factsOf(app, ctx.account, "person", person.id);
    const summary = personSummary(person, facts);
    const holder = participants.find((p) => p.person_id === person.id);
    const current = !!holder && isCurrent(holder);
    const relation = relatives.get(person.id);
    let fit = "match";
    let reason: Text2 | null = null;
    if (facts.some((f) => f.fact_type === "death")) {
      fit = "deceased";
      reason = { en: "Recorded as deceased.", zh: "记录为已故。" };
    } else if (holder && !current) {
      fit = "on_case";
      reason = { en: "Already on this case in another role.", zh: "已在本案中担任其他角色。" };
    } else if (relation && !roleFits(role, relation.kind, relation.current)) {
      fit = "mismatch";
      reason = { en: `Not recorded as the ${role.display_name.en.toLowerCase()}.`, zh: `未记录为${role.display_name.zh}。` };
    } else if (!relation && role.relation_to) {
      fit = "unlinked";
      reason = { en: "No family link is recorded.", zh: "未记录亲属关系。" };
    }
    candidates.push({
      person_id: person.id,
      display_name: personDisplayName(summary),
      birth_date: summary.date_of_birth,
      relation_label: relation ? (relationNames[relation.kind] ?? null) : null,
      fit,
      reason,
      is_current: current,
    });
  }
  return json(200, { candidates });
}

// ---------------------------------------------------------------------------------------------
// Selections: which of a participant's records fills a slot of the case

function caseParticipant(app: AppContext, row: ApplicationRow, participantId: string): ParticipantRow {
  const p = participantsOf(app, row.id).find((x) => x.id === participantId);
  if (!p) throw notFound("The participant");
  return p;
}

function slotPlace(ctx: TovaneContext): { slot: string; ordinal: number } {
  const slot = ctx.params.slot!;
  const ordinal = /^[1-9]\d{0,3}$/.test(ctx.params.ordinal!) ? Number(ctx.params.ordinal) : NaN;
  if (!SLOT.test(slot) || Number.isNaN(ordinal)) throw notFound("The selection slot");
  return { slot, ordinal };
}

interface StoredSelection {
  revision: number;
}

function storedSelection(app: AppContext, participantId: string, slot: string, ordinal: number): StoredSelection | undefined {
  return app.db
    .prepare("SELECT revision FROM selections WHERE participant_id = ? AND slot = ? AND ordinal = ?")
    .get(participantId, slot, ordinal) as StoredSelection | undefined;
}

/** A fact the participant may choose: one of its holder's own, or a relationship naming it. */
function ownedFact(app: AppContext, account: string, p: ParticipantRow, factId: string): FactRecord {
  const fact = app.db.prepare("SELECT * FROM facts WHERE account_id = ? AND id = ?").get(account, factId) as FactRecord | undefined;
  if (!fact) throw notFound("The fact");
  const holderKind = p.person_id ? "person" : "employer";
  const holderId = p.person_id ?? p.employer_id;
  const own = fact.holder_kind === holderKind && fact.holder_id === holderId;
  const namesIt = fact.fact_type === "relationship" && holderKind === "person" && fieldsOf(fact).other_person_id === holderId;
  if (!own && !namesIt) {
    throw new ApiError(409, "fact_not_owned", "That record does not belong to this participant.", { fact_id: factId });
  }
  return fact;
}

export function putSelection(app: AppContext, ctx: TovaneContext): Reply {
  const row = openApplication(app, ctx);
  const p = caseParticipant(app, row, ctx.params.participantId!);
  const { slot, ordinal } = slotPlace(ctx);
  const body = bodyObject(ctx);
  onlyKeys(body, ["fact_type", "fact_id", "explicit_none", "expected_revision"]);
  const expected = expectedRevision(body.expected_revision);
  if (typeof body.explicit_none !== "boolean") {
    throw invalidRequest("explicit_none", "explicit_none is required as true or false.", "explicit_none 必须为 true 或 false。");
  }
  let chosen: { fact_type: string | null; fact_id: string | null } = { fact_type: null, fact_id: null };
  if (body.explicit_none) {
    if (body.fact_id != null || body.fact_type != null) {
      throw invalidRequest("fact_id", "A choice of none names no record.", "选择“无”时不能指定记录。");
    }
  } else {
    if (typeof body.fact_id !== "string" || typeof body.fact_type !== "string") {
      const en = "Choose a record.";
      throw inputInvalid({
        field: "fact_id",
        msg: "fact_type and fact_id are required.",
        type: "missing",
        message: { en, zh: "请选择一条记录。" },
      });
    }
    const fact = ownedFact(app, ctx.account, p, body.fact_id);
    if (fact.fact_type !== body.fact_type) {
      const en = `That record is not of the type ${body.fact_type}.`;
      throw inputInvalid({ field: "fact_type", msg: en, type: "value_error", message: { en, zh: `该记录不是 ${body.fact_type} 类型。` } });
    }
    chosen = { fact_type: fact.fact_type, fact_id: fact.id };
  }
  const current = storedSelection(app, p.id, slot, ordinal)?.revision ?? 0;
  if (expected !== current) throw staleRevision(current);
  app.db
    .prepare(
      `INSERT INTO selections (application_id, participant_id, slot, ordinal, fact_type, fact_id, explicit_none, revision)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?)
       ON CONFLICT (participant_id, slot, ordinal) DO UPDATE SET
         fact_type = excluded.fact_type, fact_id = excluded.fact_id, explicit_none = excluded.explicit_none, revision = excluded.revision`,
    )
    .run(row.id, p.id, slot, ordinal, chosen.fact_type, chosen.fact_id, body.explicit_none ? 1 : 0, current + 1);
  touch(app, row, ctx.now);
  return json(200, selectionReply(app, p.id, slot, ordinal));
}

/** Answers that depend on a choice are cleared by the service when the choice changes; the
 * questions here depend on none, so the list is always empty. */
function selectionReply(app: AppContext, participantId: string, slot: string, ordinal: number) {
  const stored = app.db
    .prepare("SELECT * FROM selections WHERE participant_id = ? AND slot = ? AND ordinal = ?")
    .get(participantId, slot, ordinal) as Parameters<typeof selectionView>[0] | undefined;
  return { selection: stored ? selectionView(stored) : null, cleared_inputs: [] };
}

export function clearSelection(app: AppContext, ctx: TovaneContext): Reply {
  const row = openApplication(app, ctx);
  const p = caseParticipant(app, row, ctx.params.participantId!);
  const { slot, ordinal } = slotPlace(ctx);
  if (!storedSelection(app, p.id, slot, ordinal)) throw notFound("The selection");
  app.db.prepare("DELETE FROM selections WHERE participant_id = ? AND slot = ? AND ordinal = ?").run(p.id, slot, ordinal);
  touch(app, row, ctx.now);
  return json(200, selectionReply(app, p.id, slot, ordinal));
}

// ---------------------------------------------------------------------------------------------
// Answers of a participant's questions

function validRef(ref: string, field: string): void {
  if (ref === "" || ref.length > MAX_REF_LENGTH) {
    const en = `Each answer is named by a reference of 1 to ${MAX_REF_LENGTH} characters.`;
    throw inputInvalid({
      field,
      msg: en,
      type: "value_error",
      maximum: MAX_REF_LENGTH,
      message: { en, zh: `每个回答的引用须为 1 到 ${MAX_REF_LENGTH} 个字符。` },
    });
  }
}

export function patchInputs(app: AppContext, ctx: TovaneContext): Reply {
  const row = openApplication(app, ctx);
  const body = bodyObject(ctx);
  onlyKeys(body, ["participant_id", "expected_revision", "set", "unset"]);
  if (typeof body.participant_id !== "string") {
    throw invalidRequest("participant_id", "participant_id is required.", "participant_id 为必填项。");
  }
  // "application" holds the answers of the case itself rather than of one participant.
  const caseLevel = body.participant_id === "application";
  const p = caseLevel ? null : caseParticipant(app, row, body.participant_id);
  const expected = expectedRevision(body.expected_revision);
  const set = body.set ?? {};
  const unset = body.unset ?? [];
  if (typeof set !== "object" || set === null || Array.isArray(set)) {
    throw invalidRequest("set", "set must be an object of answers.", "set 必须为回答对象。");
  }
  if (!Array.isArray(unset) || unset.some((r) => typeof r !== "string")) {
    throw invalidRequest("unset", "unset must be a list of references.", "unset 必须为引用列表。");
  }
  for (const [ref, value] of Object.entries(set)) {
    validRef(ref, `set.${ref}`);
    const none =
      typeof value === "object" &&
      value !== null &&
      !Array.isArray(value) &&
      Object.keys(value).length === 1 &&
      (value as Record<string, unknown>).status === "none";
    if (!none && typeof value !== "string") {
      const en = 'An answer is a text or {"status": "none"}.';
      throw inputInvalid({ field: `set.${ref}`, msg: en, type: "value_error", message: { en, zh: '回答须为文字或 {"status": "none"}。' } });
    }
    if (typeof value === "string" && value.length > MAX_ANSWER_LENGTH) {
      const en = `An answer must be at most ${MAX_ANSWER_LENGTH} characters.`;
      throw inputInvalid({
        field: `set.${ref}`,
        msg: en,
        type: "string_too_long",
        maximum: MAX_ANSWER_LENGTH,
        message: { en, zh: `回答不能超过 ${MAX_ANSWER_LENGTH} 个字符。` },
      });
    }
  }
  for (const ref of unset as string[]) {
    validRef(ref, "unset");
    if (Object.hasOwn(set, ref)) throw invalidRequest("unset", `${ref} is both set and unset.`, `${ref} 不能同时设置和清除。`);
  }

  const stored = (
    caseLevel
      ? app.db.prepare("SELECT revision, answers FROM case_inputs WHERE application_id = ?").get(row.id)
      : app.db.prepare("SELECT revision, answers FROM input_sets WHERE participant_id = ?").get(p!.id)
  ) as { revision: number; answers: string } | undefined;
  const current = stored?.revision ?? 0;
  if (expected !== current) throw staleRevision(current);
  const answers = stored ? (JSON.parse(stored.answers) as Record<string, unknown>) : {};
  for (const ref of unset as string[]) delete answers[ref];
  Object.assign(answers, set);
  const next = { participant_id: p?.id ?? "application", revision: current + 1, answers: JSON.stringify(answers) };
  if (caseLevel) {
    app.db
      .prepare(
        `INSERT INTO case_inputs (application_id, revision, answers) VALUES (?, ?, ?)
         ON CONFLICT (application_id) DO UPDATE SET revision = excluded.revision, answers = excluded.answers`,
      )
      .run(row.id, next.revision, next.answers);
  } else {
    app.db
      .prepare(
        `INSERT INTO input_sets (participant_id, application_id, revision, answers) VALUES (?, ?, ?, ?)
         ON CONFLICT (participant_id) DO UPDATE SET revision = excluded.revision, answers = excluded.answers`,
      )
      .run(p!.id, row.id, next.revision, next.answers);
  }
  touch(app, row, ctx.now);
  return json(200, inputSetView(next));
}

// ---------------------------------------------------------------------------------------------
// Representation: who represents the case and whose account logs in to its portals

export function putRepresentation(app: AppContext, ctx: TovaneContext): Reply {
  const row = openApplication(app, ctx);
  const tpl = template(row.template_id);
  const body = bodyObject(ctx);
  onlyKeys(body, ["representative_id", "portal_login", "expected_revision"]);
  const expected = expectedRevision(body.expected_revision);
  const repId = body.representative_id ?? null;
  if (repId !== null && typeof repId !== "string") {
    throw invalidRequest("representative_id", "representative_id must be a text or null.", "representative_id 必须为文字或 null。");
  }
  if (typeof body.portal_login !== "string" || !PORTAL_LOGINS.includes(body.portal_login)) {
    const en = "Choose whose account logs in to the portal.";
    throw inputInvalid({
      field: "portal_login",
      msg: "must be representative, applicant or employer.",
      type: "enum",
      message: { en, zh: "请选择登录门户所用的账户。" },
    });
  }
  if (repId !== null) {
    if (!tpl?.roles.some((r) => r.role === "representative")) {
      const en = "This case type has no representative.";
      throw inputInvalid({ field: "representative_id", msg: en, type: "value_error", message: { en, zh: "该案件类型没有代理人。" } });
    }
    const rep = app.db.prepare("SELECT active FROM representatives WHERE account_id = ? AND id = ?").get(ctx.account, repId) as
      { active: number } | undefined;
    if (!rep) throw notFound("The representative");
    if (rep.active !== 1) throw new ApiError(409, "representative_inactive", "This representative is no longer active.");
  }
  if (body.portal_login === "representative") {
    if (repId === null) {
      const en = "Choose a representative to log in with the representative's account.";
      throw inputInvalid({
        field: "portal_login",
        msg: en,
        type: "value_error",
        message: { en, zh: "使用代理人账户登录前请先选择代理人。" },
      });
    }
    const portals = tpl?.targets.flatMap((t) => (t.portal ? [t.portal] : [])) ?? [];
    if (portals.length && !portals.some((x) => x.login_policy.includes("representative"))) {
      throw new ApiError(
        409,
        "representative_portal_unavailable",
        "This representative has no representative portal, so the portal uses the applicant's own account.",
      );
    }
  }
  if (expected !== row.representation_revision) throw staleRevision(row.representation_revision);
  const cleared = repId === row.representative_id ? [] : clearRepresentativeAnswers(app, row.id, tpl);
  app.db
    .prepare(
      "UPDATE applications SET representative_id = ?, portal_login = ?, representation_revision = representation_revision + 1 WHERE id = ?",
    )
    .run(repId, body.portal_login, row.id);
  touch(app, row, ctx.now);
  const after = reread(app, row);
  return json(200, {
    representation: {
      representative_id: after.representative_id,
      portal_login: after.portal_login,
      revision: after.representation_revision,
    },
    cleared_inputs: cleared,
  });
}

/** The case questions asked because of who represents the case: its condition names the representative. */
function dependsOnRepresentative(condition: unknown): boolean {
  if (!condition || typeof condition !== "object") return false;
  const c = condition as Record<string, unknown>;
  if (Array.isArray(c.all)) return c.all.some(dependsOnRepresentative);
  if (Array.isArray(c.any)) return c.any.some(dependsOnRepresentative);
  return c.field === REPRESENTATIVE_FIELD;
}

/**
 * Another representative (or none) makes the answers about the one before meaningless: they are
 * removed from the case's answers (a new revision) and named in the reply.
 */
function clearRepresentativeAnswers(app: AppContext, applicationId: string, tpl: Template | undefined) {
  const refs = new Set(
    (tpl?.targets ?? []).flatMap((target) =>
      target.needs.flatMap((need) =>
        need.kind === "input" && need.role === "application" && dependsOnRepresentative(need.shown_when) ? [need.ref] : [],
      ),
    ),
  );
  const stored = app.db.prepare("SELECT revision, answers FROM case_inputs WHERE application_id = ?").get(applicationId) as
    { revision: number; answers: string } | undefined;
  if (!stored || !refs.size) return [];
  const answers = JSON.parse(stored.answers) as Record<string, unknown>;
  const gone = [...refs].filter((ref) => Object.hasOwn(answers, ref));
  if (!gone.length) return [];
  for (const ref of gone) delete answers[ref];
  app.db
    .prepare("UPDATE case_inputs SET revision = ?, answers = ? WHERE application_id = ?")
    .run(stored.revision + 1, JSON.stringify(answers), applicationId);
  return gone.map((ref) => ({ participant_id: "application", ref }));
}
