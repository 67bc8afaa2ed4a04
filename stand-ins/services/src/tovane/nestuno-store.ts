// What the Nestuno import keeps in the database: the links of the records it brought over to their
// Nestuno ids, the run with its report, and the records it writes.
import type { AppContext } from "../context.ts";
import { randomId } from "../crypto.ts";
import { ApiError } from "../http.ts";
import { factType } from "./catalog.ts";
import { applyFactValues, dayIn, type Fields } from "./fields.ts";
import type { ImportEntry, SourcePerson } from "./nestuno-source.ts";
import { factsOf, fold, insertFact, personDisplayName, personSummary } from "./records.ts";

/** The record this account holds for a Nestuno id of `kind`, with the hash of the source it was made from. */
export function link(
  app: AppContext,
  account: string,
  kind: string,
  sourceId: string,
): { target_id: string; source_hash: string } | undefined {
  return app.db
    .prepare("SELECT target_id, source_hash FROM nestuno_links WHERE account_id = ? AND kind = ? AND source_id = ?")
    .get(account, kind, sourceId) as { target_id: string; source_hash: string } | undefined;
}

export function saveLink(
  app: AppContext,
  account: string,
  kind: string,
  sourceId: string,
  targetId: string,
  hash: string,
  now: number,
): void {
  app.db
    .prepare(
      `INSERT INTO nestuno_links (account_id, kind, source_id, target_id, source_hash, imported_at) VALUES (?, ?, ?, ?, ?, ?)
       ON CONFLICT (account_id, kind, source_id) DO UPDATE SET target_id = excluded.target_id, source_hash = excluded.source_hash, imported_at = excluded.imported_at`,
    )
    .run(account, kind, sourceId, targetId, hash, now);
}

/** The account's last import run: when it started and finished, its batches and its report. */
export interface Run {
  started_at: number;
  finished_at: number | null;
  batches: number;
  entries: Record<string, unknown>[];
}

export function currentRun(app: AppContext, account: string): Run | undefined {
  const row = app.db.prepare("SELECT body FROM nestuno_runs WHERE account_id = ?").get(account) as { body: string } | undefined;
  return row ? (JSON.parse(row.body) as Run) : undefined;
}

export function saveRun(app: AppContext, account: string, run: Run): void {
  app.db
    .prepare("INSERT INTO nestuno_runs (account_id, body) VALUES (?, ?) ON CONFLICT (account_id) DO UPDATE SET body = excluded.body")
    .run(account, JSON.stringify(run));
}

/** Adds the facts that pass this service's checks; each refused one becomes a skipped issue. */
export function addFacts(
  app: AppContext,
  account: string,
  kind: "person" | "employer",
  holderId: string,
  facts: [string, Fields, string][],
  e: ImportEntry,
  now: number,
): void {
  const today = dayIn(now);
  for (const [type, values, label] of facts) {
    const desc = factType(type)!;
    try {
      insertFact(app, account, kind, holderId, type, applyFactValues(desc, {}, values, "create", today), now, "nestuno");
      e.added++;
    } catch (err) {
      if (!(err instanceof ApiError)) throw err;
      const detail = Array.isArray(err.details) ? (err.details[0] as Record<string, any>) : undefined;
      e.skipped++;
      e.issues.push({
        code: "invalid_value",
        outcome: "skipped",
        reason: detail?.message ?? { en: err.message, zh: err.message },
        label: { en: label, zh: desc.display_name.zh },
        original: Object.values(values).map(String).join(" "),
      });
    }
  }
}

/** A new person with the given name, as the import writes one. */
export function newPerson(app: AppContext, account: string, p: { family_name: string; given_name: string }, now: number): string {
  const id = randomId("pers");
  app.db.prepare("INSERT INTO persons (id, account_id, created_at) VALUES (?, ?, ?)").run(id, account, now);
  insertFact(app, account, "person", id, "name", { family_name: p.family_name, given_name: p.given_name }, now, "nestuno");
  return id;
}

/** People on file (not brought from Nestuno) with the same folded name and date of birth. */
export function lookalikes(app: AppContext, account: string, p: SourcePerson) {
  const linked = new Set(
    (
      app.db.prepare("SELECT target_id FROM nestuno_links WHERE account_id = ? AND kind = 'person'").all(account) as { target_id: string }[]
    ).map((r) => r.target_id),
  );
  const wanted = fold(`${p.given_name} ${p.family_name}`);
  const out = [];
  for (const person of app.db.prepare("SELECT id, created_at FROM persons WHERE account_id = ?").all(account) as {
    id: string;
    created_at: number;
  }[]) {
    if (linked.has(person.id)) continue;
    const s = personSummary(person, factsOf(app, account, "person", person.id));
    if (s.date_of_birth === p.born_on && fold([s.given_name, s.family_name].filter(Boolean).join(" ")) === wanted) {
      out.push({ person_id: person.id, name: personDisplayName(s), date_of_birth: s.date_of_birth });
    }
  }
  return out;
}
