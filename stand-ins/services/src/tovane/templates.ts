// The case-type templates: the roles of a case, the forms and portals it needs, and the questions
// each form draws from the participants' records (facts) or asks of the case itself (inputs).
// The PDF form service serves exactly the forms named here (`FORMS`, `formFields`), so a form's
// field paths are the keys of the data that a task's payload carries.
import type { Condition, Text2 } from "./shapes.ts";

/** The condition field that holds the case's representative (empty without one). */
export const REPRESENTATIVE_FIELD = "@representative";

const t = (en: string, zh: string): Text2 => ({ en, zh });

// ---------------------------------------------------------------------------------------------
// Shapes

export interface TemplateRole {
  role: string;
  display_name: Text2;
  entity_kind: "person" | "employer";
  min: number;
  max: number;
  relation_to: string | null;
}

/** A fact a form reads from the record of each participant in `role`. */
export interface FactNeed {
  kind: "fact";
  role: string;
  /** The name of what is asked, unique per role within the template ("passport", "home_address"). */
  fact: string;
  fact_type: string;
  display_name: Text2;
  /** Fields the form prints, each with the form box it goes to (the box name after the role prefix). */
  fields: Record<string, string>;
  /** Fields that must be filled for the fact to count as known. */
  required: string[];
  /** Only rows whose fields meet this condition count (a passport among travel documents); `any` holds when one of its conditions does. */
  rows_where?: Condition | { any: Condition[] };
  /** Only rows without an end date count. */
  current_only?: boolean;
  /** The record holds several candidate rows: the case chooses one in this selection slot. */
  slot?: { name: string; display_name: Text2; none_allowed?: boolean };
  /** A history: every row (newest first) up to `max` goes on the form; more go on a continuation page. */
  history?: { max: number };
  /** The absence kind ("fact_absence") that answers the need with "there is none". */
  none_kind?: string;
  optional?: boolean;
  /** Asked only when the participant's answer meets the condition (fields name input refs). */
  shown_when?: Condition;
}

/** A question the case asks of each participant in `role`, or of the case ("application"). */
export interface InputNeed {
  kind: "input";
  role: string | "application";
  ref: string;
  display_name: Text2;
  type: "string" | "integer" | "number" | "date";
  format?: "date";
  enum?: string[];
  value_names?: Record<string, Text2>;
  domain_by?: { ref: string; cases: Record<string, string[]> };
  pattern?: string;
  pattern_note?: Text2;
  max_length?: number;
  minimum?: number;
  maximum?: number;
  none_allowed?: boolean;
  group?: { key: string; display_name: Text2 };
  /** The part of the form the question belongs to; the interface draws one box per section. */
  section?: { key: string; display_name: Text2 };
  /** Unanswered, the answer follows the same question of the participant in this role. */
  follows?: string;
  shown_when?: Condition;
  optional?: boolean;
  note?: Text2;
  /** The form box, after the role prefix. */
  box: string;
}

/** A fact of a relative's own record that a form prints for each relative of a `RelativeNeed`. */
export interface RelativeFact {
  fact: string;
  fact_type: string;
  display_name: Text2;
  fields: Record<string, string>;
  required: string[];
}

/**
 * The relatives a form lists for each participant in `role`: the participant's relationship rows of
 * one of `kinds` (and, where given, whose other person is of `sex`), up to `max`, each with facts
 * of the relative's own record and, with `life`, whether the relative is living or deceased.
 */
export interface RelativeNeed {
  kind: "relative";
  role: string;
  /** The relative's role on the form ("mother"); with `max` above 1 numbered ("child1", "child2"). */
  relative: string;
  display_name: Text2;
  kinds: string[];
  sex?: string;
  /** Only rows without an end date count (a current spouse). */
  current_only?: boolean;
  max: number;
  /** Without a relative on file the form is still complete (no children); else the first place must be filled. */
  optional?: boolean;
  life?: boolean;
  facts: RelativeFact[];
  /** Box prefix of the relative's boxes after the role prefix; the relative's role by default. */
  box?: string;
  /**
   * The selection slot (ordinal 1) in which the case chooses the relative of a one-place need among
   * the candidates; the place's name names the slot.
   */
  slot?: string;
}

export type Need = FactNeed | InputNeed | RelativeNeed;

/** The start of a relative's boxes after the role prefix: "mother", "child2". */
export const relativeBoxStem = (need: RelativeNeed, ordinal: number) =>
  need.max > 1 ? `${need.box ?? need.relative}${ordinal}` : (need.box ?? need.relative);

/** The roles of a relative need's places: "mother", or "child1", "child2" when it lists several. */
export function relativePlaces(need: RelativeNeed): { role: string; ordinal: number; display_name: Text2 }[] {
  if (need.max <= 1) return [{ role: need.relative, ordinal: 1, display_name: need.display_name }];
  return Array.from({ length: need.max }, (_, i) => ({
    role: `${need.relative}${i + 1}`,
    ordinal: i + 1,
    display_name: { en: `${need.display_name.en} ${i + 1}`, zh: `${need.display_name.zh} ${i + 1}` },
  }));
}

export interface TemplateTarget {
  kind: "form" | "website";
  task_key: string;
  display_name: Text2;
  binding: { form_id: string };
  /** `failure_forms`: the portal's forms by the slug a failed fill names, for telling where it stopped. */
  portal?: { site: string; display_name: Text2; login_policy: string; failure_forms?: Record<string, Text2> };
  /** The role whose participant a task of this target belongs to; null for the whole case. */
  participant_role: string | null;
  /** The task is needed only while one of these roles is held; otherwise `not_required_reason`. */
  required_with_roles?: string[];
  not_required_reason?: string;
  /** Printed after the form is generated. */
  sign_declaration?: Text2;
  /** Boxes (after the role prefix) of which the portal takes at most so many characters; the PDF keeps all. */
  portal_limits?: Record<string, number>;
  needs: Need[];
}

export interface Template {
  template_id: string;
  display_name: Text2;
  program_category: "TR" | "PR" | "PNP" | "LMIA";
  roles: TemplateRole[];
  targets: TemplateTarget[];
}

// ---------------------------------------------------------------------------------------------
// Roles

const role = (
  name: string,
  display: Text2,
  min: number,
  max: number,
  extra: Partial<Pick<TemplateRole, "entity_kind" | "relation_to">> = {},
): TemplateRole => ({ role: name, display_name: display, entity_kind: "person", min, max, relation_to: null, ...extra });

const applicant = role("applicant", t("Principal applicant", "主申请人"), 1, 1);
const spouse = role("spouse", t("Spouse or partner", "配偶或伴侣"), 0, 1, { relation_to: "applicant" });
const dependants = (max: number) => role("dependant", t("Dependent child", "随行子女"), 0, max, { relation_to: "applicant" });
const representative = role("representative", t("Representative", "代理人"), 0, 1);
const employerRole = (min: number) => role("employer", t("Employer", "雇主"), min, 1, { entity_kind: "employer" });

// ---------------------------------------------------------------------------------------------
// Facts read from records

const fact = (
  roleName: string,
  name: string,
  fact_type: string,
  display: Text2,
  fields: Record<string, string>,
  required: string[],
  extra: Partial<FactNeed> = {},
): FactNeed => ({ kind: "fact", role: roleName, fact: name, fact_type, display_name: display, fields, required, ...extra });

/** The identity block every person form prints. */
const identity = (r: string, { passport = true, address = true, contact = true } = {}): FactNeed[] => [
  fact(r, "name", "name", t("Name", "姓名"), { family_name: "family_name", given_name: "given_name" }, ["family_name"]),
  fact(
    r,
    "birth",
    "birth_date",
    t("Date and place of birth", "出生日期和地点"),
    { born_on: "date_of_birth", birth_city: "birth_city", birth_country: "birth_country" },
    ["born_on", "birth_country"],
  ),
  fact(r, "sex", "person_sex", t("Sex", "性别"), { sex: "sex" }, ["sex"]),
  fact(
    r,
    "marital_status",
    "marital_status",
    t("Marital status", "婚姻状况"),
    { status: "marital_status", valid_from: "marital_status_since" },
    ["status"],
  ),
  fact(r, "citizenship", "citizenship", t("Citizenship", "国籍"), { country: "citizenship" }, ["country"]),
  ...(passport
    ? [
        fact(
          r,
          "passport",
          "travel_document",
          t("Passport", "护照"),
          { number: "passport_number", country: "passport_country", issued_on: "passport_issued_on", expires_on: "passport_expires_on" },
          ["number", "country", "expires_on"],
          {
            rows_where: { field: "document_kind", values: ["passport"] },
            slot: { name: "passport", display_name: t("Passport", "护照") },
          },
        ),
      ]
    : []),
  ...(address
    ? [
        fact(
          r,
          "home_address",
          "residence",
          t("Home address", "住址"),
          {
            street_number: "address_street_number",
            street_name: "address_street",
            unit: "address_unit",
            locality: "address_city",
            region: "address_region",
            post_code: "address_post_code",
            country: "address_country",
          },
          ["street_name", "locality", "country"],
          {
            rows_where: { field: "address_kind", values: ["residential"] },
            current_only: true,
            slot: { name: "home_address", display_name: t("Current home address", "现住址") },
          },
        ),
      ]
    : []),
  ...(contact
    ? [
        fact(r, "email", "contact_method", t("Email", "电子邮件"), { value: "email" }, ["value"], {
          rows_where: { field: "method_kind", values: ["email"] },
          // Not everyone has an email address: the forms take "none".
          slot: { name: "email", display_name: t("Email address", "电子邮件地址"), none_allowed: true },
        }),
      ]
    : []),
  fact(r, "uci", "person_uci", t("Client identifier (UCI)", "客户编号 (UCI)"), { uci: "uci" }, ["presence"], { optional: true }),
];

const employmentHistory = (r: string, max: number) =>
  fact(
    r,
    "employment_history",
    "employment",
    t("Employment history", "工作经历"),
    { employer_name: "employer", occupation: "occupation", city: "city", country: "country", valid_from: "from", valid_to: "to" },
    ["occupation", "valid_from"],
    { history: { max }, none_kind: "employment" },
  );

const educationHistory = (r: string, max: number, optional = false) =>
  fact(
    r,
    "education_history",
    "education",
    t("Education", "教育经历"),
    { institution: "school", level: "level", field_of_study: "field", country: "country", valid_from: "from", valid_to: "to" },
    ["institution", "valid_from"],
    { history: { max }, optional },
  );

const languageTest = (r: string, optional = false) =>
  fact(
    r,
    "language_test",
    "language_test",
    t("Language test", "语言考试"),
    { test_kind: "test", taken_on: "taken_on", listening: "listening", reading: "reading", writing: "writing", speaking: "speaking" },
    ["test_kind", "taken_on", "listening", "reading", "writing", "speaking"],
    { slot: { name: "language_test", display_name: t("Language test result", "语言考试成绩") }, none_kind: "language_test", optional },
  );

const employerFacts = (r = "employer"): FactNeed[] => [
  fact(
    r,
    "profile",
    "employer_profile",
    t("Company profile", "公司资料"),
    { legal_name: "legal_name", operating_name: "operating_name", cra_business_number: "business_number", employee_count: "employees" },
    ["legal_name", "cra_business_number"],
  ),
  fact(
    r,
    "business_address",
    "employer_address",
    t("Business address", "营业地址"),
    {
      street_number: "address_street_number",
      street_name: "address_street",
      unit: "address_unit",
      locality: "address_city",
      region: "address_region",
      post_code: "address_post_code",
      country: "address_country",
    },
    ["street_name", "locality", "post_code"],
    {
      rows_where: { field: "address_kind", values: ["business"] },
      current_only: true,
      slot: { name: "business_address", display_name: t("Business address", "营业地址") },
    },
  ),
  fact(
    r,
    "signing_officer",
    "employer_contact",
    t("Signing officer", "签字人"),
    {
      family_name: "officer_family_name",
      given_name: "officer_given_name",
      job_title: "officer_title",
      email: "officer_email",
      phone: "officer_phone",
    },
    ["family_name", "job_title", "phone"],
    {
      rows_where: {
        any: [
          { field: "contact_kind", values: ["signing_officer"] },
          { field: "also_signing_officer", values: ["true"] },
        ],
      },
      slot: { name: "signing_officer", display_name: t("Signing officer", "签字人") },
    },
  ),
];

// ---------------------------------------------------------------------------------------------
// Questions of the case

const yesNo = { yes: t("Yes", "是"), no: t("No", "否") };
const background = { key: "background", display_name: t("Background", "背景") };
const visit = { key: "visit_details", display_name: t("Visit", "访问") };
const study = { key: "study_school", display_name: t("Studies", "学习") };
const job = { key: "work_employer", display_name: t("The job", "工作") };
const trip = { key: "trip", display_name: t("The trip", "本次行程") };
const pastVisits = { key: "earlier_visits", display_name: t("Earlier visits to Canada", "以往赴加记录") };

const input = (r: string, ref: string, display: Text2, box: string, extra: Partial<InputNeed> = {}): InputNeed => ({
  kind: "input",
  role: r,
  ref,
  display_name: display,
  type: "string",
  max_length: 200,
  box,
  ...extra,
});
const choice = (r: string, ref: string, display: Text2, names: Record<string, Text2>, box: string, extra: Partial<InputNeed> = {}) =>
  input(r, ref, display, box, { enum: Object.keys(names), value_names: names, max_length: undefined, ...extra });
const dateInput = (r: string, ref: string, display: Text2, box: string, extra: Partial<InputNeed> = {}) =>
  input(r, ref, display, box, { type: "date", format: "date", max_length: undefined, ...extra });

/** The background questions every applicant over the age of majority answers, with their explanations. */
const backgroundQuestions = (r: string): InputNeed[] => [
  choice(r, "bg_refused", t("Ever refused a visa or permit, or refused entry?", "是否曾被拒签或拒绝入境？"), yesNo, "bg_refused", {
    group: background,
  }),
  input(
    r,
    "bg_refused_details",
    t("Explain the refusal: country, date and reason", "请说明被拒情况：国家、日期和原因"),
    "bg_refused_details",
    {
      max_length: 600,
      group: background,
      shown_when: { field: "bg_refused", values: ["yes"] },
    },
  ),
  choice(r, "bg_criminal", t("Ever charged with or convicted of a crime?", "是否曾被指控或定罪？"), yesNo, "bg_criminal", {
    group: background,
  }),
  input(r, "bg_criminal_details", t("Explain the charge or conviction", "请说明指控或定罪情况"), "bg_criminal_details", {
    max_length: 600,
    group: background,
    shown_when: { field: "bg_criminal", values: ["yes"] },
  }),
  choice(
    r,
    "bg_health",
    t("Tuberculosis or a serious health condition in the last two years?", "过去两年内是否患有结核病或严重疾病？"),
    yesNo,
    "bg_health",
    { group: background },
  ),
];

const visitPurposes = {
  tourism: t("Tourism", "旅游"),
  family: t("Visit family or friends", "探亲访友"),
  business: t("Business", "商务"),
  other: t("Other", "其他"),
};

const currencies = (r: string, ref: string, box: string, display = t("Funds available for the stay (CAD)", "可用于逗留的资金（加元）")) =>
  input(r, ref, display, box, { type: "integer", minimum: 0, maximum: 10_000_000, max_length: undefined });

// ---------------------------------------------------------------------------------------------
// Portals

const govPortal = {
  site: "gov_portal",
  display_name: t("Government portal", "政府门户"),
  login_policy: "representative_or_applicant",
  failure_forms: {
    imm5257: t("IMM 5257 Application for temporary resident visa", "IMM 5257 临时居民签证申请表"),
    imm5645: t("IMM 5645 Family information", "IMM 5645 家庭信息表"),
    personal_details: t("Personal details", "个人资料"),
  },
};
const employerPortal = {
  site: "employer_portal",
  display_name: t("Employer portal", "雇主门户"),
  login_policy: "employer_or_representative",
  failure_forms: {
    emp5626: t("EMP 5626 Application for a labour market impact assessment", "EMP 5626 劳动力市场影响评估申请表"),
    job_offer: t("Job offer details", "工作邀约详情"),
  },
};
const provincePortal = {
  site: "province_portal",
  display_name: t("Provincial nominee portal", "省提名门户"),
  login_policy: "applicant_only",
};

const signHere = t("Sign and date the declaration at the end of the form.", "请在表格末尾的声明处签名并注明日期。");

const form = (task_key: string, form_id: string, display: Text2, needs: Need[], extra: Partial<TemplateTarget> = {}): TemplateTarget => ({
  kind: "form",
  task_key,
  display_name: display,
  binding: { form_id },
  participant_role: "applicant",
  sign_declaration: signHere,
  needs,
  ...extra,
});
const website = (
  task_key: string,
  form_id: string,
  portal: NonNullable<TemplateTarget["portal"]>,
  needs: Need[],
  extra: Partial<TemplateTarget> = {},
): TemplateTarget => ({
  kind: "website",
  task_key,
  display_name: portal.display_name,
  binding: { form_id },
  portal,
  participant_role: "applicant",
  needs,
  ...extra,
});

/** What a portal account asks before it opens a case: who applies and how to reach them. */
const portalBasics = (r = "applicant"): Need[] => [
  fact(r, "name", "name", t("Name", "姓名"), { family_name: "family_name", given_name: "given_name" }, ["family_name"]),
  fact(
    r,
    "birth",
    "birth_date",
    t("Date and place of birth", "出生日期和地点"),
    { born_on: "date_of_birth", birth_country: "birth_country" },
    ["born_on", "birth_country"],
  ),
  fact(r, "email", "contact_method", t("Email", "电子邮件"), { value: "email" }, ["value"], {
    rows_where: { field: "method_kind", values: ["email"] },
    slot: { name: "email", display_name: t("Email address", "电子邮件地址") },
  }),
];

/**
 * Earlier stays in Canada, one row of optional questions per stay ("prev_visit_row2_city"): a
 * question family the case asks row by row.
 */
const earlierVisits = (rows: number): InputNeed[] =>
  Array.from({ length: rows }, (_, i) => i + 1).flatMap((row) => [
    input("application", `prev_visit_row${row}_city`, t(`Earlier visit ${row}: city`, `以往访问 ${row}：城市`), `prev_visit_${row}_city`, {
      max_length: 100,
      optional: true,
      group: visit,
      section: pastVisits,
    }),
    dateInput(
      "application",
      `prev_visit_row${row}_from`,
      t(`Earlier visit ${row}: from`, `以往访问 ${row}：开始`),
      `prev_visit_${row}_from`,
      {
        optional: true,
        group: visit,
        section: pastVisits,
      },
    ),
    dateInput("application", `prev_visit_row${row}_to`, t(`Earlier visit ${row}: to`, `以往访问 ${row}：结束`), `prev_visit_${row}_to`, {
      optional: true,
      group: visit,
      section: pastVisits,
    }),
  ]);

// ---------------------------------------------------------------------------------------------
// The templates

const visitorApplication: Need[] = [
  ...identity("applicant"),
  employmentHistory("applicant", 3),
  choice("application", "purpose_of_visit", t("Purpose of the visit", "访问目的"), visitPurposes, "purpose_of_visit", {
    group: visit,
    section: trip,
  }),
  input("application", "purpose_other", t("Purpose of the visit (other)", "访问目的（其他）"), "purpose_other", {
    group: visit,
    section: trip,
    shown_when: { field: "purpose_of_visit", values: ["other"] },
  }),
  dateInput("application", "visit_from", t("Arriving on", "抵达日期"), "visit_from", { group: visit, section: trip }),
  dateInput("application", "visit_to", t("Leaving on", "离开日期"), "visit_to", { group: visit, section: trip }),
  currencies("application", "funds_available", "funds_available"),
  input("application", "host_in_canada", t("Who you will visit (name, relationship, address)", "拜访对象（姓名、关系、地址）"), "host", {
    max_length: 300,
    none_allowed: true,
    group: visit,
    section: trip,
  }),
  ...earlierVisits(3),
  ...backgroundQuestions("applicant"),
  ...identity("spouse", { contact: false }),
  ...identity("dependant", { contact: false }),
  choice("dependant", "accompanying", t("Travels with the applicant", "是否与申请人同行"), yesNo, "accompanying", { follows: "spouse" }),
  choice("spouse", "accompanying", t("Travels with the applicant", "是否与申请人同行"), yesNo, "accompanying"),
];

/** What the family information form asks about each relative: the name and the date and country of birth. */
const relativeIdentity = (): RelativeFact[] => [
  {
    fact: "name",
    fact_type: "name",
    display_name: t("Name", "姓名"),
    fields: { family_name: "family_name", given_name: "given_name" },
    required: ["family_name"],
  },
  {
    fact: "birth",
    fact_type: "birth_date",
    display_name: t("Date and place of birth", "出生日期和地点"),
    fields: { born_on: "date_of_birth", birth_country: "birth_country" },
    required: ["born_on"],
  },
];

const relative = (r: string, name: string, display: Text2, kinds: string[], extra: Partial<RelativeNeed> = {}): RelativeNeed => ({
  kind: "relative",
  role: r,
  relative: name,
  display_name: display,
  kinds,
  max: 1,
  facts: relativeIdentity(),
  ...extra,
});

/** The applicant's parents (both needed, living or not, each chosen for the case), current spouse and children. */
const familyOf = (r: string): RelativeNeed[] => [
  relative(r, "mother", t("Mother", "母亲"), ["parent"], { sex: "female", life: true, slot: "relative_mother" }),
  relative(r, "father", t("Father", "父亲"), ["parent"], { sex: "male", life: true, slot: "relative_father" }),
  relative(r, "spouse", t("Spouse or partner", "配偶或伴侣"), partnerKinds, { current_only: true, optional: true }),
  relative(r, "child", t("Child", "子女"), ["child"], { max: 4, optional: true }),
];

const partnerKinds = ["spouse", "common_law", "conjugal_partner"];

const familyInformation: Need[] = [
  fact("applicant", "name", "name", t("Name", "姓名"), { family_name: "family_name", given_name: "given_name" }, ["family_name"]),
  fact(
    "applicant",
    "birth",
    "birth_date",
    t("Date and place of birth", "出生日期和地点"),
    { born_on: "date_of_birth", birth_country: "birth_country" },
    ["born_on", "birth_country"],
  ),
  fact("applicant", "marital_status", "marital_status", t("Marital status", "婚姻状况"), { status: "marital_status" }, ["status"]),
  fact("spouse", "name", "name", t("Name", "姓名"), { family_name: "family_name", given_name: "given_name" }, ["family_name"]),
  fact(
    "spouse",
    "birth",
    "birth_date",
    t("Date and place of birth", "出生日期和地点"),
    { born_on: "date_of_birth", birth_country: "birth_country" },
    ["born_on", "birth_country"],
  ),
  fact("dependant", "name", "name", t("Name", "姓名"), { family_name: "family_name", given_name: "given_name" }, ["family_name"]),
  fact(
    "dependant",
    "birth",
    "birth_date",
    t("Date and place of birth", "出生日期和地点"),
    { born_on: "date_of_birth", birth_country: "birth_country" },
    ["born_on", "birth_country"],
  ),
  ...familyOf("applicant"),
];

const studyLevels = {
  language: t("Language school", "语言学校"),
  college: t("College diploma", "大专文凭"),
  university: t("University degree", "大学学位"),
};

const studyApplication: Need[] = [
  ...identity("applicant"),
  educationHistory("applicant", 3),
  languageTest("applicant", true),
  input("application", "school_name", t("Designated learning institution", "指定学习机构"), "school_name", { group: study }),
  input("application", "dli_number", t("Institution number (DLI)", "学习机构编号 (DLI)"), "dli_number", {
    pattern: "^O\\d{11}$",
    pattern_note: t("The letter O and 11 digits.", "字母 O 加 11 位数字。"),
    max_length: 12,
    group: study,
  }),
  choice("application", "study_level", t("Level of study", "学习层次"), studyLevels, "study_level", { group: study }),
  choice(
    "application",
    "program_length",
    t("Length of the programme", "课程时长"),
    {
      under_6_months: t("Under 6 months", "少于 6 个月"),
      "6_to_12_months": t("6 to 12 months", "6 到 12 个月"),
      "1_to_2_years": t("1 to 2 years", "1 到 2 年"),
      "3_to_4_years": t("3 to 4 years", "3 到 4 年"),
    },
    "program_length",
    {
      group: study,
      domain_by: {
        ref: "study_level",
        cases: {
          language: ["under_6_months", "6_to_12_months"],
          college: ["6_to_12_months", "1_to_2_years"],
          university: ["1_to_2_years", "3_to_4_years"],
        },
      },
    },
  ),
  dateInput("application", "study_start", t("Programme starts on", "课程开始日期"), "study_start", { group: study }),
  currencies("application", "tuition_first_year", "tuition", t("Tuition for the first year (CAD)", "第一年学费（加元）")),
  currencies("application", "funds_available", "funds_available"),
  ...backgroundQuestions("applicant"),
  ...identity("spouse", { contact: false }),
  ...identity("dependant", { contact: false }),
];

const workApplication: Need[] = [
  ...identity("applicant"),
  employmentHistory("applicant", 4),
  educationHistory("applicant", 2, true),
  input("application", "job_title", t("Job title of the offer", "录用职位"), "job_title", { max_length: 100, group: job }),
  input("application", "lmia_number", t("LMIA number", "LMIA 编号"), "lmia_number", {
    pattern: "^[A-Z0-9]{6,12}$",
    pattern_note: t("6 to 12 capital letters or digits.", "6 到 12 位大写字母或数字。"),
    max_length: 12,
    none_allowed: true,
    group: job,
    note: t("Choose “None” for an offer that does not need an assessment.", "无需评估的工作录用请选择“无”。"),
  }),
  dateInput("application", "work_start", t("Work starts on", "开始工作日期"), "work_start", { group: job }),
  ...backgroundQuestions("applicant"),
  ...identity("spouse", { contact: false }),
  ...identity("dependant", { contact: false }),
];

const offerOfEmployment: Need[] = [
  ...employerFacts(),
  input("employer", "offer_wage_hourly", t("Hourly wage offered (CAD)", "提供的时薪（加元）"), "wage_hourly", {
    type: "number",
    minimum: 0,
    maximum: 500,
    max_length: undefined,
    group: job,
  }),
  input("employer", "offer_hours_weekly", t("Hours a week", "每周工时"), "hours_weekly", {
    type: "integer",
    minimum: 1,
    maximum: 80,
    max_length: undefined,
    group: job,
  }),
];

const prApplication: Need[] = [
  ...identity("applicant"),
  employmentHistory("applicant", 5),
  educationHistory("applicant", 3),
  languageTest("applicant"),
  fact(
    "applicant",
    "previous_address",
    "residence",
    t("Previous addresses", "以往住址"),
    { locality: "city", country: "country", valid_from: "from", valid_to: "to" },
    ["locality", "country", "valid_from"],
    {
      rows_where: {
        all: [
          { field: "address_kind", values: ["residential"] },
          { field: "valid_to", present: true },
        ],
      },
      history: { max: 4 },
      optional: true,
    },
  ),
  choice(
    "application",
    "intended_province",
    t("Province where you intend to live", "计划居住的省份"),
    {
      bc: t("British Columbia", "不列颠哥伦比亚省"),
      ab: t("Alberta", "阿尔伯塔省"),
      on: t("Ontario", "安大略省"),
      qc: t("Quebec", "魁北克省"),
      other: t("Another province or territory", "其他省份或地区"),
    },
    "intended_province",
  ),
  input(
    "application",
    "previous_countries",
    t("Countries lived in for more than six months", "居住超过六个月的国家"),
    "previous_countries",
    {
      max_length: 300,
      none_allowed: true,
    },
  ),
  // Asked only while the case has a representative: choosing another one, or none, clears it.
  choice(
    "application",
    "rep_fee_agreement",
    t("Signed a fee agreement with the representative?", "是否与代理人签署了费用协议？"),
    yesNo,
    "rep_fee_agreement",
    { shown_when: { field: REPRESENTATIVE_FIELD, present: true } },
  ),
  ...identity("spouse"),
  employmentHistory("spouse", 3),
  ...identity("dependant", { contact: false }),
];

const scheduleA: Need[] = [
  fact("applicant", "name", "name", t("Name", "姓名"), { family_name: "family_name", given_name: "given_name" }, ["family_name"]),
  fact(
    "applicant",
    "birth",
    "birth_date",
    t("Date and place of birth", "出生日期和地点"),
    { born_on: "date_of_birth", birth_country: "birth_country" },
    ["born_on", "birth_country"],
  ),
  ...backgroundQuestions("applicant"),
  choice(
    "applicant",
    "bg_military",
    t("Ever served in a military, militia or police force?", "是否曾在军队、民兵或警察部门服役？"),
    yesNo,
    "bg_military",
    { group: background },
  ),
  fact(
    "applicant",
    "military_service",
    "military_service",
    t("Military service", "服兵役"),
    { branch: "military_branch", rank: "military_rank", country: "military_country", valid_from: "military_from", valid_to: "military_to" },
    ["branch", "country", "valid_from"],
    {
      history: { max: 2 },
      shown_when: { field: "bg_military", values: ["yes"] },
    },
  ),
  fact("spouse", "name", "name", t("Name", "姓名"), { family_name: "family_name", given_name: "given_name" }, ["family_name"]),
  ...backgroundQuestions("spouse"),
];

const additionalFamily: Need[] = [
  fact("applicant", "name", "name", t("Name", "姓名"), { family_name: "family_name", given_name: "given_name" }, ["family_name"]),
  fact("spouse", "name", "name", t("Name", "姓名"), { family_name: "family_name", given_name: "given_name" }, ["family_name"]),
  fact(
    "spouse",
    "birth",
    "birth_date",
    t("Date and place of birth", "出生日期和地点"),
    { born_on: "date_of_birth", birth_country: "birth_country" },
    ["born_on", "birth_country"],
  ),
  fact("dependant", "name", "name", t("Name", "姓名"), { family_name: "family_name", given_name: "given_name" }, ["family_name"]),
  fact(
    "dependant",
    "birth",
    "birth_date",
    t("Date and place of birth", "出生日期和地点"),
    { born_on: "date_of_birth", birth_country: "birth_country" },
    ["born_on", "birth_country"],
  ),
  choice("dependant", "accompanying", t("Comes to Canada with the applicant", "是否随申请人来加拿大"), yesNo, "accompanying"),
];

const pnpStreams = {
  skilled_worker: t("Skilled worker", "技术工人"),
  international_graduate: t("International graduate", "国际毕业生"),
  entry_level: t("Entry level and semi-skilled", "初级和半技术"),
};

const pnpRegistration: Need[] = [
  ...identity("applicant", { address: true, contact: true }),
  employmentHistory("applicant", 3),
  educationHistory("applicant", 2),
  languageTest("applicant"),
  ...employerFacts(),
  choice("application", "pnp_stream", t("Stream", "类别"), pnpStreams, "stream"),
  choice(
    "application",
    "pnp_region",
    t("Where the job is", "工作所在地区"),
    {
      metro: t("Metro area", "大都会区"),
      regional: t("Regional district", "地区"),
      northeast: t("Northeast", "东北部"),
    },
    "region",
    {
      domain_by: {
        ref: "pnp_stream",
        cases: {
          skilled_worker: ["metro", "regional", "northeast"],
          international_graduate: ["metro", "regional", "northeast"],
          entry_level: ["regional", "northeast"],
        },
      },
    },
  ),
  input("application", "job_noc", t("Occupation code (NOC) of the job", "职位的职业代码 (NOC)"), "job_noc", {
    pattern: "^\\d{5}$",
    pattern_note: t("Five digits.", "5 位数字。"),
    max_length: 5,
    group: job,
  }),
  input("application", "job_wage_hourly", t("Hourly wage (CAD)", "时薪（加元）"), "job_wage_hourly", {
    type: "number",
    minimum: 0,
    maximum: 500,
    max_length: undefined,
    group: job,
  }),
  ...identity("spouse", { contact: false, passport: false, address: false }),
];

const lmiaApplication: Need[] = [
  ...employerFacts(),
  input("application", "job_title", t("Job title", "职位名称"), "job_title", { max_length: 100, group: job }),
  input("application", "job_noc", t("Occupation code (NOC)", "职业代码 (NOC)"), "job_noc", {
    pattern: "^\\d{5}$",
    pattern_note: t("Five digits.", "5 位数字。"),
    max_length: 5,
    group: job,
  }),
  input("application", "job_duties", t("Describe the main duties of the job", "请描述该职位的主要职责"), "job_duties", {
    max_length: 1000,
    group: job,
  }),
  input("application", "wage_hourly", t("Hourly wage (CAD)", "时薪（加元）"), "wage_hourly", {
    type: "number",
    minimum: 0,
    maximum: 500,
    max_length: undefined,
    group: job,
  }),
  input("application", "vacancies", t("Number of positions", "职位数量"), "vacancies", {
    type: "integer",
    minimum: 1,
    maximum: 100,
    max_length: undefined,
    group: job,
  }),
  input(
    "application",
    "recruitment_summary",
    t("How you advertised the job and what came of it", "招聘广告方式及结果"),
    "recruitment_summary",
    {
      max_length: 1000,
      group: { key: "recruitment", display_name: t("Recruitment", "招聘") },
    },
  ),
  choice(
    "application",
    "transition_plan",
    t("Do you have a plan to hire permanent residents or citizens?", "是否有雇用永久居民或公民的计划？"),
    yesNo,
    "transition_plan",
    {
      group: { key: "recruitment", display_name: t("Recruitment", "招聘") },
    },
  ),
  fact("worker", "name", "name", t("Name", "姓名"), { family_name: "family_name", given_name: "given_name" }, ["family_name"]),
  fact(
    "worker",
    "birth",
    "birth_date",
    t("Date and place of birth", "出生日期和地点"),
    { born_on: "date_of_birth", birth_country: "birth_country" },
    ["born_on", "birth_country"],
  ),
  fact("worker", "citizenship", "citizenship", t("Citizenship", "国籍"), { country: "citizenship" }, ["country"]),
];

const provinces = {
  bc: t("British Columbia", "不列颠哥伦比亚省"),
  ab: t("Alberta", "艾伯塔省"),
  on: t("Ontario", "安大略省"),
  qc: t("Quebec", "魁北克省"),
  other: t("Another province or territory", "其他省份或地区"),
};
const settlement = { key: "settlement", display_name: t("Settling in Canada", "在加拿大定居") };

/** A family-class case: the sponsored person's forms, each reading the records and one answer of the case. */
const familyClassForms: TemplateTarget[] = [
  form("family_application", "pr-family-application", t("Application for permanent residence", "永久居民申请表"), [
    ...identity("applicant"),
    employmentHistory("applicant", 3),
    choice("application", "intended_province", t("Province where you intend to live", "计划居住的省份"), provinces, "intended_province", {
      section: settlement,
    }),
  ]),
  form("family_schedule_a", "pr-family-schedule-a", t("Background declaration", "背景声明"), [
    ...identity("applicant", { passport: false, address: false, contact: false }),
    employmentHistory("applicant", 10),
  ]),
  form(
    "family_relationship",
    "pr-family-relationship",
    t("Relationship information", "关系信息表"),
    identity("applicant", { passport: false, address: false, contact: false }),
  ),
  form("family_sponsorship", "pr-family-sponsorship", t("Sponsorship agreement", "担保协议"), identity("applicant", { passport: false })),
  form(
    "family_representative",
    "pr-family-representative",
    t("Use of a representative", "使用代理人表"),
    identity("applicant", { passport: false, address: false }),
  ),
  form(
    "family_checklist",
    "pr-family-checklist",
    t("Document checklist", "文件清单"),
    identity("applicant", { address: false, contact: false }),
    {
      sign_declaration: undefined,
    },
  ),
];

export const TEMPLATES: Template[] = [
  {
    template_id: "tr_visitor_visa",
    display_name: t("Visitor visa", "访客签证"),
    program_category: "TR",
    roles: [applicant, spouse, dependants(4), representative],
    targets: [
      form("visitor_application", "tr-visitor-application", t("Visitor visa application", "访客签证申请表"), visitorApplication),
      form("family_information", "family-information", t("Family information", "家庭信息表"), familyInformation),
      website("visitor_portal", "tr-visitor-portal", govPortal, portalBasics()),
    ],
  },
  {
    template_id: "tr_study_permit",
    display_name: t("Study permit", "学习许可"),
    program_category: "TR",
    roles: [applicant, spouse, dependants(4), representative],
    targets: [
      form("study_permit_application", "tr-study-permit-application", t("Study permit application", "学习许可申请表"), studyApplication),
      form("family_information", "family-information", t("Family information", "家庭信息表"), familyInformation),
      website("study_permit_portal", "tr-study-permit-portal", govPortal, portalBasics()),
    ],
  },
  {
    template_id: "tr_work_permit",
    display_name: t("Work permit", "工作许可"),
    program_category: "TR",
    roles: [applicant, spouse, dependants(4), employerRole(0), representative],
    targets: [
      form("work_permit_application", "tr-work-permit-application", t("Work permit application", "工作许可申请表"), workApplication),
      form("offer_of_employment", "tr-offer-of-employment", t("Offer of employment", "工作录用信息"), offerOfEmployment, {
        participant_role: "employer",
        required_with_roles: ["employer"],
        not_required_reason: "no_employer",
        sign_declaration: undefined,
      }),
      website("work_permit_portal", "tr-work-permit-portal", govPortal, portalBasics()),
    ],
  },
  {
    template_id: "pr_economic",
    display_name: t("Permanent residence (economic)", "永久居民（经济类）"),
    program_category: "PR",
    roles: [applicant, spouse, dependants(6), representative],
    targets: [
      form("generic_application", "pr-generic-application", t("Generic application", "通用申请表"), prApplication),
      form("schedule_a", "pr-schedule-a", t("Background declaration", "背景声明"), scheduleA),
      form("additional_family", "pr-additional-family", t("Additional family information", "补充家庭信息"), additionalFamily, {
        required_with_roles: ["spouse", "dependant"],
        not_required_reason: "no_family_members",
      }),
      website("pr_portal", "pr-portal", govPortal, portalBasics()),
    ],
  },
  {
    template_id: "pnp_skilled_worker",
    display_name: t("Provincial nominee: skilled worker", "省提名：技术工人"),
    program_category: "PNP",
    roles: [applicant, spouse, dependants(6), employerRole(1), representative],
    targets: [
      form("pnp_registration", "pnp-skilled-registration", t("Registration", "注册表"), pnpRegistration),
      website("pnp_portal", "pnp-portal", provincePortal, portalBasics()),
    ],
  },
  {
    template_id: "lmia_high_wage",
    display_name: t("Labour market impact assessment (high wage)", "劳动力市场影响评估（高薪）"),
    program_category: "LMIA",
    roles: [employerRole(1), role("worker", t("Foreign worker", "外籍员工"), 0, 1), representative],
    targets: [
      form("lmia_application", "lmia-high-wage-application", t("LMIA application", "LMIA 申请表"), lmiaApplication, {
        participant_role: "employer",
      }),
      website("lmia_portal", "lmia-portal", employerPortal, employerFacts().slice(0, 1), {
        participant_role: "employer",
        portal_limits: { legal_name: 20 },
      }),
    ],
  },
  {
    template_id: "pr_family_class",
    display_name: t("Permanent residence (family class)", "永久居民（家庭类）"),
    program_category: "PR",
    roles: [applicant, representative],
    targets: familyClassForms,
  },
];

export function template(id: string): Template | undefined {
  return TEMPLATES.find((x) => x.template_id === id);
}

/** Every portal site named by a website target. */
export function portalSites(): Set<string> {
  return new Set(TEMPLATES.flatMap((x) => x.targets.flatMap((g) => (g.portal ? [g.portal.site] : []))));
}

// ---------------------------------------------------------------------------------------------
// The forms' boxes

export interface FormField {
  /** The key of the value in a payload's data, and the name of the box in the PDF form. */
  path: string;
  label: Text2;
  type: "text" | "date" | "number" | "choice";
  options?: string[];
  max_length?: number;
  /** The box belongs to a row of a history (1-based), or to a participant of a role with several places. */
  row?: number;
}

export interface FormDescription {
  form_id: string;
  display_name: Text2;
  revision_id: string;
  schema_version: string;
  fields: FormField[];
}

/** The values a new row needs to count for the need (the first value each of its row conditions allows). */
export function newRowValues(need: FactNeed): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  const take = (c: unknown) => {
    const x = c as Record<string, unknown> | undefined;
    if (!x) return;
    if (Array.isArray(x.any)) take(x.any[0]);
    else if (Array.isArray(x.all)) x.all.forEach(take);
    else if (typeof x.field === "string" && Array.isArray(x.values)) out[x.field] = x.values[0] === "true" ? true : x.values[0];
  };
  take(need.rows_where);
  return out;
}

/** The prefix of a participant's boxes: the role, with the place number when the role has several. */
export function boxPrefix(tpl: Template, roleName: string, ordinal: number): string {
  if (roleName === "application") return "case";
  const r = tpl.roles.find((x) => x.role === roleName);
  return r && r.max > 1 ? `${roleName}${ordinal}` : roleName;
}

/** The box of a history row's field: "employment_history_2_occupation" under the role prefix. */
export function rowBox(need: FactNeed, row: number, box: string): string {
  return `${need.fact}_${row}_${box}`;
}

/** A form field's type from what fills it (the fact type's field is looked up by the caller). */
export type FieldTypeOf = (
  factType: string,
  key: string,
) => { type: FormField["type"]; options?: string[]; max_length?: number; label: Text2 };

/** The boxes of each form, as the PDF form service describes them; one form id may serve several templates. */
export function describeForms(typeOf: FieldTypeOf): FormDescription[] {
  const forms = new Map<string, FormDescription>();
  for (const tpl of TEMPLATES) {
    for (const target of tpl.targets) {
      const id = target.binding.form_id;
      const desc = forms.get(id) ?? {
        form_id: id,
        display_name: target.display_name,
        revision_id: `${id}@2026.1`,
        schema_version: "2026.1",
        fields: [],
      };
      forms.set(id, desc);
      const seen = new Set(desc.fields.map((f) => f.path));
      const add = (f: FormField) => {
        if (seen.has(f.path)) return;
        seen.add(f.path);
        desc.fields.push(f);
      };
      for (const need of target.needs) {
        const r = tpl.roles.find((x) => x.role === need.role);
        const places = need.role === "application" ? 1 : (r?.max ?? 1);
        for (let ordinal = 1; ordinal <= places; ordinal++) {
          const prefix = boxPrefix(tpl, need.role, ordinal);
          if (need.kind === "relative") {
            for (const place of relativePlaces(need)) {
              const stem = relativeBoxStem(need, place.ordinal);
              for (const f of need.facts)
                for (const [key, box] of Object.entries(f.fields)) add({ path: `${prefix}.${stem}_${box}`, ...typeOf(f.fact_type, key) });
              if (need.life) add({ path: `${prefix}.${stem}_died_on`, ...typeOf("death", "died_on") });
            }
            continue;
          }
          if (need.kind === "input") {
            add({
              path: `${prefix}.${need.box}`,
              label: need.display_name,
              type: need.enum ? "choice" : need.type === "date" ? "date" : need.type === "string" ? "text" : "number",
              ...(need.enum ? { options: need.enum } : {}),
              ...(need.max_length ? { max_length: need.max_length } : {}),
            });
            continue;
          }
          const rows = need.history?.max ?? 0;
          for (const [key, box] of Object.entries(need.fields)) {
            const base = typeOf(need.fact_type, key);
            const field = {
              label: base.label,
              type: base.type,
              ...(base.options ? { options: base.options } : {}),
              ...(base.max_length ? { max_length: base.max_length } : {}),
            };
            if (rows === 0) add({ path: `${prefix}.${box}`, ...field });
            for (let row = 1; row <= rows; row++) add({ path: `${prefix}.${rowBox(need, row, box)}`, ...field, row });
          }
        }
      }
    }
  }
  return [...forms.values()];
}
