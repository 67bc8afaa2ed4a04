// The data layer of a case's requirements: reads what the requirements are computed from, and
// keeps the last computation of each case until something it reads is written. Three calls per form
// of a "Generate all" (the payload, the mapping of the validation, the task marked done) then compute
// the case once.
import type Database from "better-sqlite3";
import type { AppContext } from "../context.ts";
import type { ApplicationRow, ParticipantRow } from "./case-rows.ts";
import { template } from "./catalog.ts";
import { dayIn } from "./fields.ts";
import { openQuestionsByCandidate } from "./nestuno.ts";
import { factsOf, inverseRelationships } from "./records.ts";
import {
  computeRequirements,
  type CaseData,
  type CoreResult,
  type EvaluationResult,
  type Party,
  type SelectionRow,
  type TaskRow,
} from "./requirements.ts";

type Answers = { revision: number; answers: Record<string, unknown> };

function answersOf(app: AppContext, table: "case_inputs" | "input_sets", key: "application_id" | "participant_id", id: string): Answers {
  const row = app.db.prepare(`SELECT revision, answers FROM ${table} WHERE ${key} = ?`).get(id) as
    { revision: number; answers: string } | undefined;
  return row ? { revision: row.revision, answers: JSON.parse(row.answers) as Record<string, unknown> } : { revision: 0, answers: {} };
}

/** The answers stored for the case itself. */
export const caseAnswers = (app: AppContext, applicationId: string): Answers =>
  answersOf(app, "case_inputs", "application_id", applicationId);

const taskRowsOf = (app: AppContext, applicationId: string) =>
  app.db
    .prepare("SELECT id, task_key, status, revision, seq FROM tasks WHERE application_id = ? ORDER BY seq")
    .all(applicationId) as TaskRow[];

/** Everything the requirements of the case read, now. */
export function loadCaseData(app: AppContext, row: ApplicationRow, now: number): CaseData {
  const tpl = template(row.template_id);
  const account = row.account_id;
  const order = (r: string) => tpl?.roles.findIndex((x) => x.role === r) ?? 0;
  const participants = (app.db.prepare("SELECT * FROM participants WHERE application_id = ?").all(row.id) as ParticipantRow[]).sort(
    (a, b) => order(a.role) - order(b.role) || a.ordinal - b.ordinal,
  );
  const parties: Party[] = participants.map((p) => {
    const kind = p.employer_id ? "employer" : "person";
    const holderId = (p.employer_id ?? p.person_id)!;
    return {
      p,
      kind,
      holderId,
      facts: factsOf(app, account, kind, holderId),
      answers: answersOf(app, "input_sets", "participant_id", p.id).answers,
    };
  });
  return {
    row,
    today: dayIn(now),
    participants,
    taskRows: taskRowsOf(app, row.id),
    selections: app.db.prepare("SELECT * FROM selections WHERE application_id = ?").all(row.id) as SelectionRow[],
    caseInputs: caseAnswers(app, row.id),
    parties,
    credentials: app.db
      .prepare("SELECT holder_kind, holder_id, site, updated_at FROM portal_credentials WHERE account_id = ?")
      .all(account) as CaseData["credentials"],
    webResults: app.db
      .prepare("SELECT task_id, body FROM receipts WHERE application_id = ? AND kind = 'web_result' ORDER BY created_at")
      .all(row.id) as CaseData["webResults"],
    recordsOf: (personId) => factsOf(app, account, "person", personId),
    inverseOf: (personId) => inverseRelationships(app, account, personId),
    importQuestions: () => openQuestionsByCandidate(app, account),
  };
}

// ---- the cache -------------------------------------------------------------------------------

/**
 * Tables whose rows the requirements read, with the columns they read where that is not all (a
 * case's row changes its `updated_at` with every write). A task's status is read fresh at every
 * evaluation; the receipts count only as the portal's web results.
 */
const WATCHED: Record<string, { columns?: string[]; when?: string }> = {
  applications: { columns: ["template_id", "revision", "status", "representative_id", "portal_login", "representation_revision"] },
  participants: {},
  facts: {},
  persons: {},
  employers: {},
  representatives: {},
  selections: {},
  input_sets: {},
  case_inputs: {},
  portal_credentials: {},
  nestuno_questions: {},
  nestuno_links: {},
  receipts: { when: "kind = 'web_result'" },
};

interface Watch {
  /** Grows with every write to a watched table and with every transaction rolled back. */
  generation: number;
  cores: Map<string, { generation: number; day: string; core: CoreResult }>;
}
const watches = new WeakMap<Database.Database, Watch>();

function watchOf(db: Database.Database): Watch {
  const known = watches.get(db);
  if (known) return known;
  const w: Watch = { generation: 0, cores: new Map() };
  db.function("quillet_requirements_read_changed", () => {
    w.generation += 1;
    return null;
  });
  for (const [table, { columns, when }] of Object.entries(WATCHED)) {
    for (const event of ["INSERT", "UPDATE", "DELETE"]) {
      const row = event === "DELETE" ? "OLD" : "NEW";
      const of = event === "UPDATE" && columns ? ` OF ${columns.join(", ")}` : "";
      const condition = when ? ` WHEN ${when.replace("kind", `${row}.kind`)}` : "";
      db.exec(
        `CREATE TEMP TRIGGER IF NOT EXISTS requirements_read_${table}_${event.toLowerCase()} AFTER ${event}${of} ON main.${table}${condition}
         BEGIN SELECT quillet_requirements_read_changed(); END`,
      );
    }
  }
  // A rolled back write leaves the generation it raised: what was computed inside it must not be reused.
  // Each way of beginning (deferred, immediate, exclusive) is guarded alike.
  const transaction = db.transaction.bind(db);
  db.transaction = ((fn: (...args: unknown[]) => unknown) => {
    const run = transaction(fn);
    const guard =
      (begin: (...args: unknown[]) => unknown) =>
      (...args: unknown[]) => {
        try {
          return begin(...args);
        } catch (err) {
          w.generation += 1;
          throw err;
        }
      };
    const guarded = guard(run);
    for (const kind of ["default", "deferred", "immediate", "exclusive"] as const) {
      Object.defineProperty(guarded, kind, { value: guard(run[kind]) });
    }
    Object.defineProperty(guarded, "database", { value: db, enumerable: true });
    return guarded;
  }) as typeof db.transaction;
  watches.set(db, w);
  return w;
}

/** Starts watching the database for writes that change requirements; call once, before the first request. */
export function watchRequirementReads(app: AppContext): void {
  watchOf(app.db);
}

/** The requirements of a case now: computed again only when something they read was written. */
export function evaluate(app: AppContext, row: ApplicationRow, now: number): EvaluationResult {
  const watch = watchOf(app.db);
  const day = dayIn(now);
  let cached = watch.cores.get(row.id);
  if (!cached || cached.generation !== watch.generation || cached.day !== day) {
    const generation = watch.generation;
    cached = { generation, day, core: computeRequirements(loadCaseData(app, row, now)) };
    watch.cores.set(row.id, cached);
  }
  const { parts, taskView, ...rest } = cached.core;
  const { tasks, summary, ready, evaluation_revision } = taskView(taskRowsOf(app, row.id));
  return {
    view: {
      items: parts.items,
      issues: parts.issues,
      tasks,
      selections: parts.selections,
      notices: parts.notices,
      truncations: parts.truncations,
      summary,
      ready,
      orphaned_inputs: parts.orphaned_inputs,
      evaluation_revision,
    },
    ...rest,
  };
}
