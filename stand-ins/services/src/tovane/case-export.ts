// The download of a case: one workbook, one workbook per participant in a zip, or a JSON backup;
// with the saved details ("populated") or as empty sheets ("blank"); headings in English or
// Chinese; or only the sheets of one party (role and ordinal).
import type { AppContext } from "../context.ts";
import { ApiError, LaterBody, type Reply } from "../http.ts";
import { detailView } from "./applications.ts";
import { getApplication, participantsOf, type ApplicationRow, type ParticipantRow } from "./case-rows.ts";
import { factType, template, type Text2 } from "./catalog.ts";
import { caseAnswers, evaluate } from "./case-data.ts";
import { APPLICATION, type Evaluation } from "./requirements.ts";
import { inputInvalid } from "./fields.ts";
import { employerBundle, employerSummary, factsOf, personBundle, personDisplayName, personSummary } from "./records.ts";
import type { TovaneContext } from "./types.ts";
import { WORKBOOK_KIND, writeWorkbook, zipArchive, type Sheet, type ZipEntry } from "./workbook.ts";

const MEDIA_TYPES = {
  xlsx: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
  zip: "application/zip",
  json: "application/json",
} as const;
type Format = keyof typeof MEDIA_TYPES;
type Language = "en" | "zh";

const HEADINGS: Record<string, Text2> = {
  case: { en: "Case", zh: "案件" },
  field: { en: "Field", zh: "项目" },
  value: { en: "Value", zh: "内容" },
  name: { en: "Case name", zh: "案件名称" },
  type: { en: "Case type", zh: "案件类型" },
  status: { en: "Status", zh: "状态" },
  family_name: { en: "Family name", zh: "姓" },
  given_name: { en: "Given name", zh: "名" },
  date_of_birth: { en: "Date of birth", zh: "出生日期" },
  legal_name: { en: "Legal name", zh: "法定名称" },
  operating_name: { en: "Operating name", zh: "经营名称" },
  answers: { en: "Answers", zh: "回答" },
  none: { en: "Not applicable", zh: "不适用" },
};

function choice<T extends string>(ctx: TovaneContext, key: string, allowed: readonly T[], en: string, zh: string): T {
  const value = ctx.query.get(key);
  if (value === null || !(allowed as readonly string[]).includes(value)) {
    throw inputInvalid({
      field: key,
      loc: ["query", key],
      msg: `must be one of ${allowed.join(", ")}.`,
      type: "enum",
      message: { en, zh },
    });
  }
  return value as T;
}

/** Runs of characters other than letters, digits and "_" become "-"; never empty. */
export function slug(text: string): string {
  return text.replace(/[^\p{L}\p{N}_]+/gu, "-").replace(/^-+|-+$/g, "") || "application";
}

export function contentDisposition(fileName: string): string {
  const ascii = fileName.replace(/[^\x20-\x7e]/g, "_").replace(/["\\]/g, "_");
  return `attachment; filename="${ascii}"; filename*=UTF-8''${encodeURIComponent(fileName)}`;
}

interface Party {
  participant: ParticipantRow;
  name: string;
  sheetName: string;
}

function partiesOf(app: AppContext, row: ApplicationRow, language: Language): Party[] {
  const tpl = template(row.template_id);
  const order = (role: string) => tpl?.roles.findIndex((r) => r.role === role) ?? 0;
  return participantsOf(app, row.id)
    .sort((a, b) => order(a.role) - order(b.role) || a.ordinal - b.ordinal)
    .map((p) => {
      const role = tpl?.roles.find((r) => r.role === p.role);
      const roleName = role?.display_name[language] ?? p.role;
      let name = "—";
      if (p.person_id)
        name = personDisplayName(personSummary({ id: p.person_id, created_at: 0 }, factsOf(app, row.account_id, "person", p.person_id)));
      if (p.employer_id) {
        const s = employerSummary({ id: p.employer_id, created_at: 0 }, factsOf(app, row.account_id, "employer", p.employer_id));
        name = s.legal_name ?? s.operating_name ?? "—";
      }
      return { participant: p, name, sheetName: role && role.max > 1 ? `${roleName} ${p.ordinal}` : roleName };
    });
}

/** A value as the sheet shows it: an option by its name in the sheet's language. */
export function shownValue(value: unknown, names: Record<string, Text2> | null | undefined, language: Language): string {
  if (value === null || value === undefined) return "";
  const text = typeof value === "boolean" ? (value ? "true" : "false") : String(value);
  return names?.[text]?.[language] ?? text;
}

const fieldNameOf = (type: string, key: string): Text2 =>
  factType(type)?.create.find((f) => f.key === key)?.display_name ?? { en: key, zh: key };
const fieldNamesOf = (type: string, key: string) => factType(type)?.create.find((f) => f.key === key)?.value_names;

/** The keyed rows of one participant's (or the case's) questions and facts, from the requirement entries. */
function entryRows(
  entries: Record<string, any>[],
  stored: Record<string, unknown>,
  language: Language,
  blank: boolean,
): { rows: string[][]; keys: string[] } {
  const rows: string[][] = [];
  const keys: string[] = [];
  const none = HEADINGS.none![language];
  const asked = new Set<string>();
  for (const e of entries) {
    // A relative's facts live on the relative's record, which an import of this sheet does not write.
    if (e.status === "inactive" || e.item.relative) continue;
    const item = e.item;
    if (item.kind === "fact") {
      const place = e.history ? ` ${item.ordinal}` : "";
      for (const field of item.fields as string[]) {
        rows.push([
          `${e.display_name[language]}${place}: ${fieldNameOf(item.fact_type, field)[language]}`,
          blank ? "" : shownValue(e.value?.[field], fieldNamesOf(item.fact_type, field), language),
        ]);
        keys.push(`fact:${item.fact_type}:${item.fact_id && !blank ? item.fact_id : "new"}.${item.fact}.${item.ordinal}:${field}`);
      }
    } else {
      asked.add(item.ref);
      const value = e.status === "known_none" ? none : e.derived ? "" : shownValue(e.value, e.value_names, language);
      rows.push([e.display_name[language], blank ? "" : value]);
      keys.push(`input:${item.ref}`);
    }
  }
  if (!blank) {
    // Answers no question asks for any more are kept, so that nothing saved is lost in a round trip.
    for (const [ref, value] of Object.entries(stored).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))) {
      if (asked.has(ref)) continue;
      rows.push([ref, typeof value === "string" ? value : none]);
      keys.push(`input:${ref}`);
    }
  }
  return { rows, keys };
}

function caseSheet(
  row: ApplicationRow,
  evaluation: Evaluation | null,
  language: Language,
  blank: boolean,
  stored: Record<string, unknown>,
): Sheet {
  const h = (key: string) => HEADINGS[key]![language];
  const tpl = template(row.template_id);
  const entries = (evaluation?.items ?? []).filter((e: Record<string, any>) => e.item.kind === "input" && !e.item.participant_id) as Record<
    string,
    any
  >[];
  const answers = entryRows(entries, stored, language, blank);
  return {
    name: h("case"),
    rows: [
      [h("field"), h("value")],
      [h("name"), blank ? "" : (row.name ?? "")],
      [h("type"), tpl?.display_name[language] ?? row.template_id],
      [h("status"), blank ? "" : row.status],
      ...answers.rows,
    ],
    keys: [null, "case:name", null, null, ...answers.keys] as string[],
  };
}

function partySheet(app: AppContext, evaluation: Evaluation, party: Party, language: Language, blank: boolean): Sheet {
  const h = (key: string) => HEADINGS[key]![language];
  const p = party.participant;
  const entries = (evaluation.items as Record<string, any>[]).filter((e) => e.item.participant_id === p.id);
  const stored = app.db.prepare("SELECT answers FROM input_sets WHERE participant_id = ?").get(p.id) as { answers: string } | undefined;
  const body = entryRows(entries, stored ? (JSON.parse(stored.answers) as Record<string, unknown>) : {}, language, blank);
  return { name: party.sheetName, rows: [[h("field"), h("value")], ...body.rows], keys: [null as unknown as string, ...body.keys] };
}

function caseMark(row: ApplicationRow, mode: string, language: Language, now: number): [string, ...string[]][] {
  return [
    ["kind", WORKBOOK_KIND],
    ["version", "1"],
    ["template_id", row.template_id],
    ["application_id", row.id],
    ["mode", mode],
    ["language", language],
    ["exported_at", new Date(now).toISOString()],
  ];
}

const partyMark = (party: Party) => [party.participant.role, String(party.participant.ordinal), party.participant.id];

function backup(app: AppContext, row: ApplicationRow, now: number) {
  const participants = participantsOf(app, row.id);
  return {
    kind: "case_backup",
    version: 1,
    exported_at: new Date(now).toISOString(),
    application: detailView(app, row),
    persons: participants.flatMap((p) =>
      p.person_id ? [personBundle(app, row.account_id, { id: p.person_id, created_at: createdAt(app, "persons", p.person_id) })] : [],
    ),
    employers: participants.flatMap((p) =>
      p.employer_id
        ? [employerBundle(app, row.account_id, { id: p.employer_id, created_at: createdAt(app, "employers", p.employer_id) })]
        : [],
    ),
  };
}

function createdAt(app: AppContext, table: "persons" | "employers", id: string): number {
  return (app.db.prepare(`SELECT created_at FROM ${table} WHERE id = ?`).get(id) as { created_at: number } | undefined)?.created_at ?? 0;
}

export function exportApplication(app: AppContext, ctx: TovaneContext): Reply {
  const row = getApplication(app, ctx.account, ctx.params.id!);
  const format = choice<Format>(ctx, "format", ["xlsx", "zip", "json"], "Choose a file format.", "请选择文件格式。");
  const mode = choice(
    ctx,
    "mode",
    ["populated", "blank"] as const,
    "Choose current data or a blank questionnaire.",
    "请选择当前数据或空白问卷。",
  );
  const language = choice<Language>(ctx, "language", ["en", "zh"], "Choose the sheet language.", "请选择表格语言。");
  const blank = mode === "blank";
  if (format === "json" && blank) {
    throw inputInvalid({
      field: "format",
      loc: ["query", "format"],
      msg: "a backup holds current data only.",
      type: "value_error",
      message: { en: "A backup holds current data only.", zh: "备份只包含当前数据。" },
    });
  }
  const parties = partiesOf(app, row, language);
  const baseName = row.name ?? template(row.template_id)?.display_name.en ?? row.template_id;

  let party: Party | undefined;
  const role = ctx.query.get("role");
  if (role !== null) {
    if (format !== "xlsx") {
      throw inputInvalid({
        field: "format",
        loc: ["query", "format"],
        msg: "a party is exported as one workbook.",
        type: "value_error",
        message: { en: "A party's sheets come as one workbook (.xlsx).", zh: "单个当事人的表格以一个工作簿（.xlsx）导出。" },
      });
    }
    const rawOrdinal = ctx.query.get("ordinal") ?? "1";
    party = parties.find((x) => x.participant.role === role && String(x.participant.ordinal) === rawOrdinal);
    if (!party) throw new ApiError(404, "not_found", "Nobody takes that place in the case.");
  }

  const fileName = (stem: string, ext: string) => `${slug(stem)}-${mode}-${language}.${ext}`;
  const evaluation = evaluate(app, row, ctx.now).view;
  const caseAnswersStored = caseAnswers(app, row.id).answers;
  const mark = caseMark(row, mode, language, ctx.now);
  const caseOf = () => caseSheet(row, evaluation, language, blank, caseAnswersStored);
  const sheetOf = (x: Party) => partySheet(app, evaluation, x, language, blank);
  let body: Buffer | LaterBody;
  let name: string;
  if (party) {
    const sheets = [sheetOf(party)];
    body = new LaterBody(() => writeWorkbook(sheets, mark, [partyMark(party!)], ctx.now));
    name = fileName(`${baseName}-${party.name}`, "xlsx");
  } else if (format === "json") {
    body = Buffer.from(JSON.stringify(backup(app, row, ctx.now), null, 2), "utf8");
    name = fileName(baseName, "json");
  } else if (format === "xlsx") {
    const sheets = [caseOf(), ...parties.map(sheetOf)];
    body = new LaterBody(() => writeWorkbook(sheets, mark, [["case"], ...parties.map(partyMark)], ctx.now));
    name = fileName(baseName, "xlsx");
  } else {
    // One workbook per participant; the case's own sheet goes with the principal applicant.
    const principal = parties.find((x) => x.participant.role === "applicant") ?? parties[0];
    const used = new Set<string>();
    const books = parties.map((x) => {
      let entryName = fileName(`${baseName}-${x.name}`, "xlsx");
      for (let n = 2; used.has(entryName); n++) entryName = fileName(`${baseName}-${x.name}-${n}`, "xlsx");
      used.add(entryName);
      const withCase = x === principal;
      return {
        name: entryName,
        sheets: [...(withCase ? [caseOf()] : []), sheetOf(x)],
        marks: [...(withCase ? [["case"]] : []), partyMark(x)],
      };
    });
    if (!books.length) books.push({ name: fileName(baseName, "xlsx"), sheets: [caseOf()], marks: [["case"]] });
    body = new LaterBody(async () => {
      const entries: ZipEntry[] = [];
      for (const b of books) entries.push({ name: b.name, data: await writeWorkbook(b.sheets, mark, b.marks, ctx.now) });
      return zipArchive(entries, ctx.now);
    });
    name = fileName(baseName, "zip");
  }
  return {
    status: 200,
    body,
    headers: { "Content-Type": MEDIA_TYPES[party ? "xlsx" : format], "Content-Disposition": contentDisposition(name) },
  };
}

/** GET /v0/templates/{id}/export: the empty questionnaire of a case type, one sheet per role. */
export function exportTemplate(_app: AppContext, ctx: TovaneContext): Reply {
  const tpl = template(ctx.params.id!);
  if (!tpl) throw new ApiError(404, "not_found", "The template was not found.", { template_id: ctx.params.id });
  const format = choice(ctx, "format", ["xlsx", "zip"] as const, "Choose a file format.", "请选择文件格式。");
  const language = choice<Language>(ctx, "language", ["en", "zh"], "Choose the sheet language.", "请选择表格语言。");
  const h = (key: string) => HEADINGS[key]![language];
  const roleParam = ctx.query.get("role");
  const roles = tpl.roles.filter((r) => r.role !== "representative" && (roleParam === null || r.role === roleParam));
  if (roleParam !== null && !roles.length) throw new ApiError(404, "not_found", "The template has no such role.", { role: roleParam });
  const sheetFor = (roleName: string): Sheet => {
    const rows: string[][] = [[h("field"), h("value")]];
    const keys: (string | null)[] = [null];
    const seen = new Set<string>();
    for (const target of tpl.targets) {
      for (const need of target.needs) {
        // Relatives are records of their own: the questionnaire fills the participants' records only.
        if (need.role !== roleName || need.kind === "relative") continue;
        const id = need.kind === "fact" ? `f:${need.fact}` : `i:${need.ref}`;
        if (seen.has(id)) continue;
        seen.add(id);
        if (need.kind === "input") {
          rows.push([need.display_name[language], ""]);
          keys.push(`input:${need.ref}`);
          continue;
        }
        for (const field of Object.keys(need.fields)) {
          rows.push([`${need.display_name[language]}${need.history ? " 1" : ""}: ${fieldNameOf(need.fact_type, field)[language]}`, ""]);
          keys.push(`fact:${need.fact_type}:new.${need.fact}.1:${field}`);
        }
      }
    }
    return {
      name: roleName === APPLICATION ? h("case") : tpl.roles.find((r) => r.role === roleName)!.display_name[language],
      rows,
      keys: keys as string[],
    };
  };
  const mark: [string, ...string[]][] = [
    ["kind", WORKBOOK_KIND],
    ["version", "1"],
    ["template_id", tpl.template_id],
    ["mode", "blank"],
    ["language", language],
    ["exported_at", new Date(ctx.now).toISOString()],
  ];
  const withCase = roleParam === null;
  const sheets = [...(withCase ? [sheetFor(APPLICATION)] : []), ...roles.map((r) => sheetFor(r.role))];
  const marks = [...(withCase ? [["case"]] : []), ...roles.map((r) => [r.role, "1", ""])];
  const stem = `${slug(tpl.display_name.en)}-blank-${language}`;
  let body: LaterBody;
  if (format === "xlsx" || roleParam !== null) {
    body = new LaterBody(() => writeWorkbook(sheets, mark, marks, ctx.now));
  } else {
    body = new LaterBody(async () => {
      const entries: ZipEntry[] = [];
      for (let i = 0; i < sheets.length; i++) {
        entries.push({
          name: `${slug(tpl.display_name.en)}-${slug(sheets[i]!.name)}-blank-${language}.xlsx`,
          data: await writeWorkbook([sheets[i]!], mark, [marks[i]!], ctx.now),
        });
      }
      return zipArchive(entries, ctx.now);
    });
  }
  const ext = format === "zip" && roleParam === null ? "zip" : "xlsx";
  return { status: 200, body, headers: { "Content-Type": MEDIA_TYPES[ext], "Content-Disposition": contentDisposition(`${stem}.${ext}`) } };
}
