// The fact types of people and employers and the case-type templates, as the records service
// describes them to the interface.
import type { Condition, Text2 } from "./shapes.ts";
import { describeForms, type FieldTypeOf, type FormDescription } from "./templates.ts";

export type { Condition, Text2 } from "./shapes.ts";

export interface FieldDescriptor {
  key: string;
  display_name: Text2;
  type: "string" | "integer" | "number" | "boolean" | "date";
  format?: "date";
  enum?: string[];
  enum_by?: { field: string; cases: Record<string, string[]> };
  value_names?: Record<string, Text2>;
  value_names_by_sex?: Record<string, Record<string, Text2>>;
  required?: boolean;
  required_when?: Condition;
  shown_when?: Condition;
  pattern?: string;
  pattern_note?: Text2;
  max_length?: number;
  minimum?: number;
  maximum?: number;
  not_after?: "today";
  open_end?: boolean;
  refers_to?: "person" | "employer";
  checkbox?: boolean;
  value?: unknown;
}

export interface FactTypeDescriptor {
  fact_type: string;
  display_name: Text2;
  entity_kind: "person" | "employer";
  single_row: boolean;
  deletable: boolean;
  create: FieldDescriptor[];
  correct?: FieldDescriptor[];
  require_one_of: string[][];
  date_order: { start: string; end: string }[];
}

const t = (en: string, zh: string): Text2 => ({ en, zh });

type Extra = Partial<Omit<FieldDescriptor, "key" | "display_name">>;
const text = (key: string, name: Text2, extra: Extra = {}): FieldDescriptor => ({
  key,
  display_name: name,
  type: "string",
  max_length: 200,
  ...extra,
});
const date = (key: string, name: Text2, extra: Extra = {}): FieldDescriptor => ({
  key,
  display_name: name,
  type: "date",
  format: "date",
  ...extra,
});
const choice = (key: string, name: Text2, names: Record<string, Text2>, extra: Extra = {}): FieldDescriptor => ({
  key,
  display_name: name,
  type: "string",
  enum: Object.keys(names),
  value_names: names,
  ...extra,
});
const flag = (key: string, name: Text2, extra: Extra = {}): FieldDescriptor => ({
  key,
  display_name: name,
  type: "boolean",
  checkbox: true,
  ...extra,
});

const country = (extra: Extra = {}, name = t("Country", "国家")) => text("country", name, { max_length: 80, ...extra });
const city = () => text("city", t("City", "城市"), { max_length: 100 });
const validFrom = (extra: Extra = {}) => date("valid_from", t("From", "开始日期"), extra);
const validTo = (extra: Extra = {}) => date("valid_to", t("To", "结束日期"), { open_end: true, ...extra });
const period = [{ start: "valid_from", end: "valid_to" }];

const addressParts = (): FieldDescriptor[] => [
  text("street_number", t("Street number", "门牌号"), { max_length: 20 }),
  text("street_name", t("Street name", "街道"), { max_length: 120 }),
  text("unit", t("Unit", "单元"), { max_length: 20 }),
  text("po_box", t("PO box", "邮政信箱"), { max_length: 20 }),
  text("locality", t("City or town", "城市或城镇"), { max_length: 100 }),
  text("district", t("District", "区"), { max_length: 100 }),
  text("region", t("Province or state", "省或州"), { max_length: 100 }),
  text("post_code", t("Postal code", "邮政编码"), { max_length: 20 }),
  country(),
];

const partnerKinds = ["spouse", "common_law", "conjugal_partner"];

function person(
  fact_type: string,
  name: Text2,
  create: FieldDescriptor[],
  rest: Partial<Omit<FactTypeDescriptor, "fact_type" | "display_name" | "create" | "entity_kind">> = {},
): FactTypeDescriptor {
  return {
    fact_type,
    display_name: name,
    entity_kind: "person",
    single_row: false,
    deletable: true,
    create,
    require_one_of: [],
    date_order: [],
    ...rest,
  };
}

function employer(
  fact_type: string,
  name: Text2,
  create: FieldDescriptor[],
  rest: Partial<Omit<FactTypeDescriptor, "fact_type" | "display_name" | "create" | "entity_kind">> = {},
): FactTypeDescriptor {
  return { ...person(fact_type, name, create, rest), entity_kind: "employer" };
}

export const ABSENCE_KINDS: Record<string, Text2> = {
  alias: t("No other names", "没有其他姓名"),
  national_id: t("No national identity document", "没有身份证件"),
  us_pr_card: t("No US permanent resident card", "没有美国绿卡"),
  fax: t("No fax number", "没有传真"),
  former_partner: t("No former spouse or partner", "没有前配偶或伴侣"),
  relative_child: t("No children", "没有子女"),
  relative_sibling: t("No brothers or sisters", "没有兄弟姐妹"),
  death: t("Living", "在世"),
  living: t("Living", "在世"),
  membership: t("No memberships", "没有组织成员身份"),
  government_position: t("No government positions", "没有政府职位"),
  military_service: t("No military service", "没有服兵役"),
  sponsorship_undertaking: t("No sponsorship undertakings", "没有担保承诺"),
  trip: t("No trips", "没有出行记录"),
  canada_absence: t("No absences from Canada", "没有离开加拿大的记录"),
  employment: t("No employment", "没有工作经历"),
  language_test: t("No language tests", "没有语言考试"),
};

export const FACT_TYPES: FactTypeDescriptor[] = [
  person(
    "name",
    t("Name", "姓名"),
    [
      text("family_name", t("Family name", "姓"), { max_length: 100 }),
      text("given_name", t("Given names", "名"), { max_length: 100 }),
      text("name_text", t("Full name as written", "完整姓名"), { max_length: 200 }),
    ],
    { single_row: true, deletable: false, require_one_of: [["family_name", "given_name", "name_text"]] },
  ),
  person(
    "birth_date",
    t("Date of birth", "出生日期"),
    [
      date("born_on", t("Date of birth", "出生日期"), { required: true, not_after: "today" }),
      text("birth_city", t("City of birth", "出生城市"), { max_length: 100 }),
      text("birth_country", t("Country of birth", "出生国家"), { max_length: 80 }),
    ],
    { single_row: true, deletable: false },
  ),
  person(
    "person_sex",
    t("Sex", "性别"),
    [
      choice(
        "sex",
        t("Sex", "性别"),
        { female: t("Female", "女"), male: t("Male", "男"), another: t("Another gender", "其他") },
        { required: true },
      ),
    ],
    { single_row: true, deletable: false },
  ),
  person(
    "marital_status",
    t("Marital status", "婚姻状况"),
    [
      choice(
        "status",
        t("Marital status", "婚姻状况"),
        {
          single: t("Never married", "未婚"),
          married: t("Married", "已婚"),
          common_law: t("Common-law", "同居"),
          separated: t("Separated", "分居"),
          divorced: t("Divorced", "离婚"),
          widowed: t("Widowed", "丧偶"),
          annulled: t("Annulled marriage", "婚姻无效"),
        },
        { required: true },
      ),
      date("valid_from", t("Since", "起始日期"), {
        not_after: "today",
        shown_when: { field: "status", not_values: ["single"] },
      }),
      flag("married_in_person", t("Married in person", "亲自到场结婚"), { shown_when: { field: "status", values: ["married"] } }),
    ],
    { single_row: true, deletable: false },
  ),
  person("citizenship", t("Citizenship", "国籍"), [country({ required: true }), validFrom({ not_after: "today" })], {
    single_row: true,
  }),
  person(
    "travel_document",
    t("Travel document", "旅行证件"),
    [
      choice(
        "document_kind",
        t("Kind of document", "证件类型"),
        {
          passport: t("Passport", "护照"),
          national_id: t("National identity document", "身份证"),
          us_pr_card: t("US permanent resident card", "美国绿卡"),
          travel_document: t("Other travel document", "其他旅行证件"),
        },
        { required: true },
      ),
      text("number", t("Document number", "证件号码"), {
        required: true,
        max_length: 30,
        pattern: "^[A-Za-z0-9-]+$",
        pattern_note: t("Letters, digits and - only.", "只能包含字母、数字和 -。"),
      }),
      country({ required: true }, t("Issued by", "签发国家")),
      date("issued_on", t("Issued on", "签发日期"), { not_after: "today" }),
      flag("no_expiry", t("Does not expire", "无有效期"), { shown_when: { field: "document_kind", values: ["national_id"] } }),
      date("expires_on", t("Expires on", "有效期至"), { required_when: { field: "document_kind", values: ["passport"] } }),
    ],
    { date_order: [{ start: "issued_on", end: "expires_on" }] },
  ),
  person(
    "person_uci",
    t("Client identifier (UCI)", "客户编号 (UCI)"),
    [
      choice(
        "presence",
        t("Has a client identifier", "是否有客户编号"),
        { has: t("Yes", "有"), none: t("No", "没有") },
        { required: true },
      ),
      text("uci", t("Client identifier", "客户编号"), {
        max_length: 12,
        pattern: "^\\d{8}(\\d{2})?$",
        pattern_note: t("8 or 10 digits.", "8 位或 10 位数字。"),
        shown_when: { field: "presence", values: ["has"] },
        required_when: { field: "presence", values: ["has"] },
      }),
    ],
    { single_row: true },
  ),
  person(
    "immigration_status",
    t("Status in country of residence", "居住国身份"),
    [
      choice(
        "status",
        t("Status", "身份"),
        {
          citizen: t("Citizen", "公民"),
          permanent_resident: t("Permanent resident", "永久居民"),
          worker: t("Worker", "工作"),
          student: t("Student", "学生"),
          visitor: t("Visitor", "访客"),
          other: t("Other", "其他"),
        },
        { required: true },
      ),
      text("status_other", t("Status (other)", "其他身份"), {
        shown_when: { field: "status", values: ["other"] },
        required_when: { field: "status", values: ["other"] },
      }),
      country(),
      validFrom(),
      validTo(),
    ],
    { single_row: true, date_order: period },
  ),
  person("contact_method", t("Contact", "联系方式"), [
    choice("method_kind", t("Kind", "类型"), { email: t("Email", "电子邮件"), phone: t("Phone", "电话") }, { required: true }),
    text("value", t("Email or number", "邮箱或号码"), { required: true, max_length: 120 }),
    choice(
      "phone_kind",
      t("Phone kind", "电话类型"),
      { mobile: t("Mobile", "手机"), home: t("Home", "住宅"), business: t("Business", "工作"), fax: t("Fax", "传真") },
      { shown_when: { field: "method_kind", values: ["phone"] } },
    ),
  ]),
  person(
    "residence",
    t("Address", "地址"),
    [
      choice(
        "address_kind",
        t("Kind of address", "地址类型"),
        { residential: t("Home", "住址"), mailing: t("Mailing", "邮寄地址") },
        { required: true },
      ),
      ...addressParts(),
      text("line", t("Address as one line", "单行地址"), { max_length: 300 }),
      validFrom({ not_after: "today" }),
      validTo(),
      flag("also_mailing", t("Also the mailing address", "同时为邮寄地址"), {
        shown_when: { field: "address_kind", values: ["residential"] },
      }),
    ],
    { require_one_of: [["street_name", "locality", "line"]], date_order: period },
  ),
  person(
    "employment",
    t("Employment", "工作经历"),
    [
      text("employer_id", t("Employer", "雇主"), { refers_to: "employer" }),
      text("employer_name", t("Employer name", "雇主名称")),
      text("occupation", t("Occupation", "职业"), { required: true, max_length: 120 }),
      city(),
      country(),
      validFrom({ required: true, not_after: "today" }),
      validTo(),
    ],
    { date_order: period },
  ),
  person(
    "education",
    t("Education", "教育经历"),
    [
      text("institution", t("School or institution", "学校"), { required: true }),
      choice("level", t("Level", "学历"), {
        secondary: t("Secondary", "中学"),
        diploma: t("Diploma or certificate", "文凭或证书"),
        bachelor: t("Bachelor's degree", "学士"),
        master: t("Master's degree", "硕士"),
        doctorate: t("Doctorate", "博士"),
      }),
      text("field_of_study", t("Field of study", "专业")),
      city(),
      country(),
      validFrom({ required: true, not_after: "today" }),
      validTo(),
    ],
    { date_order: period },
  ),
  person(
    "personal_activity",
    t("Other activity", "其他经历"),
    [
      choice(
        "kind",
        t("Activity", "经历"),
        {
          retired: t("Retired", "退休"),
          unemployed: t("Unemployed", "待业"),
          homemaker: t("Homemaker", "家务"),
          other: t("Other", "其他"),
        },
        { required: true },
      ),
      text("activity", t("What you did", "具体内容"), { required_when: { field: "kind", values: ["other"] } }),
      city(),
      country(),
      validFrom({ required: true, not_after: "today" }),
      validTo(),
    ],
    { date_order: period },
  ),
  person(
    "relationship",
    t("Family member", "家庭成员"),
    [
      text("other_person_id", t("Family member", "家庭成员"), { refers_to: "person", required: true }),
      {
        ...choice(
          "kind",
          t("Relationship", "关系"),
          {
            spouse: t("spouse", "配偶"),
            common_law: t("common-law partner", "同居伴侣"),
            conjugal_partner: t("conjugal partner", "夫妻关系伴侣"),
            child: t("child", "子女"),
            parent: t("parent", "父母"),
            sibling: t("brother or sister", "兄弟姐妹"),
            other: t("other relative", "其他亲属"),
          },
          { required: true },
        ),
        value_names_by_sex: {
          female: { child: t("daughter", "女儿"), parent: t("mother", "母亲"), sibling: t("sister", "姐妹"), spouse: t("wife", "妻子") },
          male: { child: t("son", "儿子"), parent: t("father", "父亲"), sibling: t("brother", "兄弟"), spouse: t("husband", "丈夫") },
        },
      },
      text("kind_other", t("Relationship (other)", "其他关系"), {
        shown_when: { field: "kind", values: ["other"] },
        required_when: { field: "kind", values: ["other"] },
      }),
      date("valid_from", t("Since", "开始日期"), { not_after: "today", shown_when: { field: "kind", values: partnerKinds } }),
      date("valid_to", t("Until", "结束日期"), { open_end: true, shown_when: { field: "kind", values: partnerKinds } }),
      choice(
        "dissolution_kind",
        t("How it ended", "结束方式"),
        {
          divorce: t("Divorce", "离婚"),
          separation: t("Separation", "分居"),
          death: t("Death", "去世"),
          annulment: t("Annulment", "婚姻无效"),
        },
        {
          shown_when: {
            all: [
              { field: "kind", values: partnerKinds },
              { field: "valid_to", present: true },
            ],
          },
        },
      ),
      text("place", t("Place", "地点"), { shown_when: { field: "kind", values: partnerKinds } }),
      text("detail", t("Details", "详情"), { max_length: 500 }),
    ],
    { date_order: [{ start: "valid_from", end: "valid_to" }] },
  ),
  person("fact_absence", t("None to record", "无记录"), [
    choice("kind", t("What there is none of", "无记录项"), ABSENCE_KINDS, { required: true }),
  ]),
  person(
    "death",
    t("Deceased", "已故"),
    [
      date("died_on", t("Date of death", "去世日期"), { required: true, not_after: "today" }),
      text("place", t("Place of death", "去世地点")),
    ],
    { single_row: true },
  ),
  person(
    "alias",
    t("Other name", "其他姓名"),
    [text("family_name", t("Family name", "姓"), { max_length: 100 }), text("given_name", t("Given names", "名"), { max_length: 100 })],
    { require_one_of: [["family_name", "given_name"]] },
  ),
  person("language_test", t("Language test", "语言考试"), [
    choice(
      "test_kind",
      t("Test", "考试"),
      { english_general: t("English, general", "英语（普通类）"), french_general: t("French, general", "法语（普通类）") },
      { required: true },
    ),
    date("taken_on", t("Taken on", "考试日期"), { required: true, not_after: "today" }),
    ...(["listening", "reading", "writing", "speaking"] as const).map(
      (k, i) =>
        ({
          key: k,
          display_name: [t("Listening", "听力"), t("Reading", "阅读"), t("Writing", "写作"), t("Speaking", "口语")][i]!,
          type: "number",
          minimum: 0,
          maximum: 9,
        }) as FieldDescriptor,
    ),
  ]),
  person(
    "language_profile",
    t("Languages", "语言"),
    [
      text("native_language", t("Native language", "母语"), { required: true, max_length: 80 }),
      choice("official_language", t("Official language used most", "最常使用的官方语言"), {
        english: t("English", "英语"),
        french: t("French", "法语"),
        both: t("Both", "两者"),
        neither: t("Neither", "都不"),
      }),
    ],
    { single_row: true },
  ),
  person(
    "organization_membership",
    t("Membership", "组织成员身份"),
    [
      text("organization", t("Organization", "组织"), { required: true }),
      text("role", t("Role", "职务")),
      city(),
      country(),
      validFrom(),
      validTo(),
    ],
    { date_order: period },
  ),
  person(
    "government_position",
    t("Government position", "政府职位"),
    [
      text("position", t("Position", "职位"), { required: true }),
      text("department", t("Department", "部门")),
      country(),
      validFrom(),
      validTo(),
    ],
    { date_order: period },
  ),
  person(
    "military_service",
    t("Military service", "服兵役"),
    [
      text("branch", t("Branch or unit", "军种或部队"), { required: true }),
      text("rank", t("Rank", "军衔")),
      country(),
      validFrom(),
      validTo(),
    ],
    { date_order: period },
  ),
  person(
    "trip",
    t("Trip", "出行记录"),
    [country({ required: true }), text("purpose", t("Purpose", "目的")), validFrom({ required: true }), validTo({ open_end: false })],
    { date_order: period },
  ),
  person(
    "professional_licence",
    t("Licence", "执照"),
    [
      text("membership_id", t("Membership number", "会员编号"), { required: true, max_length: 30 }),
      choice(
        "licensing_body",
        t("Licensing body", "执照机构"),
        { college: t("Regulatory college", "监管学院"), law_society: t("Law society", "律师协会") },
        { required: true },
      ),
      validFrom(),
      validTo(),
    ],
    { date_order: period },
  ),
  person("organization", t("Organization", "机构"), [
    text("name", t("Organization name", "机构名称"), { required: true }),
    text("operating_name", t("Operating name", "经营名称")),
  ]),
  person(
    "office_address",
    t("Office address", "办公地址"),
    [...addressParts(), text("line", t("Address as one line", "单行地址"), { max_length: 300 })],
    {
      require_one_of: [["street_name", "locality", "line"]],
    },
  ),

  employer(
    "employer_profile",
    t("Company profile", "公司资料"),
    [
      text("legal_name", t("Legal name", "法定名称"), { required: true }),
      text("operating_name", t("Operating name", "经营名称")),
      text("cra_business_number", t("Business number", "商业编号"), {
        max_length: 15,
        pattern: "^\\d{9}([A-Z]{2}\\d{4})?$",
        pattern_note: t("9 digits, optionally followed by the program account.", "9 位数字，可加账户后缀。"),
      }),
      text("bc_incorporation_number", t("Incorporation number", "注册编号"), { max_length: 20 }),
      date("founded_on", t("Founded on", "成立日期"), { not_after: "today" }),
      { key: "employee_count", display_name: t("Employees", "员工人数"), type: "integer", minimum: 0, maximum: 1_000_000 },
    ],
    { single_row: true, deletable: false },
  ),
  employer(
    "employer_address",
    t("Business address", "营业地址"),
    [
      choice(
        "address_kind",
        t("Kind of address", "地址类型"),
        { business: t("Business", "营业地址"), mailing: t("Mailing", "邮寄地址") },
        { required: true },
      ),
      ...addressParts(),
      validFrom(),
      validTo(),
      flag("also_mailing", t("Also the mailing address", "同时为邮寄地址"), {
        shown_when: { field: "address_kind", values: ["business"] },
      }),
    ],
    { require_one_of: [["street_name", "locality"]], date_order: period },
  ),
  employer("employer_contact", t("Contact person", "联系人"), [
    choice(
      "contact_kind",
      t("Role", "角色"),
      {
        primary: t("Primary contact", "主要联系人"),
        hr: t("Human resources", "人事"),
        signing_officer: t("Signing officer", "签字人"),
        other: t("Other", "其他"),
      },
      { required: true },
    ),
    text("family_name", t("Family name", "姓"), { required: true, max_length: 100 }),
    text("given_name", t("Given names", "名"), { max_length: 100 }),
    text("job_title", t("Job title", "职位")),
    text("email", t("Email", "电子邮件"), { max_length: 120 }),
    text("phone", t("Phone", "电话"), { max_length: 40 }),
    flag("also_signing_officer", t("Also signs for the company", "同时为签字人"), {
      shown_when: { field: "contact_kind", values: ["primary", "hr"] },
    }),
  ]),
];

export const SOURCE_NAMES: Record<string, Text2> = {
  user_stated: t("Entered by you", "由您填写"),
  ai_import: t("Read from a document", "从文件读取"),
  nestuno: t("Nestuno import", "Nestuno 导入"),
  case_answer: t("From a case answer", "来自案件回答"),
};

export function factType(name: string): FactTypeDescriptor | undefined {
  return FACT_TYPES.find((d) => d.fact_type === name);
}

/** Which rows contradict a declared absence: the fact type and, when only some rows count, their test. */
export const ABSENCE_CONTRADICTIONS: Record<string, { fact_type: string; when?: (f: Record<string, unknown>) => boolean }> = {
  alias: { fact_type: "alias" },
  national_id: { fact_type: "travel_document", when: (f) => f.document_kind === "national_id" },
  us_pr_card: { fact_type: "travel_document", when: (f) => f.document_kind === "us_pr_card" },
  fax: { fact_type: "contact_method", when: (f) => f.phone_kind === "fax" },
  former_partner: {
    fact_type: "relationship",
    when: (f) => partnerKinds.includes(String(f.kind)) && typeof f.valid_to === "string" && f.valid_to !== "",
  },
  relative_child: { fact_type: "relationship", when: (f) => f.kind === "child" },
  relative_sibling: { fact_type: "relationship", when: (f) => f.kind === "sibling" },
  death: { fact_type: "death" },
  living: { fact_type: "death" },
  membership: { fact_type: "organization_membership" },
  government_position: { fact_type: "government_position" },
  military_service: { fact_type: "military_service" },
  sponsorship_undertaking: { fact_type: "sponsorship_undertaking" },
  trip: { fact_type: "trip" },
  canada_absence: { fact_type: "canada_absence" },
  employment: { fact_type: "employment" },
  language_test: { fact_type: "language_test" },
};

export const PARTNER_KINDS = partnerKinds;

// ---------------------------------------------------------------------------------------------
// Case-type templates and the forms they need

export * from "./templates.ts";

const formFieldType: FieldTypeOf = (type, key) => {
  const f = factType(type)?.create.find((x) => x.key === key);
  if (!f) return { type: "text", label: { en: key, zh: key } };
  const kind = f.enum ? "choice" : f.type === "date" ? "date" : f.type === "integer" || f.type === "number" ? "number" : "text";
  return {
    type: kind,
    label: f.display_name,
    ...(f.enum ? { options: f.enum } : {}),
    ...(f.max_length ? { max_length: f.max_length } : {}),
  };
};

/** Every form a template needs, with its boxes. */
export const FORMS: FormDescription[] = describeForms(formFieldType);

export function formDescription(formId: string): FormDescription | undefined {
  return FORMS.find((f) => f.form_id === formId);
}
