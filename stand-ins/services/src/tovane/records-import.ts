// The import of a person, employer or representative from loose documents. The real service reads
// them with AI; this stand-in reads them deterministically: it takes the text of each file (plain
// text and markdown, the text of a .docx, the rows of an .xlsx, the form fields and text of a PDF,
// images through tesseract when it is installed), finds "Label: value" lines, and saves the facts
// they name with the source "ai_import". A saved value is never overwritten: a differing one is
// reported as kept_existing. Files that a case's Import reads exactly (this service's workbooks and
// the filled forms of a template) are refused with the cases that read them.
import { execFile } from "node:child_process";
import mammoth from "mammoth";
import ExcelJS from "exceljs";
import type { AppContext } from "../context.ts";
import { randomId } from "../crypto.ts";
import { ApiError, bodyObject, json, type Reply } from "../http.ts";
import { factType, FORMS, TEMPLATES, type Text2 } from "./catalog.ts";
import { readPdfFormFields } from "./case-import.ts";
import { applyFactValues, dayIn, filled, invalidRequest, type Fields } from "./fields.ts";
import {
  afterFactWrite,
  employerSummary,
  factsOf,
  fold,
  insertFact,
  personDisplayName,
  personSummary,
  type FactRecord,
  type HolderKind,
} from "./records.ts";
import { checkRules } from "./fact-writes.ts";
import { NEVER_READ, READS, readFacts, type Found, type Kind } from "./label-reader.ts";
import type { TovaneContext } from "./types.ts";
import { MARK_SHEET, readWorkbook, WORKBOOK_KIND } from "./workbook.ts";

export const MAX_FILES = 10;
export const MAX_BYTES = 15 * 1024 * 1024;

const MEDIA_TYPES = new Set([
  "application/pdf",
  "image/png",
  "image/jpeg",
  "image/webp",
  "image/heic",
  "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
  "text/plain",
  "text/markdown",
]);

interface Prepared {
  text: string;
  confirm: boolean;
  routes: Record<string, unknown>[];
  unreadable: string[];
}

const prepared = new WeakMap<TovaneContext, Prepared>();

function run(command: string, args: string[], input: Buffer): Promise<string | null> {
  return new Promise((resolve) => {
    const child = execFile(command, args, { timeout: 60_000, maxBuffer: 8 * 1024 * 1024, encoding: "utf8" }, (err, stdout) =>
      resolve(err ? null : stdout),
    );
    child.stdin?.on("error", () => undefined);
    child.stdin?.end(input);
  });
}

/** The text of a picture, read with tesseract in English and Simplified Chinese; null without tesseract. */
const ocr = (bytes: Buffer) => run("tesseract", ["stdin", "stdout", "-l", "eng+chi_sim"], bytes);
/** The text layer of a PDF, through poppler's pdftotext. */
const pdfText = (bytes: Buffer) => run("pdftotext", ["-layout", "-enc", "UTF-8", "-", "-"], bytes);

async function xlsxText(bytes: Buffer): Promise<string> {
  const book = new ExcelJS.Workbook();
  await book.xlsx.load(bytes as unknown as ArrayBuffer);
  const lines: string[] = [];
  book.eachSheet((ws) => {
    if (ws.name === MARK_SHEET) return;
    ws.eachRow((row) => {
      const cells = (row.values as ExcelJS.CellValue[])
        .slice(1)
        .map((v) =>
          (v instanceof Date
            ? v.toISOString().slice(0, 10)
            : v == null
              ? ""
              : typeof v === "object"
                ? String((v as { text?: string; result?: unknown }).text ?? (v as { result?: unknown }).result ?? "")
                : String(v)
          ).trim(),
        );
      const filledCells = cells.filter(Boolean);
      if (filledCells.length >= 2) lines.push(`${filledCells[0]}: ${filledCells.slice(1).join(" ")}`);
      else if (filledCells.length === 1) lines.push(filledCells[0]!);
    });
  });
  return lines.join("\n");
}

/** Reads every file's text before the import runs (outside the transaction). */
export async function readImportFiles(ctx: TovaneContext): Promise<void> {
  const body = bodyObject(ctx, { optional: true });
  for (const key of Object.keys(body)) {
    if (!["text", "files", "confirm_target"].includes(key)) throw invalidRequest(key, `Unknown field ${key}.`, `未知字段 ${key}。`);
  }
  if (body.text !== undefined && typeof body.text !== "string") throw invalidRequest("text", "text must be a text.", "text 必须为文字。");
  const files = body.files ?? [];
  if (!Array.isArray(files)) throw invalidRequest("files", "files must be a list.", "files 必须为列表。");
  if (files.length > MAX_FILES)
    throw new ApiError(413, "payload_too_large", `At most ${MAX_FILES} files at once.`, { maximum_files: MAX_FILES });
  const decoded: { name: string; type: string; bytes: Buffer }[] = [];
  let total = 0;
  for (const [i, raw] of files.entries()) {
    const f = raw as Record<string, unknown>;
    if (
      !f ||
      typeof f !== "object" ||
      typeof f.name !== "string" ||
      typeof f.media_type !== "string" ||
      typeof f.data_base64 !== "string"
    ) {
      throw invalidRequest(
        `files.${i}`,
        "Each file needs name, media_type and data_base64.",
        "每个文件需要 name、media_type 和 data_base64。",
      );
    }
    if (!/^[A-Za-z0-9+/]*={0,2}$/.test(f.data_base64))
      throw invalidRequest(`files.${i}.data_base64`, "data_base64 is not valid base64.", "data_base64 不是有效的 base64。");
    const bytes = Buffer.from(f.data_base64, "base64");
    total += bytes.length;
    if (total > MAX_BYTES)
      throw new ApiError(413, "payload_too_large", "The files are larger than 15 MB in all.", { maximum_bytes: MAX_BYTES });
    decoded.push({ name: f.name, type: f.media_type.toLowerCase(), bytes });
  }
  const unsupported = decoded.filter((f) => !MEDIA_TYPES.has(f.type));
  if (unsupported.length) {
    throw new ApiError(415, "unsupported_file_type", "Some files are of a kind that cannot be read.", {
      files: unsupported.map((f) => ({ file: f.name, media_type: f.type })),
    });
  }

  const texts: string[] = typeof body.text === "string" && body.text.trim() ? [body.text] : [];
  const routes: Record<string, unknown>[] = [];
  const unreadable: string[] = [];
  for (const f of decoded) {
    try {
      if (f.type === "text/plain" || f.type === "text/markdown") {
        texts.push(f.bytes.toString("utf8"));
      } else if (f.type.endsWith("wordprocessingml.document")) {
        texts.push((await mammoth.extractRawText({ buffer: f.bytes })).value);
      } else if (f.type.endsWith("spreadsheetml.sheet")) {
        const book = await readWorkbook(f.bytes);
        if (book?.mark.get("kind")?.[0] === WORKBOOK_KIND) {
          const templateId = book.mark.get("template_id")?.[0];
          const applicationId = book.mark.get("application_id")?.[0];
          routes.push({
            file: f.name,
            kind: "quillet_workbook",
            template_ids: templateId ? [templateId] : [],
            application_ids: applicationId ? [applicationId] : [],
          });
          continue;
        }
        texts.push(await xlsxText(f.bytes));
      } else if (f.type === "application/pdf") {
        let fields = new Map<string, string>();
        try {
          fields = await readPdfFormFields(f.bytes, f.name);
        } catch {
          fields = new Map();
        }
        const form = FORMS.map((x) => ({ x, overlap: x.fields.filter((b) => fields.has(b.path)).length })).sort(
          (a, b) => b.overlap - a.overlap,
        )[0];
        if (form && form.overlap > 0) {
          routes.push({
            file: f.name,
            kind: "supported_form",
            template_ids: TEMPLATES.filter((t) => t.targets.some((g) => g.binding.form_id === form.x.form_id)).map((t) => t.template_id),
            form_id: form.x.form_id,
            form_name: form.x.display_name,
          });
          continue;
        }
        const lines = [...fields].filter(([, v]) => v).map(([k, v]) => `${k}: ${v}`);
        const layer = await pdfText(f.bytes);
        if (layer === null && !lines.length) unreadable.push(f.name);
        texts.push([...lines, layer ?? ""].join("\n"));
      } else {
        const text = await ocr(f.bytes);
        if (text === null) unreadable.push(f.name);
        else texts.push(text);
      }
    } catch {
      unreadable.push(f.name);
    }
  }
  if (routes.length) {
    const kind = routes.some((r) => r.kind === "quillet_workbook") ? "quillet_workbook" : "supported_form";
    throw new ApiError(
      422,
      kind,
      kind === "quillet_workbook"
        ? "This is a Quillet export: open its case and use Import there."
        : "This PDF is a filled form that a case reads exactly: import it in a case that uses the form.",
      {
        files: routes,
      },
    );
  }
  prepared.set(ctx, { text: texts.join("\n"), confirm: body.confirm_target === true, routes, unreadable });
}

// ---------------------------------------------------------------------------------------------
// Saving what was found

/** The row a found fact is about: the only row of a single-row type, or the row with the same identity. */
function sameRow(found: Found, rows: FactRecord[]): FactRecord | undefined {
  const desc = factType(found.fact_type)!;
  const mine = rows.filter((r) => r.fact_type === found.fact_type);
  if (desc.single_row) return mine[0];
  const f = found.fields;
  const key = (g: Fields) => {
    switch (found.fact_type) {
      case "travel_document":
        return `${g.document_kind}/${fold(String(g.number ?? ""))}`;
      case "contact_method":
        return `${g.method_kind}/${fold(String(g.value ?? "")).replace(/\s+/g, "")}`;
      case "residence":
      case "employer_address":
        return fold([g.street_number, g.street_name, g.locality, g.line].filter(filled).join(" "));
      case "employer_contact":
        return fold([g.family_name, g.given_name].filter(filled).join(" "));
      case "professional_licence":
        return fold(String(g.membership_id ?? ""));
      default:
        return JSON.stringify(g);
    }
  };
  const want = key(f);
  return mine.find((r) => key(JSON.parse(r.fields) as Fields) === want);
}

interface SavedFact {
  action: "added" | "unchanged" | "kept_existing" | "skipped";
  fact_type: string;
  fact_id?: string;
  fields: Fields;
  changed_fields?: string[];
  assumed_day?: string[];
  reason?: Text2;
}

function saveFacts(app: AppContext, account: string, kind: HolderKind, holderId: string, found: Found[], now: number): SavedFact[] {
  const today = dayIn(now);
  const out: SavedFact[] = [];
  for (const f of found) {
    const desc = factType(f.fact_type)!;
    const rows = factsOf(app, account, kind, holderId);
    const held = sameRow(f, rows);
    const extra = f.assumed_day ? { assumed_day: f.assumed_day } : {};
    try {
      if (held) {
        const stored = JSON.parse(held.fields) as Fields;
        const differing = Object.keys(f.fields).filter((k) => filled(stored[k]) && String(stored[k]) !== String(f.fields[k]));
        const missing = Object.fromEntries(Object.entries(f.fields).filter(([k]) => !filled(stored[k])));
        if (differing.length) {
          out.push({
            action: "kept_existing",
            fact_type: f.fact_type,
            fact_id: held.id,
            fields: f.fields,
            changed_fields: differing,
            ...extra,
            reason: { en: "A different value is already saved; it was kept.", zh: "已保存不同的值，已保留原值。" },
          });
          continue;
        }
        if (!Object.keys(missing).length) {
          out.push({ action: "unchanged", fact_type: f.fact_type, fact_id: held.id, fields: f.fields, ...extra });
          continue;
        }
        // Only empty fields are filled in: nothing saved is changed.
        const next = applyFactValues(desc, stored, missing, "correct", today);
        checkRules(app, account, kind, holderId, desc, next, missing, held.id);
        app.db
          .prepare("UPDATE facts SET fields = ?, revision = revision + 1, updated_at = ? WHERE id = ?")
          .run(JSON.stringify(next), now, held.id);
        afterFactWrite(app, account, kind, holderId, desc.fact_type);
        out.push({ action: "added", fact_type: f.fact_type, fact_id: held.id, fields: missing, ...extra });
        continue;
      }
      const next = applyFactValues(desc, {}, f.fields, "create", today);
      checkRules(app, account, kind, holderId, desc, next, f.fields, null);
      const record = insertFact(app, account, kind, holderId, desc.fact_type, next, now, "ai_import");
      out.push({ action: "added", fact_type: f.fact_type, fact_id: record.id, fields: next, ...extra });
    } catch (err) {
      if (!(err instanceof ApiError)) throw err;
      const detail = Array.isArray(err.details) ? (err.details[0] as Record<string, any>) : undefined;
      out.push({
        action: "skipped",
        fact_type: f.fact_type,
        fields: f.fields,
        ...extra,
        reason: (detail?.message as Text2 | undefined) ?? { en: err.message, zh: err.message },
      });
    }
  }
  return out;
}

function extractedName(kind: Kind, found: Found[]): string | null {
  if (kind === "employer") return (found.find((f) => f.fact_type === "employer_profile")?.fields.legal_name as string | undefined) ?? null;
  const n = found.find((f) => f.fact_type === "name")?.fields;
  if (!n) return null;
  return [n.given_name, n.family_name].filter(filled).join(" ") || (n.name_text as string | undefined) || null;
}

export function recordsImport(app: AppContext, ctx: TovaneContext, kind: Kind): Reply {
  const account = ctx.account;
  const input = prepared.get(ctx)!;
  const targetId = ctx.params.id;
  const holderKind: HolderKind = kind === "employer" ? "employer" : "person";

  // The existing target: the record itself, or the representative's person.
  let holderId: string | null = null;
  let rep: { id: string; person_id: string; label: string } | undefined;
  if (targetId) {
    if (kind === "representative") {
      rep = app.db
        .prepare("SELECT id, person_id, label FROM representatives WHERE account_id = ? AND id = ?")
        .get(account, targetId) as typeof rep;
      if (!rep) throw new ApiError(404, "not_found", "The representative was not found.");
      holderId = rep.person_id;
    } else {
      const table = kind === "person" ? "persons" : "employers";
      if (!app.db.prepare(`SELECT 1 FROM ${table} WHERE account_id = ? AND id = ?`).get(account, targetId))
        throw new ApiError(404, "not_found", `The ${kind} was not found.`);
      holderId = targetId;
    }
  }

  const reads = READS[kind];
  const found = readFacts(input.text, kind).filter((f) => reads.includes(f.fact_type));
  if (!found.length) {
    throw new ApiError(422, "nothing_extracted", "Nothing usable was found in these documents.", {
      reason: "no_facts",
      unreadable_files: input.unreadable,
    });
  }
  const name = extractedName(kind, found);
  const nameKey = (text: string | null) =>
    fold(text ?? "")
      .split(/\s+/)
      .filter(Boolean)
      .sort()
      .join(" ");

  if (holderId) {
    const current =
      holderKind === "employer"
        ? employerSummary({ id: holderId, created_at: 0 }, factsOf(app, account, "employer", holderId)).legal_name
        : personDisplayName(personSummary({ id: holderId, created_at: 0 }, factsOf(app, account, "person", holderId)));
    if (name && current && current !== "—" && nameKey(name) !== nameKey(current) && !input.confirm) {
      throw new ApiError(409, "target_mismatch", "These documents seem to be about someone else. Nothing was saved.", {
        extracted_name: name,
        target_name: current,
      });
    }
  } else {
    if (!name) throw new ApiError(422, "nothing_extracted", "No name was found, so no new record can be made.", { reason: "no_name" });
    if (!input.confirm) {
      const born = found.find((f) => f.fact_type === "birth_date")?.fields.born_on as string | undefined;
      const matches: Record<string, unknown>[] = [];
      if (holderKind === "employer") {
        for (const e of app.db.prepare("SELECT id, created_at FROM employers WHERE account_id = ?").all(account) as {
          id: string;
          created_at: number;
        }[]) {
          const s = employerSummary(e, factsOf(app, account, "employer", e.id));
          if (nameKey(s.legal_name) === nameKey(name))
            matches.push({ id: e.id, name: s.legal_name, born_on: null, representative_id: null });
        }
      } else {
        const rows = app.db
          .prepare("SELECT s.person_id, p.created_at FROM person_search s JOIN persons p ON p.id = s.person_id WHERE s.account_id = ?")
          .all(account) as { person_id: string; created_at: number }[];
        for (const r of rows) {
          const s = personSummary({ id: r.person_id, created_at: r.created_at }, factsOf(app, account, "person", r.person_id));
          if (nameKey(personDisplayName(s)) !== nameKey(name) || (born && s.date_of_birth && s.date_of_birth !== born)) continue;
          const repId =
            (
              app.db.prepare("SELECT id FROM representatives WHERE account_id = ? AND person_id = ?").get(account, r.person_id) as
                { id: string } | undefined
            )?.id ?? null;
          matches.push({ id: r.person_id, name: personDisplayName(s), born_on: s.date_of_birth, representative_id: repId });
        }
      }
      if (matches.length)
        throw new ApiError(409, "target_exists", "These documents are about someone who may already be here. Nothing was saved.", {
          extracted_name: name,
          matches,
        });
    }
  }

  // A new record: made with the name found, which is then reported as added.
  let created = false;
  if (!holderId) {
    created = true;
    holderId = randomId(holderKind === "employer" ? "emp" : "pers");
    app.db
      .prepare(`INSERT INTO ${holderKind === "employer" ? "employers" : "persons"} (id, account_id, created_at) VALUES (?, ?, ?)`)
      .run(holderId, account, ctx.now);
    if (kind === "representative") {
      rep = { id: randomId("rep"), person_id: holderId, label: name! };
      app.db
        .prepare(
          `INSERT INTO representatives (id, account_id, person_id, label, is_default, active, revision, identifier, is_compensated, licence_fact_id, organization_id, office_fact_id, created_at)
           VALUES (?, ?, ?, ?, 0, 1, 1, NULL, NULL, NULL, NULL, NULL, ?)`,
        )
        .run(rep.id, account, holderId, name, ctx.now);
    }
  }
  const facts = saveFacts(app, account, holderKind, holderId, found, ctx.now);
  if (created && !facts.some((f) => f.action === "added" && (f.fact_type === "name" || f.fact_type === "employer_profile"))) {
    throw new ApiError(422, "nothing_extracted", "The name found could not be saved, so no new record was made.", { reason: "no_name" });
  }
  if (rep && created) {
    const licence = facts.find((f) => f.fact_type === "professional_licence" && f.action === "added");
    if (licence) app.db.prepare("UPDATE representatives SET licence_fact_id = ? WHERE id = ?").run(licence.fact_id, rep.id);
  }

  const seenTypes = new Set(found.map((f) => f.fact_type));
  const targetName =
    holderKind === "employer"
      ? employerSummary({ id: holderId, created_at: 0 }, factsOf(app, account, "employer", holderId)).legal_name
      : personDisplayName(personSummary({ id: holderId, created_at: 0 }, factsOf(app, account, "person", holderId)));
  return json(created ? 201 : 200, {
    target: {
      kind,
      id: kind === "representative" ? rep!.id : holderId,
      name: targetName,
      created,
      ...(kind === "representative" ? { person_id: holderId } : {}),
    },
    facts,
    not_read: NEVER_READ[kind],
    not_found: reads.filter((t) => !seenTypes.has(t)),
    unreadable_files: input.unreadable,
  });
}
