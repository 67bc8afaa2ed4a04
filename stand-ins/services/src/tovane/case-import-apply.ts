// Applying a reviewed import plan: its people, facts and answers written in one transaction, and
// any refusal leaving the case and the records as they were.
import { randomUUID } from "node:crypto";
import type { AppContext } from "../context.ts";
import { randomId } from "../crypto.ts";
import { ApiError, bodyObject, json, type Reply } from "../http.ts";
import { detailView } from "./applications.ts";
import { getApplication, participantsOf } from "./case-rows.ts";
import { factType, template } from "./catalog.ts";
import { applyFactValues, dayIn, inputInvalid, invalidRequest, type Fields } from "./fields.ts";
import { afterFactWrite, insertFact, type FactRecord } from "./records.ts";
import { checkRules, expectedRevision } from "./fact-writes.ts";
import { caseAnswers } from "./case-data.ts";
import { APPLICATION } from "./requirements.ts";
import type { TovaneContext } from "./types.ts";

// ---------------------------------------------------------------------------------------------
// Applying a reviewed plan

const objects = (v: unknown, field: string): Record<string, any>[] => {
  if (v === undefined || v === null) return [];
  if (!Array.isArray(v) || v.some((x) => !x || typeof x !== "object" || Array.isArray(x)))
    throw invalidRequest(field, `${field} must be a list of objects.`, `${field} 必须为对象列表。`);
  return v as Record<string, any>[];
};

export function importApply(app: AppContext, ctx: TovaneContext): Reply {
  const row = getApplication(app, ctx.account, ctx.params.id!);
  if (row.status !== "open") {
    throw new ApiError(409, "application_locked", "This case is marked Submitted or Closed. Reopen it to make changes.", {
      status: row.status,
    });
  }
  const tpl = template(row.template_id)!;
  const body = bodyObject(ctx);
  const skip = new Set(
    Array.isArray(body.skip_change_ids) ? (body.skip_change_ids as unknown[]).filter((x): x is string => typeof x === "string") : [],
  );
  const bindings = objects(body.role_bindings, "role_bindings");
  const factChanges = objects(body.fact_changes, "fact_changes").filter((c) => !skip.has(c.change_id));
  const inputChanges = objects(body.input_changes, "input_changes").filter((c) => !skip.has(c.change_id));
  const today = dayIn(ctx.now);
  const account = ctx.account;

  // Who each person_ref is: a participant of the case, or a new record put in the role.
  const holders = new Map<string, { kind: "person" | "employer"; id: string; participantId: string }>();
  let participantsAdded = 0;
  const participants = () => participantsOf(app, row.id);
  for (const binding of bindings) {
    const ref = String(binding.person_ref ?? "");
    const m = /^([a-z_]+):([1-9]\d{0,2})$/.exec(ref);
    const role = m ? tpl.roles.find((r) => r.role === m[1] && r.role !== "representative") : undefined;
    const ordinal = m ? Number(m[2]) : 0;
    if (!role || ordinal > role.max)
      throw new ApiError(404, "not_found", "The plan names a role this case type does not have.", { person_ref: ref });
    const held = participants().find((p) => p.role === role.role && p.ordinal === ordinal);
    if (held) {
      holders.set(ref, {
        kind: held.employer_id ? "employer" : "person",
        id: (held.employer_id ?? held.person_id)!,
        participantId: held.id,
      });
      continue;
    }
    if (binding.action !== "create")
      throw new ApiError(409, "stale_revision", "The case changed since the plan was made: make the plan again.", { person_ref: ref });
    const family = typeof binding.family_name === "string" ? binding.family_name.trim() : "";
    const given = typeof binding.given_name === "string" ? binding.given_name.trim() : "";
    const legal = typeof binding.person_name === "string" ? binding.person_name.trim() : "";
    // The name comes with the new record, unless the plan adds the name row itself.
    const namedByChange = factChanges.some(
      (f) => f.person_ref === ref && f.action === "add" && (f.fact_type === "name" || f.fact_type === "employer_profile"),
    );
    let id: string;
    if (role.entity_kind === "employer") {
      if (!legal)
        throw inputInvalid({
          field: "role_bindings",
          msg: "a new employer needs its legal name.",
          type: "missing",
          message: { en: "A new employer needs its legal name.", zh: "新雇主需要法定名称。" },
        });
      id = randomId("emp");
      app.db.prepare("INSERT INTO employers (id, account_id, created_at) VALUES (?, ?, ?)").run(id, account, ctx.now);
      if (!namedByChange) insertFact(app, account, "employer", id, "employer_profile", { legal_name: legal }, ctx.now);
    } else {
      if (!family && !given)
        throw inputInvalid({
          field: "role_bindings",
          msg: "a new person needs a name.",
          type: "missing",
          message: { en: "A new person needs a name.", zh: "新人员需要姓名。" },
        });
      id = randomId("pers");
      app.db.prepare("INSERT INTO persons (id, account_id, created_at) VALUES (?, ?, ?)").run(id, account, ctx.now);
      if (!namedByChange)
        insertFact(
          app,
          account,
          "person",
          id,
          "name",
          { ...(family ? { family_name: family } : {}), ...(given ? { given_name: given } : {}) },
          ctx.now,
        );
    }
    const participantId = randomUUID();
    app.db
      .prepare("INSERT INTO participants (id, application_id, role, ordinal, person_id, employer_id) VALUES (?, ?, ?, ?, ?, ?)")
      .run(
        participantId,
        row.id,
        role.role,
        ordinal,
        role.entity_kind === "person" ? id : null,
        role.entity_kind === "employer" ? id : null,
      );
    holders.set(ref, { kind: role.entity_kind, id, participantId });
    participantsAdded++;
  }
  const holderOf = (ref: unknown) => {
    const h = holders.get(String(ref ?? ""));
    if (!h)
      throw invalidRequest(
        "person_ref",
        `The change names ${String(ref)}, which no role binding gives.`,
        `更改引用了 ${String(ref)}，但没有对应的角色绑定。`,
      );
    return h;
  };

  let added = 0;
  let updated = 0;
  for (const change of factChanges) {
    const h = holderOf(change.person_ref);
    const desc = factType(String(change.fact_type));
    if (!desc || desc.entity_kind !== h.kind)
      throw new ApiError(404, "not_found", `There is no ${h.kind} fact type ${String(change.fact_type)}.`);
    const fields = change.fields && typeof change.fields === "object" && !Array.isArray(change.fields) ? (change.fields as Fields) : {};
    if (change.action === "update") {
      const fact = app.db
        .prepare("SELECT * FROM facts WHERE id = ? AND account_id = ? AND holder_kind = ? AND holder_id = ? AND fact_type = ?")
        .get(String(change.fact_id), account, h.kind, h.id, desc.fact_type) as FactRecord | undefined;
      if (!fact)
        throw new ApiError(404, "not_found", "A record the plan changes was deleted: make the plan again.", { fact_id: change.fact_id });
      if (fact.revision !== expectedRevision(change.expected_revision)) {
        throw new ApiError(409, "stale_revision", "A record the plan changes was changed since: make the plan again.", {
          fact_id: fact.id,
          current_revision: fact.revision,
        });
      }
      const next = applyFactValues(desc, JSON.parse(fact.fields) as Fields, fields, "correct", today);
      checkRules(app, account, h.kind, h.id, desc, next, fields, fact.id);
      app.db
        .prepare("UPDATE facts SET fields = ?, revision = revision + 1, updated_at = ? WHERE id = ?")
        .run(JSON.stringify(next), ctx.now, fact.id);
      afterFactWrite(app, account, h.kind, h.id, desc.fact_type);
      updated++;
    } else if (change.action === "add") {
      const next = applyFactValues(desc, {}, fields, "create", today);
      checkRules(app, account, h.kind, h.id, desc, next, fields, null);
      insertFact(app, account, h.kind, h.id, desc.fact_type, next, ctx.now);
      added++;
    } else {
      throw invalidRequest("fact_changes", 'Each fact change is an "add" or an "update".', "每项更改须为 add 或 update。");
    }
  }

  // Answers, one revision step per participant.
  const byParticipant = new Map<string, Record<string, unknown>>();
  for (const change of inputChanges) {
    const pid =
      change.participant_id === APPLICATION
        ? APPLICATION
        : change.person_ref
          ? holderOf(change.person_ref).participantId
          : String(change.participant_id ?? "");
    if (pid !== APPLICATION && !participants().some((p) => p.id === pid))
      throw new ApiError(404, "not_found", "The participant was not found.", { participant_id: pid });
    const ref = String(change.ref ?? "");
    const value = change.value;
    const none = value && typeof value === "object" && (value as Record<string, unknown>).status === "none";
    if (!ref || ref.length > 200 || (!none && (typeof value !== "string" || value.length > 10_000))) {
      throw invalidRequest(
        "input_changes",
        'An answer is a text or {"status": "none"}, named by its ref.',
        '回答须为文字或 {"status": "none"}，并带有引用。',
      );
    }
    const set = byParticipant.get(pid) ?? {};
    set[ref] = none ? { status: "none" } : value;
    byParticipant.set(pid, set);
  }
  for (const [pid, set] of byParticipant) {
    if (pid === APPLICATION) {
      const stored = caseAnswers(app, row.id);
      app.db
        .prepare(
          "INSERT INTO case_inputs (application_id, revision, answers) VALUES (?, ?, ?) ON CONFLICT (application_id) DO UPDATE SET revision = excluded.revision, answers = excluded.answers",
        )
        .run(row.id, stored.revision + 1, JSON.stringify({ ...stored.answers, ...set }));
    } else {
      const stored = app.db.prepare("SELECT revision, answers FROM input_sets WHERE participant_id = ?").get(pid) as
        { revision: number; answers: string } | undefined;
      app.db
        .prepare(
          `INSERT INTO input_sets (participant_id, application_id, revision, answers) VALUES (?, ?, ?, ?)
           ON CONFLICT (participant_id) DO UPDATE SET revision = excluded.revision, answers = excluded.answers`,
        )
        .run(pid, row.id, (stored?.revision ?? 0) + 1, JSON.stringify({ ...(stored ? JSON.parse(stored.answers) : {}), ...set }));
    }
  }
  app.db
    .prepare(`UPDATE applications SET updated_at = ?${participantsAdded ? ", revision = revision + 1" : ""} WHERE id = ?`)
    .run(ctx.now, row.id);
  return json(200, {
    applied: { participants_added: participantsAdded, facts_added: added, facts_updated: updated, inputs_updated: inputChanges.length },
    skipped: [...skip],
    application: detailView(app, getApplication(app, account, row.id), ctx.now),
  });
}
