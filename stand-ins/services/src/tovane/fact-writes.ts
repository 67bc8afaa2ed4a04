// Writes of fact rows (add, correct, remove) and the rules a write must keep: references to other
// records, absences, one current address, one current partner.
import type { AppContext } from "../context.ts";
import { ApiError, bodyObject, json, noContent, type Reply } from "../http.ts";
import { ABSENCE_CONTRADICTIONS, factType, PARTNER_KINDS, type FactTypeDescriptor, type Text2 } from "./catalog.ts";
import { applyFactValues, dayBefore, dayIn, filled, inputInvalid, invalidRequest, type Fields } from "./fields.ts";
import {
  afterFactWrite,
  factsOf,
  holderExists,
  insertFact,
  inverseRelationships,
  rowView,
  type FactRecord,
  type HolderKind,
} from "./records.ts";
import type { TovaneContext } from "./types.ts";

const fieldsOf = (r: FactRecord): Fields => JSON.parse(r.fields) as Fields;
const notFound = (what: string) => new ApiError(404, "not_found", `${what} was not found.`);

// ---------------------------------------------------------------------------------------------
// Fact writes

function descriptorFor(kind: HolderKind, type: string): FactTypeDescriptor {
  const desc = factType(type);
  if (!desc || desc.entity_kind !== kind) throw new ApiError(404, "not_found", `There is no ${kind} fact type ${type}.`);
  return desc;
}

export function expectedRevision(raw: unknown): number {
  const n = typeof raw === "string" && /^\d+$/.test(raw) ? Number(raw) : raw;
  if (typeof n !== "number" || !Number.isInteger(n) || n < 0) {
    throw invalidRequest("expected_revision", "expected_revision is required as a whole number.", "expected_revision 为必填的整数。");
  }
  return n;
}

function getFact(app: AppContext, account: string, kind: HolderKind, holderId: string, type: string, factId: string): FactRecord {
  const r = app.db
    .prepare("SELECT * FROM facts WHERE id = ? AND account_id = ? AND holder_kind = ? AND holder_id = ? AND fact_type = ?")
    .get(factId, account, kind, holderId, type) as FactRecord | undefined;
  if (!r) throw notFound("The fact");
  return r;
}

function staleRevision(r: FactRecord): ApiError {
  return new ApiError(409, "stale_revision", "This record was changed since it was read.", {
    fact_id: r.id,
    current_revision: r.revision,
  });
}

/** Refuses references to records that do not exist (or to the holder itself). */
function checkReferences(
  app: AppContext,
  account: string,
  desc: FactTypeDescriptor,
  kind: HolderKind,
  holderId: string,
  fields: Fields,
  input: Fields,
): void {
  for (const f of desc.create) {
    if (!f.refers_to || !(f.key in input) || !filled(fields[f.key])) continue;
    const id = String(fields[f.key]);
    const self = f.refers_to === kind && id === holderId;
    if (self || !holderExists(app, account, f.refers_to, id)) {
      throw inputInvalid({
        field: f.key,
        msg: self ? "cannot refer to the record itself." : `no such ${f.refers_to}.`,
        type: "reference",
        message: self
          ? { en: `${f.display_name.en} cannot be this record itself.`, zh: `${f.display_name.zh}不能是记录本身。` }
          : { en: `${f.display_name.en}: that record does not exist.`, zh: `${f.display_name.zh}：该记录不存在。` },
      });
    }
  }
}

const absenceKindName = (kind: string): Text2 => {
  const d = factType("fact_absence")!.create[0]!.value_names?.[kind];
  return d ?? { en: kind, zh: kind };
};

/** A declared "none" and rows of what it denies cannot stand together. */
function checkAbsence(facts: FactRecord[], type: string, fields: Fields, selfId: string | null): void {
  const others = facts.filter((f) => f.id !== selfId);
  if (type === "fact_absence") {
    const kind = String(fields.kind);
    if (others.some((f) => f.fact_type === "fact_absence" && fieldsOf(f).kind === kind)) {
      throw new ApiError(409, "fact_exists", "This has already been declared as none.", { fact_type: type, kind });
    }
    const rule = ABSENCE_CONTRADICTIONS[kind];
    const rows = rule ? others.filter((f) => f.fact_type === rule.fact_type && (!rule.when || rule.when(fieldsOf(f)))) : [];
    if (rows.length) {
      throw new ApiError(409, "absence_conflict", `Records exist for ${absenceKindName(kind).en}.`, {
        kind,
        rows: rows.map((r) => ({ fact_id: r.id, fact_type: r.fact_type })),
      });
    }
    return;
  }
  for (const a of others.filter((f) => f.fact_type === "fact_absence")) {
    const kind = String(fieldsOf(a).kind);
    const rule = ABSENCE_CONTRADICTIONS[kind];
    if (rule && rule.fact_type === type && (!rule.when || rule.when(fields))) {
      throw new ApiError(409, "absence_conflict", `This was declared as none (${absenceKindName(kind).en}).`, {
        kind,
        rows: [{ fact_id: a.id, fact_type: "fact_absence" }],
      });
    }
  }
}

function addressLine(f: Fields): string {
  if (typeof f.line === "string" && f.line) return f.line;
  const street = [f.unit, f.street_number, f.street_name].filter(filled).join(" ");
  return [street, f.locality, f.region, f.post_code, f.country].filter(filled).join(", ");
}

const isCurrent = (f: Fields) => !filled(f.valid_to);

/** Only one home address may be current: an earlier one needs an end date first. */
function checkCurrentAddress(facts: FactRecord[], type: string, fields: Fields, selfId: string | null): void {
  if (type !== "residence" || fields.address_kind !== "residential" || !isCurrent(fields)) return;
  const current = facts.filter((f) => {
    if (f.id === selfId || f.fact_type !== "residence") return false;
    const g = fieldsOf(f);
    return g.address_kind === "residential" && isCurrent(g);
  });
  if (!current.length) return;
  const from = typeof fields.valid_from === "string" ? fields.valid_from : null;
  throw new ApiError(409, "address_still_current", "An earlier home address is still current.", {
    rows: current.map((r) => {
      const g = fieldsOf(r);
      const earlierFrom = typeof g.valid_from === "string" ? g.valid_from : "";
      return { fact_id: r.id, line: addressLine(g), suggested_to: from && from > earlierFrom ? dayBefore(from) : null };
    }),
  });
}

const partnerMessage = {
  en: "Someone in this relationship already has a present partner: give one of them an end date first.",
  zh: "这段关系中有人已有现任伴侣：请先为其中一段关系填写结束日期。",
};

/** Current partner links of a person, both those on the person's ledger and those recorded on others. */
function currentPartners(app: AppContext, account: string, personId: string, excludeId: string | null): { id: string; other: string }[] {
  const own = factsOf(app, account, "person", personId)
    .filter((r) => r.fact_type === "relationship" && r.id !== excludeId)
    .map((r) => ({ id: r.id, f: fieldsOf(r), other: String(fieldsOf(r).other_person_id) }));
  const inverse = inverseRelationships(app, account, personId)
    .filter((r) => r.id !== excludeId)
    .map((r) => ({ id: r.id, f: fieldsOf(r), other: r.holder_id }));
  return [...own, ...inverse].filter((x) => PARTNER_KINDS.includes(String(x.f.kind)) && isCurrent(x.f));
}

function checkPartners(app: AppContext, account: string, holderId: string, fields: Fields, selfId: string | null): void {
  if (!PARTNER_KINDS.includes(String(fields.kind)) || !isCurrent(fields)) return;
  const other = String(fields.other_person_id);
  const clash = [
    ...currentPartners(app, account, holderId, selfId).filter((p) => p.other !== other),
    ...currentPartners(app, account, other, selfId).filter((p) => p.other !== holderId),
  ];
  if (clash.length) {
    throw new ApiError(409, "partner_still_current", partnerMessage.en, [
      {
        loc: ["body", "valid_to"],
        msg: partnerMessage.en,
        type: "partner_still_current",
        field: "valid_to",
        message: partnerMessage,
        rows: clash.map((c) => ({ fact_id: c.id })),
      },
    ]);
  }
}

export function checkRules(
  app: AppContext,
  account: string,
  kind: HolderKind,
  holderId: string,
  desc: FactTypeDescriptor,
  fields: Fields,
  input: Fields,
  selfId: string | null,
): void {
  checkReferences(app, account, desc, kind, holderId, fields, input);
  const facts = factsOf(app, account, kind, holderId);
  if (desc.single_row && facts.some((f) => f.fact_type === desc.fact_type && f.id !== selfId)) {
    const existing = facts.find((f) => f.fact_type === desc.fact_type)!;
    throw new ApiError(409, "fact_exists", `Only one ${desc.display_name.en} per record.`, {
      fact_type: desc.fact_type,
      fact_id: existing.id,
    });
  }
  checkAbsence(facts, desc.fact_type, fields, selfId);
  checkCurrentAddress(facts, desc.fact_type, fields, selfId);
  if (kind === "person" && desc.fact_type === "relationship") checkPartners(app, account, holderId, fields, selfId);
}

const holderKindOf = (ctx: TovaneContext): HolderKind => (ctx.params.holders === "employers" ? "employer" : "person");

export function addFact(app: AppContext, ctx: TovaneContext): Reply {
  const kind = holderKindOf(ctx);
  const holderId = ctx.params.id!;
  if (!holderExists(app, ctx.account, kind, holderId)) throw notFound(kind === "person" ? "The person" : "The employer");
  const desc = descriptorFor(kind, ctx.params.type!);
  const input = bodyObject(ctx);
  const fields = applyFactValues(desc, {}, input, "create", dayIn(ctx.now));
  checkRules(app, ctx.account, kind, holderId, desc, fields, input, null);
  const record = insertFact(app, ctx.account, kind, holderId, desc.fact_type, fields, ctx.now);
  return json(201, rowView(record));
}

export function correctFact(app: AppContext, ctx: TovaneContext): Reply {
  const kind = holderKindOf(ctx);
  const holderId = ctx.params.id!;
  if (!holderExists(app, ctx.account, kind, holderId)) throw notFound(kind === "person" ? "The person" : "The employer");
  const desc = descriptorFor(kind, ctx.params.type!);
  const { expected_revision, ...input } = bodyObject(ctx);
  const expected = expectedRevision(expected_revision);
  const record = getFact(app, ctx.account, kind, holderId, desc.fact_type, ctx.params.factId!);
  if (record.revision !== expected) throw staleRevision(record);
  const fields = applyFactValues(desc, fieldsOf(record), input, "correct", dayIn(ctx.now));
  checkRules(app, ctx.account, kind, holderId, desc, fields, input, record.id);
  app.db
    .prepare("UPDATE facts SET fields = ?, revision = revision + 1, updated_at = ? WHERE id = ?")
    .run(JSON.stringify(fields), ctx.now, record.id);
  afterFactWrite(app, ctx.account, kind, holderId, desc.fact_type);
  const updated = app.db.prepare("SELECT * FROM facts WHERE id = ?").get(record.id) as FactRecord;
  return json(200, rowView(updated));
}

export function removeFact(app: AppContext, ctx: TovaneContext): Reply {
  const kind = holderKindOf(ctx);
  const holderId = ctx.params.id!;
  if (!holderExists(app, ctx.account, kind, holderId)) throw notFound(kind === "person" ? "The person" : "The employer");
  const desc = descriptorFor(kind, ctx.params.type!);
  const expected = expectedRevision(ctx.query.get("expected_revision"));
  const record = getFact(app, ctx.account, kind, holderId, desc.fact_type, ctx.params.factId!);
  if (record.revision !== expected) throw staleRevision(record);
  if (!desc.deletable) {
    throw invalidRequest(
      "fact_type",
      `A ${desc.display_name.en} record cannot be deleted; correct it instead.`,
      `${desc.display_name.zh}不能删除，请改为修改。`,
    );
  }
  app.db.prepare("DELETE FROM facts WHERE id = ?").run(record.id);
  afterFactWrite(app, ctx.account, kind, holderId, desc.fact_type);
  if (kind === "person") {
    // Representatives that pointed at the removed row fall back to their first row.
    app.db
      .prepare(
        `UPDATE representatives SET
           licence_fact_id = CASE WHEN licence_fact_id = @id THEN NULL ELSE licence_fact_id END,
           organization_id = CASE WHEN organization_id = @id THEN NULL ELSE organization_id END,
           office_fact_id = CASE WHEN office_fact_id = @id THEN NULL ELSE office_fact_id END,
           revision = revision + 1
         WHERE account_id = @account AND person_id = @person
           AND @id IN (licence_fact_id, organization_id, office_fact_id)`,
      )
      .run({ id: record.id, account: ctx.account, person: holderId });
  }
  return noContent();
}
