// Demo records written once, at the first start of a data folder, into the demo account.
import { randomUUID } from "node:crypto";
import type { AppContext } from "./context.ts";
import { randomId } from "./crypto.ts";
import { getMeta, setMeta } from "./store.ts";
import { template } from "./tovane/catalog.ts";
import { insertFact } from "./tovane/records.ts";

type Facts = [type: string, fields: Record<string, unknown>, source?: string][];

export function seedDemoRecords(app: AppContext, account: string): void {
  if (getMeta(app.db, `seeded:${account}`)) return;
  app.db.transaction(() => {
    const now = app.clock();
    const person = (facts: Facts) => {
      const id = randomId("pers");
      app.db.prepare("INSERT INTO persons (id, account_id, created_at) VALUES (?, ?, ?)").run(id, account, now);
      for (const [type, fields, source] of facts) insertFact(app, account, "person", id, type, fields, now, source);
      return id;
    };
    const employer = (facts: Facts) => {
      const id = randomId("emp");
      app.db.prepare("INSERT INTO employers (id, account_id, created_at) VALUES (?, ?, ?)").run(id, account, now);
      for (const [type, fields, source] of facts) insertFact(app, account, "employer", id, type, fields, now, source);
      return id;
    };

    const rep = person([
      ["name", { family_name: "Okafor", given_name: "Renee" }],
      ["birth_date", { born_on: "1984-06-02" }],
      ["contact_method", { method_kind: "email", value: "renee.okafor@example.com" }],
    ]);
    const licence = insertFact(
      app,
      account,
      "person",
      rep,
      "professional_licence",
      { membership_id: "R512345", licensing_body: "college" },
      now,
    );
    const org = insertFact(
      app,
      account,
      "person",
      rep,
      "organization",
      { name: "Okafor Immigration Services Inc.", operating_name: "Okafor Immigration" },
      now,
    );
    const office = insertFact(
      app,
      account,
      "person",
      rep,
      "office_address",
      {
        street_number: "1200",
        street_name: "West Georgia Street",
        unit: "810",
        locality: "Vancouver",
        region: "BC",
        post_code: "V6E 4R2",
        country: "Canada",
      },
      now,
    );
    const repId = randomId("rep");
    app.db
      .prepare(
        `INSERT INTO representatives (id, account_id, person_id, label, is_default, active, revision, identifier, is_compensated,
           licence_fact_id, organization_id, office_fact_id, created_at)
         VALUES (?, ?, ?, ?, 1, 1, 1, NULL, 1, ?, ?, ?, ?)`,
      )
      .run(repId, account, rep, "Renee Okafor", licence.id, org.id, office.id, now);

    const wei = person([
      ["name", { family_name: "Zhang", given_name: "Wei" }],
      ["birth_date", { born_on: "1988-03-14", birth_city: "Chengdu", birth_country: "China" }],
      ["person_sex", { sex: "male" }],
      ["marital_status", { status: "married", valid_from: "2014-10-01", married_in_person: true }],
      ["citizenship", { country: "China" }],
      [
        "travel_document",
        { document_kind: "passport", number: "E12345678", country: "China", issued_on: "2019-05-20", expires_on: "2029-05-19" },
      ],
      ["contact_method", { method_kind: "email", value: "wei.zhang@example.com" }],
      [
        "residence",
        {
          address_kind: "residential",
          street_number: "88",
          street_name: "Renmin South Road",
          locality: "Chengdu",
          region: "Sichuan",
          country: "China",
          valid_from: "2016-01-01",
        },
      ],
      [
        "employment",
        {
          employer_name: "Chengdu Rail Design Institute",
          occupation: "Civil engineer",
          city: "Chengdu",
          country: "China",
          valid_from: "2012-07-01",
        },
      ],
    ]);
    const lin = person([
      ["name", { family_name: "Li", given_name: "Lin" }],
      ["birth_date", { born_on: "1990-11-02" }],
      ["person_sex", { sex: "female" }],
      ["marital_status", { status: "married", valid_from: "2014-10-01" }],
    ]);
    const yu = person([
      ["name", { family_name: "Zhang", given_name: "Yu" }],
      ["birth_date", { born_on: "2017-08-09" }],
      ["person_sex", { sex: "female" }],
    ]);
    insertFact(app, account, "person", wei, "relationship", { other_person_id: lin, kind: "spouse", valid_from: "2014-10-01" }, now);
    insertFact(app, account, "person", wei, "relationship", { other_person_id: yu, kind: "child" }, now);
    insertFact(app, account, "person", lin, "relationship", { other_person_id: yu, kind: "child" }, now);

    const ana = person([
      ["name", { family_name: "Moreno", given_name: "Ana Lucia" }],
      ["birth_date", { born_on: "1993-01-27" }],
      ["person_sex", { sex: "female" }],
      ["marital_status", { status: "single" }],
      ["citizenship", { country: "Mexico" }],
      ["travel_document", { document_kind: "passport", number: "G01234567", country: "Mexico", expires_on: "2031-02-01" }, "ai_import"],
      [
        "language_test",
        { test_kind: "english_general", taken_on: "2025-09-13", listening: 8, reading: 7, writing: 7, speaking: 7.5 },
        "nestuno",
      ],
    ]);
    const kofi = person([
      ["name", { family_name: "Mensah", given_name: "Kofi" }],
      ["birth_date", { born_on: "1986-05-30", birth_country: "Ghana" }],
      ["person_sex", { sex: "male" }],
      ["citizenship", { country: "Ghana" }],
    ]);

    const harbour = employer([
      [
        "employer_profile",
        { legal_name: "Harbourline Seafoods Ltd.", operating_name: "Harbourline", cra_business_number: "123456789", employee_count: 85 },
      ],
      [
        "employer_address",
        {
          address_kind: "business",
          street_number: "455",
          street_name: "Marine Drive",
          locality: "Richmond",
          region: "BC",
          post_code: "V6X 2Z4",
          country: "Canada",
        },
      ],
      [
        "employer_contact",
        {
          contact_kind: "primary",
          family_name: "Tremblay",
          given_name: "Julie",
          job_title: "Operations manager",
          email: "julie.tremblay@example.com",
          phone: "604-555-0147",
          also_signing_officer: true,
        },
      ],
    ]);
    employer([["employer_profile", { legal_name: "Northgate Software Corp.", operating_name: "Northgate" }]]);

    // Records complete enough for every form of a family-class case.
    const completeRecord = (given: string, family: string, born: string, country: string, city: string, passport: string): Facts => [
      ["name", { family_name: family, given_name: given }],
      ["birth_date", { born_on: born, birth_city: city, birth_country: country }],
      ["person_sex", { sex: "female" }],
      ["marital_status", { status: "single" }],
      ["citizenship", { country }],
      ["travel_document", { document_kind: "passport", number: passport, country, issued_on: "2022-03-01", expires_on: "2032-02-28" }],
      ["contact_method", { method_kind: "email", value: `${given}.${family}@example.com`.toLowerCase() }],
      [
        "residence",
        { address_kind: "residential", street_number: "12", street_name: "Main Street", locality: city, country, valid_from: "2015-06-01" },
      ],
      ["employment", { employer_name: `${city} General Hospital`, occupation: "Nurse", city, country, valid_from: "2015-07-01" }],
    ];
    const priya = person(completeRecord("Priya", "Sharma", "1991-04-12", "India", "Pune", "R7654321"));
    const marta = person(completeRecord("Marta", "Silva", "1989-09-03", "Brazil", "Recife", "FX123456"));
    // Someone whose histories leave a year uncovered: a move and a change of job with 2017 between them.
    const tomas = person([
      ["name", { family_name: "Novak", given_name: "Tomas" }],
      ["birth_date", { born_on: "1985-02-19", birth_city: "Brno", birth_country: "Czechia" }],
      ["person_sex", { sex: "male" }],
      ["citizenship", { country: "Czechia" }],
      [
        "residence",
        {
          address_kind: "residential",
          street_number: "4",
          street_name: "Masarykova",
          locality: "Prague",
          country: "Czechia",
          valid_from: "2010-01-01",
          valid_to: "2016-12-31",
        },
      ],
      [
        "residence",
        {
          address_kind: "residential",
          street_number: "9",
          street_name: "Lidicka",
          locality: "Brno",
          country: "Czechia",
          valid_from: "2018-01-01",
        },
      ],
      [
        "employment",
        {
          employer_name: "Vltava Print",
          occupation: "Press operator",
          country: "Czechia",
          valid_from: "2010-02-01",
          valid_to: "2016-12-31",
        },
      ],
      ["employment", { employer_name: "Morava Bikes", occupation: "Workshop lead", country: "Czechia", valid_from: "2018-01-15" }],
    ]);

    const createCase = (templateId: string, name: string | null, roles: [string, number, string][], offsetMs: number) => {
      const tpl = template(templateId)!;
      const id = randomId("app");
      const hasRep = tpl.roles.some((r) => r.role === "representative");
      app.db
        .prepare(
          `INSERT INTO applications (id, account_id, template_id, name, status, revision, representative_id, portal_login,
             representation_revision, created_at, updated_at) VALUES (?, ?, ?, ?, 'open', 1, ?, ?, 1, ?, ?)`,
        )
        .run(id, account, templateId, name, hasRep ? repId : null, hasRep ? "representative" : "applicant", now - offsetMs, now - offsetMs);
      for (const [role, ordinal, ref] of roles) {
        const kind = tpl.roles.find((r) => r.role === role)!.entity_kind;
        app.db
          .prepare("INSERT INTO participants (id, application_id, role, ordinal, person_id, employer_id) VALUES (?, ?, ?, ?, ?, ?)")
          .run(randomUUID(), id, role, ordinal, kind === "person" ? ref : null, kind === "employer" ? ref : null);
      }
      tpl.targets.forEach((t, seq) =>
        app.db
          .prepare(
            "INSERT INTO tasks (id, application_id, task_key, status, revision, participant_id, seq) VALUES (?, ?, ?, 'open', 1, NULL, ?)",
          )
          .run(randomId("t"), id, t.task_key, seq),
      );
      return id;
    };
    createCase(
      "tr_visitor_visa",
      "Zhang family visit",
      [
        ["applicant", 1, wei],
        ["spouse", 1, lin],
        ["dependant", 1, yu],
      ],
      3 * 3600_000,
    );
    createCase("pr_economic", null, [["applicant", 1, ana]], 26 * 3600_000);
    const lmia = createCase(
      "lmia_high_wage",
      "Harbourline processing supervisor",
      [
        ["employer", 1, harbour],
        ["worker", 1, kofi],
      ],
      50 * 3600_000,
    );
    // The labour-market case has its questions answered, so its form can be generated.
    app.db.prepare("INSERT INTO case_inputs (application_id, revision, answers) VALUES (?, 1, ?)").run(
      lmia,
      JSON.stringify({
        job_title: "Seafood processing supervisor",
        job_noc: "92012",
        job_duties: "Supervise and co-ordinate the workers of the processing line; train new staff; keep the quality records.",
        wage_hourly: "36.50",
        vacancies: "1",
        recruitment_summary: "Advertised on the national job bank and two local boards for eight weeks; 14 applicants, none qualified.",
        transition_plan: "yes",
      }),
    );
    // Every form of this case is ready: six forms, more than the interface generates at once.
    const allReady = createCase("pr_family_class", "Sharma family class", [["applicant", 1, priya]], 70 * 3600_000);
    app.db
      .prepare("INSERT INTO case_inputs (application_id, revision, answers) VALUES (?, 1, ?)")
      .run(allReady, JSON.stringify({ intended_province: "bc" }));
    // One answer short of ready: the province still to choose.
    createCase("pr_family_class", "Silva family class", [["applicant", 1, marta]], 75 * 3600_000);
    createCase("tr_visitor_visa", "Novak visit", [["applicant", 1, tomas]], 80 * 3600_000);
    setMeta(app.db, `seeded:${account}`, new Date(now).toISOString());
  })();
}
