// People, employers and their fact ledgers.
import { randomUUID } from "node:crypto";
import type { AppContext } from "../context.ts";
import { randomId } from "../crypto.ts";
import { ApiError, bodyObject, json, noContent, type Reply } from "../http.ts";
import { factType } from "./catalog.ts";
import { inputInvalid, invalidRequest, type Fields } from "./fields.ts";
import type { TovaneContext } from "./types.ts";

export type HolderKind = "person" | "employer";

export interface FactRecord {
  id: string;
  account_id: string;
  holder_kind: HolderKind;
  holder_id: string;
  fact_type: string;
  revision: number;
  source: string;
  fields: string;
  seq: number;
  created_at: number;
  updated_at: number;
}

export const PAGE_LIMIT = 50;
export const BUNDLE_LIMIT = 50;

const iso = (ms: number) => new Date(ms).toISOString();
const notFound = (what: string) => new ApiError(404, "not_found", `${what} was not found.`);

export function holderExists(app: AppContext, account: string, kind: HolderKind, id: string): boolean {
  const table = kind === "person" ? "persons" : "employers";
  return !!app.db.prepare(`SELECT 1 FROM ${table} WHERE account_id = ? AND id = ?`).get(account, id);
}

export function factsOf(app: AppContext, account: string, kind: HolderKind, id: string): FactRecord[] {
  return app.db
    .prepare("SELECT * FROM facts WHERE account_id = ? AND holder_kind = ? AND holder_id = ? ORDER BY seq")
    .all(account, kind, id) as FactRecord[];
}

const fieldsOf = (r: FactRecord): Fields => JSON.parse(r.fields) as Fields;

/** A fact row as the interface reads it: every field of its type, null when empty. */
export function rowView(r: FactRecord) {
  const stored = fieldsOf(r);
  const desc = factType(r.fact_type);
  const fields: Fields = {};
  for (const f of [...(desc?.create ?? []), ...(desc?.correct ?? [])]) fields[f.key] = null;
  Object.assign(fields, stored);
  const residence =
    r.fact_type === "residence"
      ? {
          kind: stored.address_kind === "mailing" ? "mailing" : "residential",
          from_date: (stored.valid_from as string | undefined) ?? null,
          to_date: (stored.valid_to as string | undefined) ?? null,
        }
      : null;
  return {
    fact_type: r.fact_type,
    fact_id: r.id,
    revision: r.revision,
    source: r.source,
    fields,
    residence,
    created_at: iso(r.created_at),
    updated_at: iso(r.updated_at),
  };
}

function nextSeq(app: AppContext): number {
  const row = app.db.prepare("SELECT COALESCE(MAX(seq), 0) + 1 AS n FROM facts").get() as { n: number };
  return row.n;
}

export function insertFact(
  app: AppContext,
  account: string,
  kind: HolderKind,
  holderId: string,
  type: string,
  fields: Fields,
  now: number,
  source = "user_stated",
): FactRecord {
  const record: FactRecord = {
    id: randomUUID(),
    account_id: account,
    holder_kind: kind,
    holder_id: holderId,
    fact_type: type,
    revision: 1,
    source,
    fields: JSON.stringify(fields),
    seq: nextSeq(app),
    created_at: now,
    updated_at: now,
  };
  app.db
    .prepare(
      `INSERT INTO facts (id, account_id, holder_kind, holder_id, fact_type, revision, source, fields, seq, created_at, updated_at)
       VALUES (@id, @account_id, @holder_kind, @holder_id, @fact_type, @revision, @source, @fields, @seq, @created_at, @updated_at)`,
    )
    .run(record);
  afterFactWrite(app, account, kind, holderId, type);
  return record;
}

// ---------------------------------------------------------------------------------------------
// The search index of people: the folded name and date of birth of each, searched by trigrams.

const INDEXED_TYPES = new Set(["name", "birth_date"]);

/** Keeps the search index in step after a write of a holder's fact. */
export function afterFactWrite(app: AppContext, account: string, kind: HolderKind, holderId: string, type: string): void {
  if (kind === "person" && INDEXED_TYPES.has(type)) reindexPerson(app, account, holderId);
}

export function reindexPerson(app: AppContext, account: string, personId: string): void {
  const held = app.db.prepare("SELECT rid FROM person_search WHERE person_id = ?").get(personId) as { rid: number } | undefined;
  if (held) app.db.prepare("DELETE FROM person_fts WHERE rowid = ?").run(held.rid);
  const person = app.db.prepare("SELECT id, created_at FROM persons WHERE account_id = ? AND id = ?").get(account, personId) as
    PersonRow | undefined;
  if (!person) {
    app.db.prepare("DELETE FROM person_search WHERE person_id = ?").run(personId);
    return;
  }
  const s = personSummary(person, factsOf(app, account, "person", personId));
  const folded = fold([s.name_text, s.given_name, s.family_name, s.date_of_birth].filter(Boolean).join(" "));
  const sortKey = fold([s.family_name, s.given_name, s.name_text].filter(Boolean).join(" "));
  const rid = (
    app.db
      .prepare(
        `INSERT INTO person_search (person_id, account_id, sort_key, folded) VALUES (?, ?, ?, ?)
         ON CONFLICT (person_id) DO UPDATE SET sort_key = excluded.sort_key, folded = excluded.folded RETURNING rid`,
      )
      .get(personId, account, sortKey, folded) as { rid: number }
  ).rid;
  app.db.prepare("INSERT INTO person_fts (rowid, folded) VALUES (?, ?)").run(rid, folded);
}

/** Builds the index of a data folder written before it existed. */
export function ensurePersonIndex(app: AppContext): void {
  const missing = app.db
    .prepare("SELECT p.id, p.account_id FROM persons p LEFT JOIN person_search s ON s.person_id = p.id WHERE s.person_id IS NULL")
    .all() as { id: string; account_id: string }[];
  if (!missing.length) return;
  app.db.transaction(() => {
    for (const p of missing) reindexPerson(app, p.account_id, p.id);
  })();
}

// ---------------------------------------------------------------------------------------------
// Summaries and bundles

interface PersonRow {
  id: string;
  created_at: number;
}

const firstOf = (facts: FactRecord[], type: string) => {
  const r = facts.find((f) => f.fact_type === type);
  return r ? fieldsOf(r) : {};
};
const str = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);

export function personSummary(person: PersonRow, facts: FactRecord[]) {
  const name = firstOf(facts, "name");
  return {
    person_id: person.id,
    name_text: str(name.name_text),
    given_name: str(name.given_name),
    family_name: str(name.family_name),
    date_of_birth: str(firstOf(facts, "birth_date").born_on),
    created_at: iso(person.created_at),
  };
}

export function personDisplayName(summary: ReturnType<typeof personSummary>): string {
  return summary.name_text ?? ([summary.given_name, summary.family_name].filter(Boolean).join(" ") || "—");
}

function relationshipView(r: FactRecord, inverse: boolean) {
  const f = fieldsOf(r);
  const v = (key: string) => ({ value: (f[key] as unknown) ?? null });
  return {
    id: r.id,
    other_person_id: inverse ? r.holder_id : ((f.other_person_id as string | undefined) ?? null),
    inverse,
    kind: { value: (f.kind as string | undefined) ?? null, revision: r.revision, source: r.source },
    from_date: v("valid_from"),
    to_date: v("valid_to"),
    detail: v("detail"),
    kind_other: v("kind_other"),
    place: v("place"),
    dissolution_kind: v("dissolution_kind"),
  };
}

/** Relationship rows held by other people that name the person: the person's links seen from the other side. */
export function inverseRelationships(app: AppContext, account: string, personId: string): FactRecord[] {
  return (
    app.db
      .prepare("SELECT * FROM facts WHERE account_id = ? AND fact_type = 'relationship' AND holder_id != ? ORDER BY seq")
      .all(account, personId) as FactRecord[]
  ).filter((r) => fieldsOf(r).other_person_id === personId);
}

export function personBundle(app: AppContext, account: string, person: PersonRow) {
  const facts = factsOf(app, account, "person", person.id);
  const s = personSummary(person, facts);
  const value = (v: unknown) => ({ value: v ?? null });
  const fullName = s.name_text ?? ([s.given_name, s.family_name].filter(Boolean).join(" ") || null);
  return {
    person_id: person.id,
    created_at: s.created_at,
    name_text: value(s.name_text),
    given_name: value(s.given_name),
    family_name: value(s.family_name),
    full_name: value(fullName),
    date_of_birth: value(s.date_of_birth),
    sex: value(str(firstOf(facts, "person_sex").sex)),
    uci: value(str(firstOf(facts, "person_uci").uci)),
    fact_rows: facts.map(rowView),
    relationships: [
      ...facts.filter((f) => f.fact_type === "relationship").map((r) => relationshipView(r, false)),
      ...inverseRelationships(app, account, person.id).map((r) => relationshipView(r, true)),
    ],
  };
}

export function employerSummary(employer: PersonRow, facts: FactRecord[]) {
  const p = firstOf(facts, "employer_profile");
  return {
    employer_id: employer.id,
    legal_name: str(p.legal_name),
    operating_name: str(p.operating_name),
    cra_business_number: str(p.cra_business_number),
    bc_incorporation_number: str(p.bc_incorporation_number),
    created_at: iso(employer.created_at),
  };
}

export function employerBundle(app: AppContext, account: string, employer: PersonRow) {
  const facts = factsOf(app, account, "employer", employer.id);
  const s = employerSummary(employer, facts);
  return {
    employer_id: employer.id,
    created_at: s.created_at,
    legal_name: { value: s.legal_name },
    operating_name: { value: s.operating_name },
    fact_rows: facts.map(rowView),
  };
}

function getPerson(app: AppContext, account: string, id: string): PersonRow {
  const row = app.db.prepare("SELECT id, created_at FROM persons WHERE account_id = ? AND id = ?").get(account, id) as
    PersonRow | undefined;
  if (!row) throw notFound("The person");
  return row;
}

function getEmployer(app: AppContext, account: string, id: string): PersonRow {
  const row = app.db.prepare("SELECT id, created_at FROM employers WHERE account_id = ? AND id = ?").get(account, id) as
    PersonRow | undefined;
  if (!row) throw notFound("The employer");
  return row;
}

// ---------------------------------------------------------------------------------------------
// Lists

/** Lower-cased, accents removed: what searches compare. */
export function fold(text: string): string {
  return text.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();
}

function matches(q: string, haystack: (string | null)[]): boolean {
  const words = fold(q).split(/\s+/).filter(Boolean);
  const text = fold(haystack.filter(Boolean).join(" "));
  return words.every((w) => text.includes(w));
}

function pageParams(ctx: TovaneContext): { limit: number; after: [string, string] | null } {
  const rawLimit = ctx.query.get("limit");
  let limit = PAGE_LIMIT;
  if (rawLimit !== null) {
    limit = Number(rawLimit);
    if (!Number.isInteger(limit) || limit < 1)
      throw invalidRequest("limit", "limit must be a positive whole number.", "limit 必须为正整数。");
    limit = Math.min(limit, PAGE_LIMIT);
  }
  const cursor = ctx.query.get("cursor");
  if (!cursor) return { limit, after: null };
  try {
    const after = JSON.parse(Buffer.from(cursor, "base64url").toString("utf8"));
    if (Array.isArray(after) && after.length === 2 && after.every((x) => typeof x === "string")) {
      return { limit, after: after as [string, string] };
    }
  } catch {
    // falls through to the refusal
  }
  throw invalidRequest("cursor", "The cursor is not valid.", "游标无效。");
}

/** Keyset paging over items sorted by (key, id). */
function page<T>(items: { key: string; id: string; item: T }[], ctx: TovaneContext): { items: T[]; next_cursor: string | null } {
  const { limit, after } = pageParams(ctx);
  items.sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  const start = after ? items.findIndex((x) => x.key > after[0] || (x.key === after[0] && x.id > after[1])) : 0;
  const rest = start < 0 ? [] : items.slice(start);
  const shown = rest.slice(0, limit);
  const last = shown[shown.length - 1];
  const next = rest.length > limit && last ? Buffer.from(JSON.stringify([last.key, last.id])).toString("base64url") : null;
  return { items: shown.map((x) => x.item), next_cursor: next };
}

function allFactsByHolder(app: AppContext, account: string, kind: HolderKind): Map<string, FactRecord[]> {
  const rows = app.db
    .prepare("SELECT * FROM facts WHERE account_id = ? AND holder_kind = ? ORDER BY seq")
    .all(account, kind) as FactRecord[];
  const map = new Map<string, FactRecord[]>();
  for (const r of rows) {
    const list = map.get(r.holder_id);
    if (list) list.push(r);
    else map.set(r.holder_id, [r]);
  }
  return map;
}

/** People that are on file only as somebody's relative: named by another's relationship, on no case, no representative. */
function relativeOnlyIds(app: AppContext, account: string): Set<string> {
  // Only the relationship rows are read (not every fact of every person): the list asks for this on each page.
  const links = app.db
    .prepare(
      `SELECT holder_id, json_extract(fields, '$.other_person_id') AS other FROM facts
        WHERE account_id = ? AND holder_kind = 'person' AND fact_type = 'relationship'`,
    )
    .all(account) as { holder_id: string; other: unknown }[];
  const named = new Set<string>();
  for (const { holder_id, other } of links) if (typeof other === "string" && other !== holder_id) named.add(other);
  const keep = app.db
    .prepare(
      `SELECT person_id AS id FROM participants p JOIN applications a ON a.id = p.application_id
        WHERE a.account_id = ? AND person_id IS NOT NULL
       UNION SELECT person_id FROM representatives WHERE account_id = ?`,
    )
    .all(account, account) as { id: string }[];
  for (const { id } of keep) named.delete(id);
  return named;
}

export function listPersons(app: AppContext, ctx: TovaneContext): Reply {
  const account = ctx.account;
  const { limit, after } = pageParams(ctx);
  const words = fold(ctx.query.get("q")?.trim() ?? "")
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 8);
  const excluded: string[] = [];
  if (ctx.query.get("exclude_representatives") === "true") {
    for (const r of app.db.prepare("SELECT person_id FROM representatives WHERE account_id = ?").all(account) as { person_id: string }[])
      excluded.push(r.person_id);
  }
  if (ctx.query.get("relatives") === "exclude") excluded.push(...relativeOnlyIds(app, account));
  // Words of three letters or more are found through the trigram index; shorter ones filter the rows it gives.
  const like = (w: string) => `%${w.replace(/[\\%_]/g, (c) => `\\${c}`)}%`;
  const long = words.filter((w) => [...w].length >= 3);
  const short = words.filter((w) => [...w].length < 3);
  const clauses = ["s.account_id = ?"];
  const params: unknown[] = [account];
  if (long.length) {
    clauses.push("s.rid IN (SELECT rowid FROM person_fts WHERE person_fts MATCH ?)");
    params.push(long.map((w) => `"${w.replace(/"/g, '""')}"`).join(" AND "));
  }
  for (const w of short) {
    clauses.push("s.folded LIKE ? ESCAPE '\\'");
    params.push(like(w));
  }
  if (excluded.length) {
    clauses.push("s.person_id NOT IN (SELECT value FROM json_each(?))");
    params.push(JSON.stringify(excluded));
  }
  if (after) {
    clauses.push("(s.sort_key > ? OR (s.sort_key = ? AND s.person_id > ?))");
    params.push(after[0], after[0], after[1]);
  }
  const rows = app.db
    .prepare(
      `SELECT s.person_id, s.sort_key, p.created_at FROM person_search s JOIN persons p ON p.id = s.person_id WHERE ${clauses.join(" AND ")} ORDER BY s.sort_key, s.person_id LIMIT ?`,
    )
    .all(...params, limit + 1) as { person_id: string; sort_key: string; created_at: number }[];
  const shown = rows.slice(0, limit);
  const last = shown[shown.length - 1];
  const next_cursor =
    rows.length > limit && last ? Buffer.from(JSON.stringify([last.sort_key, last.person_id])).toString("base64url") : null;
  // The names and dates of birth of the page's people, in one read.
  const facts = app.db
    .prepare(
      `SELECT * FROM facts WHERE account_id = ? AND holder_kind = 'person' AND fact_type IN ('name', 'birth_date')
         AND holder_id IN (SELECT value FROM json_each(?)) ORDER BY seq`,
    )
    .all(account, JSON.stringify(shown.map((r) => r.person_id))) as FactRecord[];
  const byHolder = new Map<string, FactRecord[]>();
  for (const f of facts) byHolder.set(f.holder_id, [...(byHolder.get(f.holder_id) ?? []), f]);
  const persons = shown.map((r) => personSummary({ id: r.person_id, created_at: r.created_at }, byHolder.get(r.person_id) ?? []));
  return json(200, { persons, next_cursor });
}

export function listEmployers(app: AppContext, ctx: TovaneContext): Reply {
  const account = ctx.account;
  const employers = app.db.prepare("SELECT id, created_at FROM employers WHERE account_id = ?").all(account) as PersonRow[];
  const byHolder = allFactsByHolder(app, account, "employer");
  const q = ctx.query.get("q")?.trim() ?? "";
  const items = employers
    .map((e) => employerSummary(e, byHolder.get(e.id) ?? []))
    .filter((s) => !q || matches(q, [s.legal_name, s.operating_name, s.cra_business_number, s.bc_incorporation_number]))
    .map((s) => ({ key: fold(s.legal_name ?? s.operating_name ?? ""), id: s.employer_id, item: s }));
  const result = page(items, ctx);
  return json(200, { employers: result.items, next_cursor: result.next_cursor });
}

function bundleIds(ctx: TovaneContext): string[] {
  const ids = [...new Set(ctx.query.getAll("id").filter(Boolean))];
  if (!ids.length) throw invalidRequest("id", "Give at least one id.", "请至少提供一个 id。");
  if (ids.length > BUNDLE_LIMIT) {
    throw invalidRequest("id", `At most ${BUNDLE_LIMIT} ids per request.`, `每次最多 ${BUNDLE_LIMIT} 个 id。`);
  }
  return ids;
}

export function personBundles(app: AppContext, ctx: TovaneContext): Reply {
  const bundles = [];
  for (const id of bundleIds(ctx)) {
    const row = app.db.prepare("SELECT id, created_at FROM persons WHERE account_id = ? AND id = ?").get(ctx.account, id) as
      PersonRow | undefined;
    if (row) bundles.push(personBundle(app, ctx.account, row));
  }
  return json(200, { bundles });
}

export function employerBundles(app: AppContext, ctx: TovaneContext): Reply {
  const bundles = [];
  for (const id of bundleIds(ctx)) {
    const row = app.db.prepare("SELECT id, created_at FROM employers WHERE account_id = ? AND id = ?").get(ctx.account, id) as
      PersonRow | undefined;
    if (row) bundles.push(employerBundle(app, ctx.account, row));
  }
  return json(200, { bundles });
}

export function readPerson(app: AppContext, ctx: TovaneContext): Reply {
  return json(200, personBundle(app, ctx.account, getPerson(app, ctx.account, ctx.params.id!)));
}

export function readEmployer(app: AppContext, ctx: TovaneContext): Reply {
  return json(200, employerBundle(app, ctx.account, getEmployer(app, ctx.account, ctx.params.id!)));
}

// ---------------------------------------------------------------------------------------------
// Creation and deletion

function optionalName(body: Record<string, unknown>, key: string, max: number): string | null {
  const v = body[key];
  if (v === undefined || v === null) return null;
  if (typeof v !== "string")
    throw inputInvalid({
      field: key,
      msg: "must be a text.",
      type: "string_type",
      message: { en: `${key} must be a text.`, zh: `${key} 必须为文字。` },
    });
  const trimmed = v.trim();
  if (trimmed.length > max) {
    throw inputInvalid({
      field: key,
      msg: `must be at most ${max} characters.`,
      type: "string_too_long",
      maximum: max,
      message: { en: `Must be at most ${max} characters.`, zh: `不能超过 ${max} 个字符。` },
    });
  }
  return trimmed || null;
}

function onlyKeys(body: Record<string, unknown>, allowed: string[]): void {
  for (const key of Object.keys(body)) {
    if (!allowed.includes(key)) throw invalidRequest(key, `Unknown field ${key}.`, `未知字段 ${key}。`);
  }
}

export function createPerson(app: AppContext, ctx: TovaneContext): Reply {
  const body = bodyObject(ctx);
  onlyKeys(body, ["family_name", "given_name", "name_text"]);
  const name: Fields = {};
  for (const [key, max] of [
    ["family_name", 100],
    ["given_name", 100],
    ["name_text", 200],
  ] as const) {
    const v = optionalName(body, key, max);
    if (v) name[key] = v;
  }
  if (!Object.keys(name).length) {
    throw inputInvalid({
      field: "family_name",
      msg: "give a family or given name.",
      type: "missing",
      message: { en: "Give a family or given name.", zh: "请填写姓或名。" },
    });
  }
  const person = { id: randomId("pers"), created_at: ctx.now };
  app.db.prepare("INSERT INTO persons (id, account_id, created_at) VALUES (?, ?, ?)").run(person.id, ctx.account, person.created_at);
  insertFact(app, ctx.account, "person", person.id, "name", name, ctx.now);
  return json(201, personBundle(app, ctx.account, person));
}

export function createEmployer(app: AppContext, ctx: TovaneContext): Reply {
  const body = bodyObject(ctx);
  onlyKeys(body, ["legal_name", "operating_name"]);
  const legal = optionalName(body, "legal_name", 200);
  const operating = optionalName(body, "operating_name", 200);
  if (!legal) {
    throw inputInvalid({
      field: "legal_name",
      msg: "is required.",
      type: "missing",
      message: { en: "Legal name is required.", zh: "法定名称为必填项。" },
    });
  }
  const employer = { id: randomId("emp"), created_at: ctx.now };
  app.db.prepare("INSERT INTO employers (id, account_id, created_at) VALUES (?, ?, ?)").run(employer.id, ctx.account, employer.created_at);
  const profile = insertFact(
    app,
    ctx.account,
    "employer",
    employer.id,
    "employer_profile",
    operating ? { legal_name: legal, operating_name: operating } : { legal_name: legal },
    ctx.now,
  );
  return json(201, {
    ...employerBundle(app, ctx.account, employer),
    profile_id: profile.id,
    profile_revision: profile.revision,
  });
}

function casesUsing(app: AppContext, account: string, column: "person_id" | "employer_id", id: string) {
  return app.db
    .prepare(
      `SELECT DISTINCT a.id, a.name, a.template_id FROM applications a JOIN participants p ON p.application_id = a.id
        WHERE a.account_id = ? AND p.${column} = ? ORDER BY a.created_at`,
    )
    .all(account, id) as { id: string; name: string | null; template_id: string }[];
}

export function deletePerson(app: AppContext, ctx: TovaneContext): Reply {
  const account = ctx.account;
  const person = getPerson(app, account, ctx.params.id!);
  const cases = casesUsing(app, account, "person_id", person.id);
  const reps = app.db.prepare("SELECT id, label FROM representatives WHERE account_id = ? AND person_id = ?").all(account, person.id) as {
    id: string;
    label: string;
  }[];
  if (cases.length || reps.length) {
    throw new ApiError(409, "person_referenced", "This person is still used by cases or as a representative.", {
      cases,
      representatives: reps,
    });
  }
  for (const r of inverseRelationships(app, account, person.id)) app.db.prepare("DELETE FROM facts WHERE id = ?").run(r.id);
  app.db.prepare("DELETE FROM facts WHERE account_id = ? AND holder_kind = 'person' AND holder_id = ?").run(account, person.id);
  app.db
    .prepare("DELETE FROM portal_credentials WHERE account_id = ? AND holder_kind = 'person' AND holder_id = ?")
    .run(account, person.id);
  app.db.prepare("DELETE FROM persons WHERE id = ?").run(person.id);
  reindexPerson(app, account, person.id);
  return noContent();
}

/** Facts of people that refer to the employer (employment rows and the like). */
function personsReferringTo(app: AppContext, account: string, employerId: string) {
  const rows = app.db.prepare("SELECT * FROM facts WHERE account_id = ? AND holder_kind = 'person'").all(account) as FactRecord[];
  const ids = new Set<string>();
  for (const r of rows) {
    const desc = factType(r.fact_type);
    const f = fieldsOf(r);
    if (desc?.create.some((d) => d.refers_to === "employer" && f[d.key] === employerId)) ids.add(r.holder_id);
  }
  return [...ids].map((id) => {
    const person = app.db.prepare("SELECT id, created_at FROM persons WHERE id = ?").get(id) as PersonRow;
    const s = personSummary(person, factsOf(app, account, "person", id));
    return { person_id: id, name: personDisplayName(s) };
  });
}

export function deleteEmployer(app: AppContext, ctx: TovaneContext): Reply {
  const account = ctx.account;
  const employer = getEmployer(app, account, ctx.params.id!);
  const cases = casesUsing(app, account, "employer_id", employer.id);
  const persons = personsReferringTo(app, account, employer.id);
  if (cases.length || persons.length) {
    throw new ApiError(409, "employer_referenced", "This employer is still used by cases or people's records.", { cases, persons });
  }
  app.db.prepare("DELETE FROM facts WHERE account_id = ? AND holder_kind = 'employer' AND holder_id = ?").run(account, employer.id);
  app.db
    .prepare("DELETE FROM portal_credentials WHERE account_id = ? AND holder_kind = 'employer' AND holder_id = ?")
    .run(account, employer.id);
  app.db.prepare("DELETE FROM employers WHERE id = ?").run(employer.id);
  return noContent();
}
