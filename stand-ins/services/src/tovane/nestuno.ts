// The import from Nestuno. Nestuno cannot be reached from here, so its side is a scripted source:
// the same representatives, employers, people, family links and cases for every account, so a
// run is deterministic. The interface drives the import batch by batch through a cursor; every
// record brought over is linked to its Nestuno id, so importing again only checks, never copies
// twice. A person who looks like someone already on file is asked about instead of copied.
import { randomUUID } from "node:crypto";
import type { AppContext } from "../context.ts";
import { randomId, sha256Hex } from "../crypto.ts";
import { ApiError, bodyObject, json, type Reply } from "../http.ts";
import { factType, template } from "./catalog.ts";
import { applyFactValues, dayIn, invalidRequest, type Fields } from "./fields.ts";
import { factsOf, fold, insertFact, personDisplayName, personSummary } from "./records.ts";
import type { TovaneContext } from "./types.ts";

export const STEPS = ["representatives", "employers", "persons", "families", "applications", "finish"] as const;
type Step = (typeof STEPS)[number];
export const BATCH_SIZE = 10;

interface SourcePerson {
  id: string;
  family_name: string;
  given_name: string;
  born_on: string;
  sex: "female" | "male";
  citizenship: string;
  passport?: string;
  email?: string;
}

interface SourceRecord {
  id: string;
  name: string;
  data: Record<string, unknown>;
}

const FAMILY = [
  "Adeyemi",
  "Bauer",
  "Castillo",
  "Dubois",
  "Eriksen",
  "Fujita",
  "Gallagher",
  "Hossain",
  "Ivanova",
  "Jaramillo",
  "Kowalski",
  "Larsen",
];
const GIVEN_F = ["Amara", "Beatriz", "Chloe", "Daria", "Elif", "Farah"];
const GIVEN_M = ["Arjun", "Bruno", "Chen", "Diego", "Emeka", "Felix"];
const COUNTRIES = [
  "Nigeria",
  "Germany",
  "Mexico",
  "France",
  "Norway",
  "Japan",
  "Ireland",
  "Bangladesh",
  "Ukraine",
  "Colombia",
  "Poland",
  "Denmark",
];

/** The scripted Nestuno account: the same for everybody, ordered by id within each kind. */
export function nestunoSource() {
  const persons: SourcePerson[] = [];
  for (let i = 0; i < 22; i++) {
    const female = i % 2 === 0;
    persons.push({
      id: `nst-per-${String(i + 1).padStart(3, "0")}`,
      family_name: FAMILY[i % FAMILY.length]!,
      given_name: (female ? GIVEN_F : GIVEN_M)[Math.floor(i / 2) % 6]!,
      born_on: `${1970 + (i % 25)}-${String((i % 12) + 1).padStart(2, "0")}-${String((i % 27) + 1).padStart(2, "0")}`,
      sex: female ? "female" : "male",
      citizenship: COUNTRIES[i % COUNTRIES.length]!,
      // One passport number Nestuno let through that this service refuses.
      passport: i === 4 ? "P 12#34" : `N${String(1000000 + i * 7919)}`,
      email: `${FAMILY[i % FAMILY.length]!.toLowerCase()}.${i + 1}@example.com`,
    });
  }
  // Someone the demo records already hold: asked about rather than copied.
  persons.push({
    id: "nst-per-023",
    family_name: "Moreno",
    given_name: "Ana Lucia",
    born_on: "1993-01-27",
    sex: "female",
    citizenship: "Mexico",
  });
  const representatives: SourceRecord[] = [
    { id: "nst-rep-1", name: "Hana Sato", data: { family_name: "Sato", given_name: "Hana", membership_id: "R700101" } },
    { id: "nst-rep-2", name: "Omar Haddad", data: { family_name: "Haddad", given_name: "Omar", membership_id: "R700202" } },
  ];
  const employers: SourceRecord[] = [
    "Cedar Ridge Farms Ltd.",
    "Lumen Robotics Inc.",
    "Saltwater Hospitality Group",
    "Tidewater Logistics Corp.",
  ].map((name, i) => ({
    id: `nst-emp-${i + 1}`,
    name,
    data: {
      legal_name: name,
      cra_business_number: String(800000000 + i * 11111),
      locality: ["Kelowna", "Burnaby", "Tofino", "Delta"][i],
      post_code: ["V1Y 1A1", "V5H 2B2", "V0R 2Z0", "V4G 3C3"][i],
    },
  }));
  // Couples (0-1, 2-3, …) and a child of the first couple.
  const families: { id: string; from: string; to: string; kind: string }[] = [];
  for (let i = 0; i + 1 < 12; i += 2)
    families.push({ id: `nst-fam-${String(i / 2 + 1).padStart(2, "0")}`, from: persons[i]!.id, to: persons[i + 1]!.id, kind: "spouse" });
  families.push({ id: "nst-fam-07", from: persons[0]!.id, to: persons[12]!.id, kind: "child" });
  const applications: SourceRecord[] = [
    {
      id: "nst-app-1",
      name: "Adeyemi visit",
      data: {
        template_id: "tr_visitor_visa",
        participants: [
          ["applicant", 1, persons[0]!.id],
          ["spouse", 1, persons[1]!.id],
        ],
      },
    },
    {
      id: "nst-app-2",
      name: "Castillo work permit",
      data: {
        template_id: "tr_work_permit",
        participants: [
          ["applicant", 1, persons[2]!.id],
          ["employer", 1, "nst-emp-2"],
        ],
      },
    },
    {
      id: "nst-app-3",
      name: null as unknown as string,
      data: { template_id: "pr_economic", participants: [["applicant", 1, persons[4]!.id]] },
    },
    {
      id: "nst-app-4",
      name: "Cedar Ridge labour market",
      data: { template_id: "lmia_high_wage", participants: [["employer", 1, "nst-emp-1"]] },
    },
  ];
  return { representatives, employers, persons, families, applications };
}

const iso = (ms: number) => new Date(ms).toISOString();

function link(app: AppContext, account: string, kind: string, sourceId: string): { target_id: string; source_hash: string } | undefined {
  return app.db
    .prepare("SELECT target_id, source_hash FROM nestuno_links WHERE account_id = ? AND kind = ? AND source_id = ?")
    .get(account, kind, sourceId) as { target_id: string; source_hash: string } | undefined;
}

function saveLink(app: AppContext, account: string, kind: string, sourceId: string, targetId: string, hash: string, now: number): void {
  app.db
    .prepare(
      `INSERT INTO nestuno_links (account_id, kind, source_id, target_id, source_hash, imported_at) VALUES (?, ?, ?, ?, ?, ?)
       ON CONFLICT (account_id, kind, source_id) DO UPDATE SET target_id = excluded.target_id, source_hash = excluded.source_hash, imported_at = excluded.imported_at`,
    )
    .run(account, kind, sourceId, targetId, hash, now);
}

interface Run {
  started_at: number;
  finished_at: number | null;
  batches: number;
  entries: Record<string, unknown>[];
}

function currentRun(app: AppContext, account: string): Run | undefined {
  const row = app.db.prepare("SELECT body FROM nestuno_runs WHERE account_id = ?").get(account) as { body: string } | undefined;
  return row ? (JSON.parse(row.body) as Run) : undefined;
}

function saveRun(app: AppContext, account: string, run: Run): void {
  app.db
    .prepare("INSERT INTO nestuno_runs (account_id, body) VALUES (?, ?) ON CONFLICT (account_id) DO UPDATE SET body = excluded.body")
    .run(account, JSON.stringify(run));
}

const entry = (kind: string, sourceId: string, name: string | null, extra: Record<string, unknown> = {}) => ({
  key: `${kind}:${sourceId}`,
  kind,
  source_id: sourceId,
  target_id: null as string | null,
  name,
  status: null as string | null,
  outcome: "added",
  added: 0,
  updated: 0,
  kept: 0,
  skipped: 0,
  issues: [] as Record<string, unknown>[],
  candidates: [] as Record<string, unknown>[],
  ...extra,
});

/** Adds the facts that pass this service's checks; each refused one becomes a skipped issue. */
function addFacts(
  app: AppContext,
  account: string,
  kind: "person" | "employer",
  holderId: string,
  facts: [string, Fields, string][],
  e: ReturnType<typeof entry>,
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

function personFacts(p: SourcePerson): [string, Fields, string][] {
  return [
    ["birth_date", { born_on: p.born_on }, "Date of birth"],
    ["person_sex", { sex: p.sex }, "Sex"],
    ["citizenship", { country: p.citizenship }, "Citizenship"],
    ...(p.passport
      ? ([
          [
            "travel_document",
            { document_kind: "passport", number: p.passport, country: p.citizenship, expires_on: "2032-01-31" },
            "Passport",
          ],
        ] as [string, Fields, string][])
      : []),
    ...(p.email ? ([["contact_method", { method_kind: "email", value: p.email }, "Email"]] as [string, Fields, string][]) : []),
  ];
}

function newPerson(app: AppContext, account: string, p: { family_name: string; given_name: string }, now: number): string {
  const id = randomId("pers");
  app.db.prepare("INSERT INTO persons (id, account_id, created_at) VALUES (?, ?, ?)").run(id, account, now);
  insertFact(app, account, "person", id, "name", { family_name: p.family_name, given_name: p.given_name }, now, "nestuno");
  return id;
}

/** People on file (not brought from Nestuno) with the same folded name and date of birth. */
function lookalikes(app: AppContext, account: string, p: SourcePerson) {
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

function importPerson(app: AppContext, account: string, p: SourcePerson, now: number) {
  const hash = sha256Hex(JSON.stringify(p));
  const e = entry("person", p.id, `${p.given_name} ${p.family_name}`);
  const held = link(app, account, "person", p.id);
  if (held) {
    e.target_id = held.target_id;
    e.outcome = "unchanged";
    return e;
  }
  const candidates = lookalikes(app, account, p);
  if (candidates.length) {
    const pending = app.db.prepare("SELECT 1 FROM nestuno_questions WHERE account_id = ? AND entry_key = ?").get(account, e.key);
    if (!pending)
      app.db.prepare("INSERT INTO nestuno_questions (account_id, entry_key, source_id) VALUES (?, ?, ?)").run(account, e.key, p.id);
    e.status = "question";
    e.outcome = "skipped";
    e.candidates = candidates;
    e.issues.push({
      code: "same_person",
      outcome: "note",
      reason: { en: "Someone with this name and date of birth is already on file.", zh: "已有同名且出生日期相同的人员。" },
      label: { en: "Date of birth", zh: "出生日期" },
      original: p.born_on,
    });
    return e;
  }
  const id = newPerson(app, account, p, now);
  e.added++;
  addFacts(app, account, "person", id, personFacts(p), e, now);
  saveLink(app, account, "person", p.id, id, hash, now);
  e.target_id = id;
  return e;
}

function importBatch(app: AppContext, account: string, step: Step, after: string | null, now: number) {
  const source = nestunoSource();
  const pick = <T extends { id: string }>(items: T[]) => items.filter((x) => after === null || x.id > after).slice(0, BATCH_SIZE);
  const entries: Record<string, unknown>[] = [];
  let handled: { id: string }[] = [];
  if (step === "representatives") {
    handled = pick(source.representatives);
    for (const r of handled as SourceRecord[]) {
      const e = entry("representative", r.id, r.name);
      const held = link(app, account, "representative", r.id);
      if (held) {
        e.target_id = held.target_id;
        e.outcome = "unchanged";
      } else {
        const d = r.data as { family_name: string; given_name: string; membership_id: string };
        const personId = newPerson(app, account, d, now);
        const licence = insertFact(
          app,
          account,
          "person",
          personId,
          "professional_licence",
          { membership_id: d.membership_id, licensing_body: "college" },
          now,
          "nestuno",
        );
        const repId = randomId("rep");
        app.db
          .prepare(
            `INSERT INTO representatives (id, account_id, person_id, label, is_default, active, revision, identifier, is_compensated, licence_fact_id, organization_id, office_fact_id, created_at)
             VALUES (?, ?, ?, ?, 0, 1, 1, NULL, 1, ?, NULL, NULL, ?)`,
          )
          .run(repId, account, personId, r.name, licence.id, now);
        saveLink(app, account, "representative", r.id, repId, sha256Hex(JSON.stringify(r)), now);
        e.target_id = repId;
        e.added = 2;
        e.issues.push({
          code: "portal_password",
          outcome: "skipped",
          reason: { en: "Portal passwords are not brought over.", zh: "门户密码不会导入。" },
          label: { en: "Portal login", zh: "门户登录" },
          original: null,
        });
        e.skipped = 1;
      }
      entries.push(e);
    }
  } else if (step === "employers") {
    handled = pick(source.employers);
    for (const r of handled as SourceRecord[]) {
      const e = entry("employer", r.id, r.name);
      const held = link(app, account, "employer", r.id);
      if (held) {
        e.target_id = held.target_id;
        e.outcome = "unchanged";
      } else {
        const d = r.data as Record<string, string>;
        const id = randomId("emp");
        app.db.prepare("INSERT INTO employers (id, account_id, created_at) VALUES (?, ?, ?)").run(id, account, now);
        addFacts(
          app,
          account,
          "employer",
          id,
          [
            ["employer_profile", { legal_name: d.legal_name!, cra_business_number: d.cra_business_number! }, "Company profile"],
            [
              "employer_address",
              { address_kind: "business", street_name: "Main Street", locality: d.locality!, post_code: d.post_code!, country: "Canada" },
              "Business address",
            ],
          ],
          e,
          now,
        );
        saveLink(app, account, "employer", r.id, id, sha256Hex(JSON.stringify(r)), now);
        e.target_id = id;
      }
      entries.push(e);
    }
  } else if (step === "persons" || step === "families") {
    if (step === "persons") {
      handled = pick(source.persons);
      for (const p of handled as SourcePerson[]) entries.push(importPerson(app, account, p, now));
    } else {
      handled = pick(source.families);
      for (const f of handled as { id: string; from: string; to: string; kind: string }[]) {
        const from = link(app, account, "person", f.from);
        const to = link(app, account, "person", f.to);
        const person = source.persons.find((x) => x.id === f.from)!;
        const e = entry("person", f.from, `${person.given_name} ${person.family_name}`, {
          outcome: "unchanged",
          target_id: from?.target_id ?? null,
        });
        if (!from || !to) {
          e.outcome = "skipped";
          e.skipped = 1;
          e.issues.push({
            code: "relative_missing",
            outcome: "skipped",
            reason: { en: "The family member was not imported.", zh: "家庭成员未导入。" },
            label: { en: "Family member", zh: "家庭成员" },
            original: f.to,
          });
        } else if (!link(app, account, "family", f.id)) {
          insertFact(
            app,
            account,
            "person",
            from.target_id,
            "relationship",
            { other_person_id: to.target_id, kind: f.kind },
            now,
            "nestuno",
          );
          saveLink(app, account, "family", f.id, from.target_id, sha256Hex(JSON.stringify(f)), now);
          e.outcome = "updated";
          e.updated = 1;
        }
        entries.push(e);
      }
    }
  } else if (step === "applications") {
    handled = pick(source.applications);
    for (const a of handled as SourceRecord[]) {
      const e = entry("application", a.id, a.name);
      const held = link(app, account, "application", a.id);
      if (held) {
        e.target_id = held.target_id;
        e.outcome = "unchanged";
        entries.push(e);
        continue;
      }
      const d = a.data as { template_id: string; participants: [string, number, string][] };
      const tpl = template(d.template_id)!;
      const id = randomId("app");
      app.db
        .prepare(
          `INSERT INTO applications (id, account_id, template_id, name, status, revision, representative_id, portal_login, representation_revision, created_at, updated_at)
           VALUES (?, ?, ?, ?, 'open', 1, NULL, 'applicant', 1, ?, ?)`,
        )
        .run(id, account, tpl.template_id, a.name, now, now);
      for (const [roleName, ordinal, sourceId] of d.participants) {
        const kind = sourceId.startsWith("nst-emp-") ? "employer" : "person";
        const target = link(app, account, kind, sourceId);
        if (!target) {
          e.skipped++;
          e.issues.push({
            code: "participant_missing",
            outcome: "skipped",
            reason: { en: "This participant was not imported.", zh: "该参与者未导入。" },
            label: { en: roleName, zh: roleName },
            original: sourceId,
          });
          continue;
        }
        app.db
          .prepare("INSERT INTO participants (id, application_id, role, ordinal, person_id, employer_id) VALUES (?, ?, ?, ?, ?, ?)")
          .run(
            randomUUID(),
            id,
            roleName,
            ordinal,
            kind === "person" ? target.target_id : null,
            kind === "employer" ? target.target_id : null,
          );
        e.added++;
      }
      tpl.targets.forEach((t, seq) =>
        app.db
          .prepare(
            "INSERT INTO tasks (id, application_id, task_key, status, revision, participant_id, seq) VALUES (?, ?, ?, 'open', 1, NULL, ?)",
          )
          .run(randomId("t"), id, t.task_key, seq),
      );
      saveLink(app, account, "application", a.id, id, sha256Hex(JSON.stringify(a)), now);
      e.target_id = id;
      entries.push(e);
    }
  }
  const all = step === "finish" ? [] : (source[step] as { id: string }[]);
  const last = handled[handled.length - 1];
  const more = last ? all.some((x) => x.id > last.id) : false;
  const nextStep = STEPS[STEPS.indexOf(step) + 1];
  const next = more ? { step, after: last!.id } : nextStep ? { step: nextStep, after: null } : null;
  return { entries, processed: handled.length, next };
}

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
  const e = entry("person", p.id, `${p.given_name} ${p.family_name}`);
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
