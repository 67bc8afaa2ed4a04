// The import from Nestuno, as the interface drives it batch by batch through a cursor: the
// source's counts, a batch, the run's report, the answer to a same-person question, and the open
// questions a case's notices name.
import type { AppContext } from "../context.ts";
import { sha256Hex } from "../crypto.ts";
import { ApiError, bodyObject, json, type Reply } from "../http.ts";
import { invalidRequest } from "./fields.ts";
import { importEntry, nestunoSource, personFacts, STEPS, type Step } from "./nestuno-source.ts";
import { importBatch } from "./nestuno-steps.ts";
import { addFacts, currentRun, lookalikes, newPerson, saveLink, saveRun, type Run } from "./nestuno-store.ts";
import { factsOf } from "./records.ts";
import type { TovaneContext } from "./types.ts";

const iso = (ms: number) => new Date(ms).toISOString();

export function nestunoStatus(app: AppContext, ctx: TovaneContext): Reply {
  const s = nestunoSource();
  const run = currentRun(app, ctx.account);
  const finished = run?.finished_at ?? null;
  return json(200, {
    available: true,
    counts: {
      representatives: s.representatives.length,
      employers: s.employers.length,
      persons: s.persons.length,
      applications: s.applications.length,
    },
    last_imported_at: finished ? iso(finished) : null,
  });
}

export function nestunoReport(app: AppContext, ctx: TovaneContext): Reply {
  const run = currentRun(app, ctx.account);
  return json(200, {
    started_at: run ? iso(run.started_at) : null,
    finished_at: run?.finished_at ? iso(run.finished_at) : null,
    entries: run?.entries ?? [],
  });
}

export function nestunoBatch(app: AppContext, ctx: TovaneContext): Reply {
  const body = bodyObject(ctx);
  const step = body.step;
  if (typeof step !== "string" || !(STEPS as readonly string[]).includes(step)) {
    throw invalidRequest("step", `step must be one of ${STEPS.join(", ")}.`, `step 必须为 ${STEPS.join("、")} 之一。`);
  }
  const after = body.after ?? null;
  if (after !== null && typeof after !== "string")
    throw invalidRequest("after", "after must be a text or null.", "after 必须为文字或 null。");
  const first = step === "representatives" && after === null;
  const run: Run =
    first || !currentRun(app, ctx.account)
      ? { started_at: ctx.now, finished_at: null, batches: 0, entries: [] }
      : currentRun(app, ctx.account)!;
  const batchNumber = run.batches + 1;
  if (app.settings.nestunoFailAtBatch && app.settings.nestunoFailAtBatch === batchNumber) {
    // Fails once: the retry of the same batch goes through.
    app.settings.nestunoFailAtBatch = 0;
    throw new ApiError(503, "nestuno_unreachable", "Nestuno did not answer. Everything imported so far is saved.", { step, after });
  }
  const result = importBatch(app, ctx.account, step as Step, after as string | null, ctx.now);
  run.batches = batchNumber;
  run.entries.push(...result.entries);
  if (result.next === null) run.finished_at = ctx.now;
  saveRun(app, ctx.account, run);
  return json(200, result);
}

export function nestunoAnswer(app: AppContext, ctx: TovaneContext): Reply {
  const body = bodyObject(ctx);
  const key = body.entry;
  if (typeof key !== "string") throw invalidRequest("entry", "entry is required.", "entry 为必填项。");
  const question = app.db
    .prepare("SELECT source_id FROM nestuno_questions WHERE account_id = ? AND entry_key = ?")
    .get(ctx.account, key) as { source_id: string } | undefined;
  if (!question) throw new ApiError(404, "not_found", "There is no open question with that entry.", { entry: key });
  const p = nestunoSource().persons.find((x) => x.id === question.source_id)!;
  const e = importEntry("person", p.id, `${p.given_name} ${p.family_name}`);
  if (body.answer === "same") {
    const personId = body.person_id;
    if (typeof personId !== "string" || !lookalikes(app, ctx.account, p).some((c) => c.person_id === personId)) {
      throw invalidRequest("person_id", "Choose one of the people offered.", "请从提供的人员中选择。");
    }
    // The one on file stays as it is; only what it lacks is added.
    const held = new Set(factsOf(app, ctx.account, "person", personId).map((f) => f.fact_type));
    addFacts(
      app,
      ctx.account,
      "person",
      personId,
      personFacts(p).filter(([type]) => !held.has(type)),
      e,
      ctx.now,
    );
    e.outcome = e.added ? "updated" : "unchanged";
    e.updated = e.added;
    e.added = 0;
    e.target_id = personId;
    saveLink(app, ctx.account, "person", p.id, personId, sha256Hex(JSON.stringify(p)), ctx.now);
  } else if (body.answer === "different") {
    const id = newPerson(app, ctx.account, p, ctx.now);
    e.added++;
    addFacts(app, ctx.account, "person", id, personFacts(p), e, ctx.now);
    saveLink(app, ctx.account, "person", p.id, id, sha256Hex(JSON.stringify(p)), ctx.now);
    e.target_id = id;
  } else {
    throw invalidRequest("answer", 'answer must be "same" or "different".', 'answer 必须为 "same" 或 "different"。');
  }
  app.db.prepare("DELETE FROM nestuno_questions WHERE account_id = ? AND entry_key = ?").run(ctx.account, key);
  const run = currentRun(app, ctx.account);
  if (run) {
    run.entries = run.entries.map((x) => (x.key === key ? e : x));
    saveRun(app, ctx.account, run);
  }
  return json(200, { entries: [e] });
}

/** An open same-person question as a case's notice serves it. */
export interface OpenQuestion {
  key: string;
  source_id: string;
  name: string;
  candidates: { person_id: string; name: string; date_of_birth: string | null }[];
}

/**
 * The import's open same-person questions by the people on file they might be: a case whose form
 * lists one of those people cannot be sure of that person's details until the question is answered.
 */
export function openQuestionsByCandidate(app: AppContext, account: string): Map<string, OpenQuestion[]> {
  const rows = app.db
    .prepare("SELECT entry_key, source_id FROM nestuno_questions WHERE account_id = ? ORDER BY entry_key")
    .all(account) as { entry_key: string; source_id: string }[];
  const out = new Map<string, OpenQuestion[]>();
  if (!rows.length) return out;
  const persons = nestunoSource().persons;
  for (const row of rows) {
    const p = persons.find((x) => x.id === row.source_id);
    if (!p) continue;
    const candidates = lookalikes(app, account, p).map((c) => ({ ...c, date_of_birth: c.date_of_birth ?? null }));
    const question = { key: row.entry_key, source_id: p.id, name: `${p.given_name} ${p.family_name}`, candidates };
    for (const c of candidates) out.set(c.person_id, [...(out.get(c.person_id) ?? []), question]);
  }
  return out;
}
