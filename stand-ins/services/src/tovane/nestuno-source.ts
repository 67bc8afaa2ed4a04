// The Nestuno side of the import. Nestuno cannot be reached from here, so its side is a scripted
// source: the same representatives, employers, people, family links and cases for every account,
// so a run is deterministic. Also the shapes of what an import reports, built without the database.
import type { Fields } from "./fields.ts";

export const STEPS = ["representatives", "employers", "persons", "families", "applications", "finish"] as const;
export type Step = (typeof STEPS)[number];
export const BATCH_SIZE = 10;

export interface SourcePerson {
  id: string;
  family_name: string;
  given_name: string;
  born_on: string;
  sex: "female" | "male";
  citizenship: string;
  passport?: string;
  email?: string;
}

export interface SourceRecord {
  id: string;
  name: string;
  data: Record<string, unknown>;
}

/** A family link: `to` is `from`'s `kind`. */
export interface SourceFamily {
  id: string;
  from: string;
  to: string;
  kind: string;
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
  const families: SourceFamily[] = [];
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

/** One line of the import's report: a record brought over, checked or asked about, with what became of it. */
export const importEntry = (kind: string, sourceId: string, name: string | null, extra: Record<string, unknown> = {}) => ({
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

export type ImportEntry = ReturnType<typeof importEntry>;

/** A person's facts as the import adds them: the type, the values and the label its report names them by. */
export function personFacts(p: SourcePerson): [string, Fields, string][] {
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
