// One batch of the Nestuno import: the next records of a step brought over, each linked to its
// Nestuno id, so importing again only checks, never copies twice. A person who looks like someone
// already on file is asked about instead of copied.
import { randomUUID } from "node:crypto";
import type { AppContext } from "../context.ts";
import { randomId, sha256Hex } from "../crypto.ts";
import { template } from "./catalog.ts";
import {
  BATCH_SIZE,
  importEntry,
  nestunoSource,
  personFacts,
  STEPS,
  type ImportEntry,
  type SourceFamily,
  type SourcePerson,
  type SourceRecord,
  type Step,
} from "./nestuno-source.ts";
import { addFacts, link, lookalikes, newPerson, saveLink } from "./nestuno-store.ts";
import { insertFact } from "./records.ts";

/** The entries of one batch of `step` after the source id `after`, and the cursor of the next batch (null: done). */
export function importBatch(app: AppContext, account: string, step: Step, after: string | null, now: number) {
  const source = nestunoSource();
  const pick = <T extends { id: string }>(items: T[]) => items.filter((x) => after === null || x.id > after).slice(0, BATCH_SIZE);
  const entries: Record<string, unknown>[] = [];
  let handled: { id: string }[] = [];
  if (step === "representatives") {
    handled = pick(source.representatives);
    for (const r of handled as SourceRecord[]) entries.push(importRepresentative(app, account, r, now));
  } else if (step === "employers") {
    handled = pick(source.employers);
    for (const r of handled as SourceRecord[]) entries.push(importEmployer(app, account, r, now));
  } else if (step === "persons") {
    handled = pick(source.persons);
    for (const p of handled as SourcePerson[]) entries.push(importPerson(app, account, p, now));
  } else if (step === "families") {
    handled = pick(source.families);
    for (const f of handled as SourceFamily[]) entries.push(importFamily(app, account, f, source.persons, now));
  } else if (step === "applications") {
    handled = pick(source.applications);
    for (const a of handled as SourceRecord[]) entries.push(importApplication(app, account, a, now));
  }
  const all = step === "finish" ? [] : (source[step] as { id: string }[]);
  const last = handled[handled.length - 1];
  const more = last ? all.some((x) => x.id > last.id) : false;
  const nextStep = STEPS[STEPS.indexOf(step) + 1];
  const next = more ? { step, after: last!.id } : nextStep ? { step: nextStep, after: null } : null;
  return { entries, processed: handled.length, next };
}

/** A representative: a person with the membership's licence, and the representative record on it. */
function importRepresentative(app: AppContext, account: string, r: SourceRecord, now: number): ImportEntry {
  const e = importEntry("representative", r.id, r.name);
  const held = link(app, account, "representative", r.id);
  if (held) {
    e.target_id = held.target_id;
    e.outcome = "unchanged";
    return e;
  }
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
  return e;
}

/** An employer with its profile and business address. */
function importEmployer(app: AppContext, account: string, r: SourceRecord, now: number): ImportEntry {
  const e = importEntry("employer", r.id, r.name);
  const held = link(app, account, "employer", r.id);
  if (held) {
    e.target_id = held.target_id;
    e.outcome = "unchanged";
    return e;
  }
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
  return e;
}

/** A person, unless someone on file looks like them: then a question, and nothing is copied until it is answered. */
function importPerson(app: AppContext, account: string, p: SourcePerson, now: number): ImportEntry {
  const hash = sha256Hex(JSON.stringify(p));
  const e = importEntry("person", p.id, `${p.given_name} ${p.family_name}`);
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

/** A family link, as a relationship row of the first person; skipped while either person is not imported. */
function importFamily(app: AppContext, account: string, f: SourceFamily, persons: SourcePerson[], now: number): ImportEntry {
  const from = link(app, account, "person", f.from);
  const to = link(app, account, "person", f.to);
  const person = persons.find((x) => x.id === f.from)!;
  const e = importEntry("person", f.from, `${person.given_name} ${person.family_name}`, {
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
    insertFact(app, account, "person", from.target_id, "relationship", { other_person_id: to.target_id, kind: f.kind }, now, "nestuno");
    saveLink(app, account, "family", f.id, from.target_id, sha256Hex(JSON.stringify(f)), now);
    e.outcome = "updated";
    e.updated = 1;
  }
  return e;
}

/** A case of its template, with the participants already imported and the template's tasks. */
function importApplication(app: AppContext, account: string, a: SourceRecord, now: number): ImportEntry {
  const e = importEntry("application", a.id, a.name);
  const held = link(app, account, "application", a.id);
  if (held) {
    e.target_id = held.target_id;
    e.outcome = "unchanged";
    return e;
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
      .run(randomUUID(), id, roleName, ordinal, kind === "person" ? target.target_id : null, kind === "employer" ? target.target_id : null);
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
  return e;
}
