// Case records ("applications"): list, creation from a template, reading, deletion, and the
// requirements summary that the case page reads. The edits of an existing case are in case-edits.ts.
import { randomUUID } from "node:crypto";
import type { AppContext } from "../context.ts";
import { randomId } from "../crypto.ts";
import { ApiError, bodyObject, json, noContent, type Reply } from "../http.ts";
import { template, type Template } from "./catalog.ts";
import { inputInvalid, invalidRequest } from "./fields.ts";
import { employerSummary, factsOf, holderExists, personDisplayName, personSummary } from "./records.ts";
import { defaultRepresentative } from "./representatives.ts";
import { caseAnswers, evaluate } from "./case-data.ts";
import { recentReceipts, taskViews } from "./tasks.ts";
import { getApplication, participantsOf, type ApplicationRow, type ParticipantRow, type SelectionRow } from "./case-rows.ts";
import type { TovaneContext } from "./types.ts";

interface InputSetRow {
  participant_id: string;
  revision: number;
  answers: string;
}

export function selectionView(s: SelectionRow) {
  return {
    participant_id: s.participant_id,
    slot: s.slot,
    ordinal: s.ordinal,
    fact_type: s.fact_type,
    fact_id: s.fact_id,
    explicit_none: s.explicit_none === 1,
    revision: s.revision,
  };
}

export function inputSetView(row: InputSetRow) {
  return { participant_id: row.participant_id, revision: row.revision, values: JSON.parse(row.answers) as Record<string, unknown> };
}

const iso = (ms: number) => new Date(ms).toISOString();

function sortParticipants(rows: ParticipantRow[], tpl: Template | undefined): ParticipantRow[] {
  const order = (role: string) => {
    const i = tpl?.roles.findIndex((r) => r.role === role) ?? -1;
    return i < 0 ? 999 : i;
  };
  return [...rows].sort((a, b) => order(a.role) - order(b.role) || a.ordinal - b.ordinal);
}

function participantName(app: AppContext, account: string, p: ParticipantRow): string {
  if (p.person_id) {
    return personDisplayName(personSummary({ id: p.person_id, created_at: 0 }, factsOf(app, account, "person", p.person_id)));
  }
  if (p.employer_id) {
    const s = employerSummary({ id: p.employer_id, created_at: 0 }, factsOf(app, account, "employer", p.employer_id));
    return s.legal_name ?? s.operating_name ?? "—";
  }
  return "—";
}

/** The case's own answers (participant "application"), when it has any. */
function caseInputsView(app: AppContext, applicationId: string) {
  const stored = caseAnswers(app, applicationId);
  return stored.revision ? [{ participant_id: "application", revision: stored.revision, values: stored.answers }] : [];
}

export function detailView(app: AppContext, row: ApplicationRow, now: number = app.clock()) {
  const tpl = template(row.template_id);
  const participants = sortParticipants(participantsOf(app, row.id), tpl);
  return {
    id: row.id,
    name: row.name,
    template_id: row.template_id,
    program_category: tpl?.program_category ?? null,
    status: row.status,
    revision: row.revision,
    created_at: iso(row.created_at),
    updated_at: iso(row.updated_at),
    participants: participants.map((p) => ({
      participant_id: p.id,
      role: p.role,
      ordinal: p.ordinal,
      person_id: p.person_id,
      employer_id: p.employer_id,
      display_name: participantName(app, row.account_id, p),
    })),
    representation: {
      representative_id: row.representative_id,
      portal_login: row.portal_login,
      revision: row.representation_revision,
    },
    tasks: taskViews(app, row, now),
    inputs: (app.db.prepare("SELECT * FROM input_sets WHERE application_id = ? ORDER BY participant_id").all(row.id) as InputSetRow[])
      .map(inputSetView)
      .concat(caseInputsView(app, row.id)),
    selections: (
      app.db
        .prepare("SELECT * FROM selections WHERE application_id = ? ORDER BY participant_id, slot, ordinal")
        .all(row.id) as SelectionRow[]
    ).map(selectionView),
    receipts: recentReceipts(app, row),
  };
}

export function listApplications(app: AppContext, ctx: TovaneContext): Reply {
  const personId = ctx.query.get("person_id");
  const rows = app.db
    .prepare("SELECT * FROM applications WHERE account_id = ? ORDER BY updated_at DESC, id")
    .all(ctx.account) as ApplicationRow[];
  const applications = [];
  for (const row of rows) {
    const tpl = template(row.template_id);
    const participants = sortParticipants(participantsOf(app, row.id), tpl);
    const held = personId ? participants.filter((p) => p.person_id === personId) : [];
    if (personId && !held.length) continue;
    applications.push({
      id: row.id,
      template_id: row.template_id,
      name: row.name,
      status: row.status,
      program_category: tpl?.program_category ?? null,
      people: participants.filter((p) => p.person_id).map((p) => participantName(app, ctx.account, p)),
      updated_at: iso(row.updated_at),
      created_at: iso(row.created_at),
      ...(personId ? { roles: held.map((p) => p.role) } : {}),
    });
  }
  return json(200, { applications });
}

export function createApplication(app: AppContext, ctx: TovaneContext): Reply {
  const body = bodyObject(ctx);
  for (const key of Object.keys(body)) {
    if (!["template_id", "name", "participants"].includes(key)) throw invalidRequest(key, `Unknown field ${key}.`, `未知字段 ${key}。`);
  }
  const tpl = typeof body.template_id === "string" ? template(body.template_id) : undefined;
  if (!tpl) {
    throw inputInvalid({
      field: "template_id",
      msg: "no such template.",
      type: "reference",
      message: { en: "Choose a case type.", zh: "请选择案件类型。" },
    });
  }
  if (body.name !== undefined && body.name !== null && typeof body.name !== "string") {
    throw inputInvalid({
      field: "name",
      msg: "must be a text.",
      type: "string_type",
      message: { en: "The case name must be a text.", zh: "案件名称必须为文字。" },
    });
  }
  const name = typeof body.name === "string" ? body.name.trim() : "";
  if (name.length > 200) {
    throw inputInvalid({
      field: "name",
      msg: "must be at most 200 characters.",
      type: "string_too_long",
      maximum: 200,
      message: { en: "The case name must be at most 200 characters.", zh: "案件名称不能超过 200 个字符。" },
    });
  }
  const list = body.participants ?? [];
  if (!Array.isArray(list)) throw invalidRequest("participants", "participants must be a list.", "participants 必须为列表。");

  const id = randomId("app");
  const participants: ParticipantRow[] = [];
  list.forEach((raw, index) => {
    const field = `participants.${index}`;
    const bad = (en: string, zh: string) =>
      inputInvalid({ field, loc: ["body", "participants", index], msg: en, type: "value_error", message: { en, zh } });
    if (!raw || typeof raw !== "object" || Array.isArray(raw)) throw bad("Each participant must be an object.", "每个参与者必须为对象。");
    const p = raw as Record<string, unknown>;
    const role = tpl.roles.find((r) => r.role === p.role && r.role !== "representative");
    if (!role) throw bad(`This case type has no role ${String(p.role)}.`, `该案件类型没有角色 ${String(p.role)}。`);
    const ordinal = p.ordinal ?? 1;
    if (typeof ordinal !== "number" || !Number.isInteger(ordinal) || ordinal < 1 || ordinal > role.max) {
      throw bad(`The ordinal of ${role.role} must be 1 to ${role.max}.`, `${role.display_name.zh}的序号必须为 1 到 ${role.max}。`);
    }
    const key = role.entity_kind === "employer" ? "employer_id" : "person_id";
    const other = role.entity_kind === "employer" ? "person_id" : "employer_id";
    const ref = p[key];
    if (p[other] !== undefined || typeof ref !== "string" || !holderExists(app, ctx.account, role.entity_kind, ref)) {
      throw bad(`${role.display_name.en} needs an existing ${role.entity_kind}.`, `${role.display_name.zh}需要一个已存在的记录。`);
    }
    if (participants.some((x) => (x.role === role.role && x.ordinal === ordinal) || (x.person_id ?? x.employer_id) === ref)) {
      throw new ApiError(409, "participant_exists", "That role or that record is already on the case.", { role: role.role, ordinal });
    }
    participants.push({
      id: randomUUID(),
      application_id: id,
      role: role.role,
      ordinal,
      person_id: key === "person_id" ? ref : null,
      employer_id: key === "employer_id" ? ref : null,
    });
  });

  const rep = tpl.roles.some((r) => r.role === "representative") ? defaultRepresentative(app, ctx.account) : undefined;
  const row: ApplicationRow = {
    id,
    account_id: ctx.account,
    template_id: tpl.template_id,
    name: name || null,
    status: "open",
    revision: 1,
    representative_id: rep?.id ?? null,
    portal_login: rep ? "representative" : "applicant",
    representation_revision: 1,
    created_at: ctx.now,
    updated_at: ctx.now,
  };
  app.db
    .prepare(
      `INSERT INTO applications (id, account_id, template_id, name, status, revision, representative_id, portal_login,
         representation_revision, created_at, updated_at)
       VALUES (@id, @account_id, @template_id, @name, @status, @revision, @representative_id, @portal_login,
         @representation_revision, @created_at, @updated_at)`,
    )
    .run(row);
  const insertParticipant = app.db.prepare(
    "INSERT INTO participants (id, application_id, role, ordinal, person_id, employer_id) VALUES (@id, @application_id, @role, @ordinal, @person_id, @employer_id)",
  );
  for (const p of participants) insertParticipant.run(p);
  const insertTask = app.db.prepare(
    "INSERT INTO tasks (id, application_id, task_key, status, revision, participant_id, seq) VALUES (?, ?, ?, 'open', 1, NULL, ?)",
  );
  tpl.targets.forEach((target, seq) => insertTask.run(randomId("t"), id, target.task_key, seq));
  return json(201, detailView(app, row));
}

export function readApplication(app: AppContext, ctx: TovaneContext): Reply {
  return json(200, detailView(app, getApplication(app, ctx.account, ctx.params.id!)));
}

export function deleteApplication(app: AppContext, ctx: TovaneContext): Reply {
  const row = getApplication(app, ctx.account, ctx.params.id!);
  app.db.prepare("DELETE FROM applications WHERE id = ?").run(row.id);
  return noContent();
}

/** What the case still needs (requirements.ts); its ETag changes exactly when what it reads changes. */
export function readRequirements(app: AppContext, ctx: TovaneContext): Reply {
  return json(200, evaluateApplication(app, ctx.account, getApplication(app, ctx.account, ctx.params.id!), ctx.now));
}

/** The case check: the same evaluation as the requirements, in the shape of a check result. */
export function checkApplication(app: AppContext, ctx: TovaneContext): Reply {
  const { ready, issues, notices, truncations, tasks, summary } = evaluateApplication(
    app,
    ctx.account,
    getApplication(app, ctx.account, ctx.params.id!),
    ctx.now,
  );
  return json(200, { ready, issues, notices, truncations, tasks, summary });
}

function evaluateApplication(app: AppContext, _account: string, row: ApplicationRow, now: number) {
  return evaluate(app, row, now).view;
}
