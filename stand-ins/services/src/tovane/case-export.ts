// The download of a case: one workbook, one workbook per participant in a zip, or a JSON backup;
// with the saved details ("populated") or as empty sheets ("blank"); headings in English or
// Chinese; or only the sheets of one party (role and ordinal).
import type { AppContext } from "../context.ts";
import { ApiError, type Reply } from "../http.ts";
import { detailView, getApplication, participantsOf, type ApplicationRow, type ParticipantRow } from "./applications.ts";
import { template, type Text2 } from "./catalog.ts";
import { inputInvalid } from "./fields.ts";
import { employerBundle, employerSummary, factsOf, personBundle, personDisplayName, personSummary } from "./records.ts";
import type { TovaneContext } from "./types.ts";
import { workbook, zipArchive, type Sheet, type ZipEntry } from "./workbook.ts";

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
    throw inputInvalid({ field: key, loc: ["query", key], msg: `must be one of ${allowed.join(", ")}.`, type: "enum", message: { en, zh } });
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
      if (p.person_id) name = personDisplayName(personSummary({ id: p.person_id, created_at: 0 }, factsOf(app, row.account_id, "person", p.person_id)));
      if (p.employer_id) {
        const s = employerSummary({ id: p.employer_id, created_at: 0 }, factsOf(app, row.account_id, "employer", p.employer_id));
        name = s.legal_name ?? s.operating_name ?? "—";
      }
      return { participant: p, name, sheetName: role && role.max > 1 ? `${roleName} ${p.ordinal}` : roleName };
    });
}

function caseSheet(row: ApplicationRow, language: Language, blank: boolean): Sheet {
  const h = (key: string) => HEADINGS[key]![language];
  const tpl = template(row.template_id);
  return {
    name: h("case"),
    rows: [
      [h("field"), h("value")],
      [h("name"), blank ? "" : (row.name ?? "")],
      [h("type"), tpl?.display_name[language] ?? row.template_id],
      [h("status"), blank ? "" : row.status],
    ],
  };
}

function partySheet(app: AppContext, row: ApplicationRow, party: Party, language: Language, blank: boolean): Sheet {
  const h = (key: string) => HEADINGS[key]![language];
  const p = party.participant;
  const value = (v: string | null) => (blank ? "" : (v ?? ""));
  const rows: string[][] = [[h("field"), h("value")]];
  if (p.employer_id) {
    const s = employerSummary({ id: p.employer_id, created_at: 0 }, factsOf(app, row.account_id, "employer", p.employer_id));
    rows.push([h("legal_name"), value(s.legal_name)], [h("operating_name"), value(s.operating_name)]);
  } else if (p.person_id) {
    const s = personSummary({ id: p.person_id, created_at: 0 }, factsOf(app, row.account_id, "person", p.person_id));
    rows.push([h("family_name"), value(s.family_name)], [h("given_name"), value(s.given_name)], [h("date_of_birth"), value(s.date_of_birth)]);
  }
  const stored = app.db.prepare("SELECT answers FROM input_sets WHERE participant_id = ?").get(p.id) as { answers: string } | undefined;
  const answers = Object.entries(stored ? (JSON.parse(stored.answers) as Record<string, unknown>) : {});
  if (!blank && answers.length) {
    rows.push([], [h("answers"), ""]);
    for (const [ref, answer] of answers.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))) {
      rows.push([ref, typeof answer === "string" ? answer : h("none")]);
    }
  }
  return { name: party.sheetName, rows };
}

function backup(app: AppContext, row: ApplicationRow, now: number) {
  const participants = participantsOf(app, row.id);
  return {
    kind: "case_backup",
    version: 1,
    exported_at: new Date(now).toISOString(),
    application: detailView(app, row),
    persons: participants.flatMap((p) => (p.person_id ? [personBundle(app, row.account_id, { id: p.person_id, created_at: createdAt(app, "persons", p.person_id) })] : [])),
    employers: participants.flatMap((p) =>
      p.employer_id ? [employerBundle(app, row.account_id, { id: p.employer_id, created_at: createdAt(app, "employers", p.employer_id) })] : [],
    ),
  };
}

function createdAt(app: AppContext, table: "persons" | "employers", id: string): number {
  return (app.db.prepare(`SELECT created_at FROM ${table} WHERE id = ?`).get(id) as { created_at: number } | undefined)?.created_at ?? 0;
}

export function exportApplication(app: AppContext, ctx: TovaneContext): Reply {
  const row = getApplication(app, ctx.account, ctx.params.id!);
  const format = choice<Format>(ctx, "format", ["xlsx", "zip", "json"], "Choose a file format.", "请选择文件格式。");
  const mode = choice(ctx, "mode", ["populated", "blank"] as const, "Choose current data or a blank questionnaire.", "请选择当前数据或空白问卷。");
  const language = choice<Language>(ctx, "language", ["en", "zh"], "Choose the sheet language.", "请选择表格语言。");
  const blank = mode === "blank";
  if (format === "json" && blank) {
    throw inputInvalid({ field: "format", loc: ["query", "format"], msg: "a backup holds current data only.", type: "value_error", message: { en: "A backup holds current data only.", zh: "备份只包含当前数据。" } });
  }
  const parties = partiesOf(app, row, language);
  const baseName = row.name ?? template(row.template_id)?.display_name.en ?? row.template_id;

  let party: Party | undefined;
  const role = ctx.query.get("role");
  if (role !== null) {
    if (format !== "xlsx") {
      throw inputInvalid({ field: "format", loc: ["query", "format"], msg: "a party is exported as one workbook.", type: "value_error", message: { en: "A party's sheets come as one workbook (.xlsx).", zh: "单个当事人的表格以一个工作簿（.xlsx）导出。" } });
    }
    const rawOrdinal = ctx.query.get("ordinal") ?? "1";
    party = parties.find((x) => x.participant.role === role && String(x.participant.ordinal) === rawOrdinal);
    if (!party) throw new ApiError(404, "not_found", "Nobody takes that place in the case.");
  }

  const fileName = (stem: string, ext: string) => `${slug(stem)}-${mode}-${language}.${ext}`;
  let body: Buffer;
  let name: string;
  if (party) {
    body = workbook([partySheet(app, row, party, language, blank)], ctx.now);
    name = fileName(`${baseName}-${party.name}`, "xlsx");
  } else if (format === "json") {
    body = Buffer.from(JSON.stringify(backup(app, row, ctx.now), null, 2), "utf8");
    name = fileName(baseName, "json");
  } else if (format === "xlsx") {
    body = workbook([caseSheet(row, language, blank), ...parties.map((x) => partySheet(app, row, x, language, blank))], ctx.now);
    name = fileName(baseName, "xlsx");
  } else {
    // One workbook per participant; the case's own sheet goes with the principal applicant.
    const principal = parties.find((x) => x.participant.role === "applicant") ?? parties[0];
    const used = new Set<string>();
    const entries: ZipEntry[] = parties.map((x) => {
      let entryName = fileName(`${baseName}-${x.name}`, "xlsx");
      for (let n = 2; used.has(entryName); n++) entryName = fileName(`${baseName}-${x.name}-${n}`, "xlsx");
      used.add(entryName);
      const sheets = [...(x === principal ? [caseSheet(row, language, blank)] : []), partySheet(app, row, x, language, blank)];
      return { name: entryName, data: workbook(sheets, ctx.now) };
    });
    if (!entries.length) entries.push({ name: fileName(baseName, "xlsx"), data: workbook([caseSheet(row, language, blank)], ctx.now) });
    body = zipArchive(entries, ctx.now);
    name = fileName(baseName, "zip");
  }
  return {
    status: 200,
    body,
    headers: { "Content-Type": MEDIA_TYPES[party ? "xlsx" : format], "Content-Disposition": contentDisposition(name) },
  };
}
