// Reading facts from "Label: value" lines (of a document's text, a picture's recognised text or a
// workbook's cells): the labels each fact field goes by, in English and Chinese, and the readers of
// dates, addresses and names.
import { factType } from "./catalog.ts";
import type { Fields } from "./fields.ts";
import { fold } from "./records.ts";

/** Whose record an import fills. */
export type Kind = "person" | "employer" | "representative";

export type Found = { fact_type: string; fields: Fields; assumed_day?: string[] };

const norm = (label: string) =>
  fold(label)
    .replace(/[*_`#>]/g, "")
    .replace(/[^\p{L}\p{N}]+/gu, " ")
    .trim();

/** Label (normalised) → fact type and field; a "line" value is parsed further below. */
const PERSON_LABELS: Record<string, [string, string]> = {};
const EMPLOYER_LABELS: Record<string, [string, string]> = {};
const add = (table: Record<string, [string, string]>, target: [string, string], ...labels: string[]) => {
  for (const l of labels) table[norm(l)] = target;
};
add(PERSON_LABELS, ["name", "family_name"], "family name", "surname", "last name", "姓");
add(PERSON_LABELS, ["name", "given_name"], "given name", "given names", "first name", "first names", "名");
add(PERSON_LABELS, ["name", "*full"], "name", "full name", "client name", "applicant", "姓名");
add(PERSON_LABELS, ["birth_date", "born_on"], "date of birth", "birth date", "dob", "born", "born on", "出生日期");
add(PERSON_LABELS, ["birth_date", "birth_city"], "place of birth", "city of birth", "birthplace", "出生地", "出生城市");
add(PERSON_LABELS, ["birth_date", "birth_country"], "country of birth", "出生国家");
add(PERSON_LABELS, ["person_sex", "sex"], "sex", "gender", "性别");
add(PERSON_LABELS, ["citizenship", "country"], "citizenship", "nationality", "country of citizenship", "国籍");
add(PERSON_LABELS, ["marital_status", "status"], "marital status", "婚姻状况");
add(PERSON_LABELS, ["travel_document", "number"], "passport number", "passport no", "passport", "护照号码", "护照号");
add(
  PERSON_LABELS,
  ["travel_document", "expires_on"],
  "passport expiry",
  "passport expires",
  "expiry date",
  "date of expiry",
  "expires",
  "有效期至",
);
add(PERSON_LABELS, ["travel_document", "issued_on"], "date of issue", "passport issued", "issued on", "签发日期");
add(PERSON_LABELS, ["travel_document", "country"], "issuing country", "issued by", "签发国家");
add(PERSON_LABELS, ["contact_email", "value"], "email", "e mail", "email address", "电子邮件", "邮箱");
add(PERSON_LABELS, ["contact_phone", "value"], "phone", "telephone", "mobile", "phone number", "电话", "手机");
add(PERSON_LABELS, ["residence", "*address"], "address", "home address", "residential address", "地址", "住址");
add(PERSON_LABELS, ["person_uci", "uci"], "uci", "client id", "client identifier", "客户编号");
add(
  PERSON_LABELS,
  ["professional_licence", "membership_id"],
  "membership number",
  "licence number",
  "license number",
  "rcic number",
  "执照号码",
);
add(
  EMPLOYER_LABELS,
  ["employer_profile", "legal_name"],
  "legal name",
  "company name",
  "company",
  "employer",
  "business name",
  "公司名称",
  "雇主",
);
add(EMPLOYER_LABELS, ["employer_profile", "operating_name"], "operating name", "trade name", "doing business as", "经营名称");
add(EMPLOYER_LABELS, ["employer_profile", "cra_business_number"], "business number", "cra business number", "bn", "商业编号");
add(EMPLOYER_LABELS, ["employer_profile", "bc_incorporation_number"], "incorporation number", "注册编号");
add(EMPLOYER_LABELS, ["employer_profile", "employee_count"], "employees", "number of employees", "员工人数");
add(EMPLOYER_LABELS, ["employer_profile", "founded_on"], "founded", "founded on", "成立日期");
add(EMPLOYER_LABELS, ["employer_address", "*address"], "address", "business address", "营业地址", "地址");
add(EMPLOYER_LABELS, ["employer_contact", "*full"], "contact", "contact person", "primary contact", "联系人");
add(EMPLOYER_LABELS, ["employer_contact", "email"], "email", "e mail", "contact email", "电子邮件");
add(EMPLOYER_LABELS, ["employer_contact", "phone"], "phone", "telephone", "contact phone", "电话");
add(EMPLOYER_LABELS, ["employer_contact", "job_title"], "title", "job title", "position", "职位");

const MONTHS: Record<string, number> = Object.fromEntries(
  ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"].map((m, i) => [m, i + 1]),
);
const pad = (n: number) => String(n).padStart(2, "0");

/** A date in the usual ways people write one; a month and year alone give the 1st (assumed). */
export function readDate(text: string): { value: string; assumed: boolean } | null {
  const t = text.trim().toLowerCase();
  let m = /^(\d{4})[-/.](\d{1,2})[-/.](\d{1,2})$/.exec(t) ?? /^(\d{4})年(\d{1,2})月(\d{1,2})日$/.exec(t);
  if (m) return { value: `${m[1]}-${pad(+m[2]!)}-${pad(+m[3]!)}`, assumed: false };
  m = /^(\d{1,2})[ -]([a-z]{3})[a-z]*\.?[ -,]*(\d{4})$/.exec(t);
  if (m && MONTHS[m[2]!]) return { value: `${m[3]}-${pad(MONTHS[m[2]!]!)}-${pad(+m[1]!)}`, assumed: false };
  m = /^([a-z]{3})[a-z]*\.? (\d{1,2}),? (\d{4})$/.exec(t);
  if (m && MONTHS[m[1]!]) return { value: `${m[3]}-${pad(MONTHS[m[1]!]!)}-${pad(+m[2]!)}`, assumed: false };
  m = /^([a-z]{3})[a-z]*\.? (\d{4})$/.exec(t) ?? null;
  if (m && MONTHS[m[1]!]) return { value: `${m[2]}-${pad(MONTHS[m[1]!]!)}-01`, assumed: true };
  m = /^(\d{4})[-/](\d{1,2})$/.exec(t) ?? /^(\d{4})年(\d{1,2})月$/.exec(t);
  if (m) return { value: `${m[1]}-${pad(+m[2]!)}-01`, assumed: true };
  return null;
}

/** "455 Marine Drive, Unit 2, Richmond, BC V6X 2Z4, Canada" → address parts, else the line as it is. */
function readAddress(text: string): Fields {
  const parts = text
    .split(/[,，]/)
    .map((p) => p.trim())
    .filter(Boolean);
  if (parts.length < 2) return { line: text.trim() };
  const out: Fields = {};
  const street = /^(\d+[A-Za-z]?)\s+(.+)$/.exec(parts[0]!);
  if (street) {
    out.street_number = street[1];
    out.street_name = street[2];
  } else out.street_name = parts[0];
  const rest = parts.slice(1);
  const regionPost = rest.findIndex((p) => /^[A-Za-z]{2}\s+[A-Za-z]\d[A-Za-z]\s?\d[A-Za-z]\d$/.test(p));
  if (regionPost >= 0) {
    const [region, ...post] = rest[regionPost]!.split(/\s+/);
    out.region = region;
    out.post_code = post.join(" ").toUpperCase();
    rest.splice(regionPost, 1);
    if (regionPost < rest.length) out.country = rest.splice(regionPost, 1)[0];
  } else if (rest.length >= 2) {
    out.country = rest.pop();
  }
  if (rest.length) out.locality = rest.pop();
  return out;
}

function splitFullName(text: string): Fields {
  const t = text.trim();
  if (/\p{Script=Han}/u.test(t) && !/\s/.test(t)) return { family_name: t.slice(0, 1), given_name: t.slice(1) };
  if (t.includes(",")) {
    const [family, given] = t.split(",", 2).map((x) => x.trim());
    return { family_name: family, given_name: given };
  }
  const words = t.split(/\s+/);
  if (words.length === 1) return { family_name: words[0] };
  return { given_name: words.slice(0, -1).join(" "), family_name: words[words.length - 1] };
}

function optionOf(type: string, key: string, text: string): string | undefined {
  const names = factType(type)?.create.find((f) => f.key === key)?.value_names ?? {};
  const wanted = fold(text.trim());
  const alias: Record<string, string> = {
    m: "male",
    f: "female",
    man: "male",
    woman: "female",
    男: "male",
    女: "female",
    "never married": "single",
    unmarried: "single",
  };
  for (const [code, name] of Object.entries(names)) {
    if (fold(code) === wanted || fold(name.en) === wanted || name.zh === text.trim()) return code;
  }
  return alias[wanted];
}

/** The facts of the "Label: value" lines, grouped per fact type in the order first seen. */
export function readFacts(text: string, kind: Kind): Found[] {
  const labels = kind === "employer" ? EMPLOYER_LABELS : PERSON_LABELS;
  const byType = new Map<string, Found>();
  const put = (type: string, fields: Fields, assumed?: string) => {
    const f = byType.get(type) ?? { fact_type: type, fields: {} };
    for (const [k, v] of Object.entries(fields)) if (f.fields[k] === undefined && v !== undefined && v !== "") f.fields[k] = v;
    if (assumed) f.assumed_day = [...(f.assumed_day ?? []), assumed];
    byType.set(type, f);
  };
  for (const raw of text.split(/\r?\n/)) {
    const m = /^\s*(?:[-*•]\s*)?(?:\*\*)?([^:：]{1,60}?)(?:\*\*)?\s*[:：]\s*(?:\*\*)?(.+?)(?:\*\*)?\s*$/.exec(raw);
    if (!m) continue;
    const target = labels[norm(m[1]!)];
    const value = m[2]!.trim();
    if (!target || !value) continue;
    const [type, key] = target;
    if (key === "*full") {
      if (type === "name") put("name", splitFullName(value));
      else put(type, { contact_kind: "primary", ...splitFullName(value) });
    } else if (key === "*address") {
      put(type, { address_kind: type === "employer_address" ? "business" : "residential", ...readAddress(value) });
    } else if (type === "contact_email") {
      // An address has no blanks; a scan often puts one after the "@".
      put("contact_email", { method_kind: "email", value: value.replace(/\s+/g, "") });
    } else if (type === "contact_phone") {
      put("contact_phone", { method_kind: "phone", value, phone_kind: "mobile" });
    } else {
      const desc = factType(type)?.create.find((f) => f.key === key);
      if (desc?.type === "date") {
        const d = readDate(value);
        if (d) put(type, { [key]: d.value }, d.assumed ? key : undefined);
      } else if (desc?.enum) {
        const code = optionOf(type, key, value);
        if (code) put(type, { [key]: code });
      } else if (desc?.type === "integer" || desc?.type === "number") {
        const n = Number(value.replace(/[,\s]/g, ""));
        if (Number.isFinite(n)) put(type, { [key]: n });
      } else if (type === "travel_document" && key === "number") {
        put(type, { document_kind: "passport", number: value.replace(/\s+/g, "") });
      } else if (type === "person_uci") {
        put(type, { presence: "has", uci: value.replace(/\D/g, "") });
      } else if (type === "professional_licence") {
        put(type, { membership_id: value, licensing_body: "college" });
      } else {
        put(type, { [key]: value });
      }
    }
  }
  // A passport is from the country of citizenship unless the documents say otherwise.
  const passport = byType.get("travel_document");
  if (passport && !passport.fields.country && byType.get("citizenship")?.fields.country)
    passport.fields.country = byType.get("citizenship")!.fields.country;
  return [...byType.values()].map((f) => (f.fact_type.startsWith("contact_") ? { ...f, fact_type: "contact_method" } : f));
}

/** Fact types the reader looks for, per kind, and those it never reads (added by hand). */
export const READS: Record<Kind, string[]> = {
  person: [
    "name",
    "birth_date",
    "person_sex",
    "citizenship",
    "marital_status",
    "travel_document",
    "contact_method",
    "residence",
    "person_uci",
  ],
  employer: ["employer_profile", "employer_address", "employer_contact"],
  representative: ["name", "birth_date", "contact_method", "professional_licence"],
};
export const NEVER_READ: Record<Kind, string[]> = {
  person: ["relationship", "employment", "education", "trip", "fact_absence"],
  employer: [],
  representative: ["organization", "office_address"],
};
