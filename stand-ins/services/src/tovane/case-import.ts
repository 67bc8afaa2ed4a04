// Reading a file back into a case: one of this service's own workbooks (an edited export or a
// filled questionnaire) or a filled PDF form of the case's template. The plan lists who takes
// which role and every fact and answer that would change; applying a reviewed plan writes it in
// one transaction, and any refusal leaves the case and the records as they were.
import type { InputChange } from "@quillet/contract";
import { PDFCheckBox, PDFDocument, PDFDropdown, PDFOptionList, PDFRadioGroup, PDFTextField } from "@cantoo/pdf-lib";
import type { AppContext } from "../context.ts";
import { ApiError, json, type Reply } from "../http.ts";
import { getApplication, participantsOf, type ApplicationRow, type ParticipantRow } from "./case-rows.ts";
import { factType, formDescription, template, TEMPLATES, type FactNeed, type Template, type Text2 } from "./catalog.ts";
import { applyFactValues, dayIn, sameValue, type Fields } from "./fields.ts";
import { factsOf, personDisplayName, personSummary, employerSummary, type FactRecord } from "./records.ts";
import { caseAnswers, evaluate } from "./case-data.ts";
import { APPLICATION } from "./requirements.ts";
import { boxPrefix, newRowValues } from "./templates.ts";
import type { TovaneContext } from "./types.ts";
import { readWorkbook, WORKBOOK_KIND, type ReadWorkbook } from "./workbook.ts";

/** Uploads larger than this are refused before they are read. */
export const MAX_IMPORT_BYTES = 15 * 1024 * 1024;

type Imported = { kind: "workbook"; book: ReadWorkbook; fileName: string } | { kind: "pdf"; fields: Map<string, string>; fileName: string };

const importedFiles = new WeakMap<TovaneContext, Imported>();

const NONE_TEXTS = new Set(["not applicable", "不适用", "none", "无"]);

const notSupportedForm = (fileName: string, why: string) =>
  new ApiError(422, "not_supported_form", "This PDF is not a form of this case type that can be read.", {
    file_name: fileName,
    reason: why,
  });

/** The values of a PDF's form fields by name; refuses what is no readable form. */
export async function readPdfFormFields(bytes: Buffer, fileName: string): Promise<Map<string, string>> {
  let doc: PDFDocument;
  try {
    doc = await PDFDocument.load(bytes, { ignoreEncryption: false, updateMetadata: false, throwOnInvalidObject: true });
  } catch (err) {
    const encrypted = (err as Error)?.name === "EncryptedPDFError" || /encrypt/i.test(String((err as Error)?.message));
    throw notSupportedForm(fileName, encrypted ? "encrypted" : "unreadable");
  }
  const values = new Map<string, string>();
  try {
    for (const field of doc.getForm().getFields()) {
      let value = "";
      if (field instanceof PDFTextField) value = field.getText() ?? "";
      else if (field instanceof PDFDropdown || field instanceof PDFOptionList) value = field.getSelected()[0] ?? "";
      else if (field instanceof PDFRadioGroup) value = field.getSelected() ?? "";
      else if (field instanceof PDFCheckBox) value = field.isChecked() ? "yes" : "";
      values.set(field.getName(), value.trim());
    }
  } catch {
    throw notSupportedForm(fileName, "unreadable");
  }
  return values;
}

function fileNameOf(ctx: TovaneContext): string {
  const raw = ctx.header("x-filename") ?? "";
  let name = raw;
  try {
    name = decodeURIComponent(raw);
  } catch {
    name = raw;
  }
  // eslint-disable-next-line no-control-regex -- control characters are what is taken out
  return name.replace(/[\u0000-\u001f]/g, "").slice(0, 255) || "upload";
}

/** Reads the uploaded file before the plan is made (outside the transaction). */
export async function readImportUpload(ctx: TovaneContext): Promise<void> {
  const bytes = ctx.rawBody;
  const fileName = fileNameOf(ctx);
  if (bytes.length > MAX_IMPORT_BYTES) {
    throw new ApiError(413, "payload_too_large", "The file is too large to import.", {
      maximum_bytes: MAX_IMPORT_BYTES,
      file_name: fileName,
    });
  }
  if (bytes.length === 0) throw new ApiError(422, "unsupported_file_type", "The upload is empty.", { file_name: fileName });
  if (bytes.subarray(0, 5).toString("latin1") === "%PDF-") {
    importedFiles.set(ctx, { kind: "pdf", fields: await readPdfFormFields(bytes, fileName), fileName });
    return;
  }
  if (bytes[0] === 0x50 && bytes[1] === 0x4b) {
    const book = await readWorkbook(bytes);
    if (!book || book.mark.get("kind")?.[0] !== WORKBOOK_KIND) {
      throw new ApiError(422, "not_quillet_workbook", "This workbook was not made by Quillet, so it cannot be read into a case.", {
        file_name: fileName,
      });
    }
    importedFiles.set(ctx, { kind: "workbook", book, fileName });
    return;
  }
  throw new ApiError(415, "unsupported_file_type", "Import a Quillet workbook (.xlsx) or a filled PDF form.", { file_name: fileName });
}

// ---------------------------------------------------------------------------------------------
// The plan

interface Holder {
  person_ref: string;
  role: string;
  ordinal: number;
  participant: ParticipantRow | null;
  kind: "person" | "employer";
}

interface PlanBuilder {
  row: ApplicationRow;
  tpl: Template;
  today: string;
  bindings: Map<string, Record<string, unknown>>;
  factChanges: Map<string, Record<string, any>>;
  inputChanges: InputChange[];
  issues: Record<string, unknown>[];
  facts: Map<string, FactRecord[]>;
}

const changeId = (...parts: (string | number)[]) => parts.join(":");

function needOf(tpl: Template, roleName: string, fact: string): FactNeed | undefined {
  for (const target of tpl.targets)
    for (const need of target.needs) if (need.kind === "fact" && need.role === roleName && need.fact === fact) return need;
  return undefined;
}

function inputNeedOf(tpl: Template, roleName: string, ref: string) {
  for (const target of tpl.targets)
    for (const need of target.needs) if (need.kind === "input" && need.role === roleName && need.ref === ref) return need;
  return undefined;
}

/** A cell's text as a field value: numbers as numbers, options by code or either name. */
function fieldValue(type: string, key: string, text: string): unknown {
  const f = factType(type)?.create.find((x) => x.key === key);
  if (!f) return text;
  if (f.type === "integer" || f.type === "number") return text !== "" && Number.isFinite(Number(text)) ? Number(text) : text;
  if (f.type === "boolean")
    return ["true", "yes", "是"].includes(text.toLowerCase()) ? true : ["false", "no", "否"].includes(text.toLowerCase()) ? false : text;
  if (f.value_names) return optionCode(f.value_names, text);
  return text;
}

function optionCode(names: Record<string, Text2>, text: string): string {
  const wanted = text.trim().toLowerCase();
  for (const [code, name] of Object.entries(names)) {
    if (code.toLowerCase() === wanted || name.en.toLowerCase() === wanted || name.zh === text.trim()) return code;
  }
  return text.trim();
}

function holderFacts(app: AppContext, b: PlanBuilder, h: Holder): FactRecord[] {
  if (!h.participant) return [];
  const id = (h.participant.person_id ?? h.participant.employer_id)!;
  const key = `${h.kind}:${id}`;
  if (!b.facts.has(key)) b.facts.set(key, factsOf(app, b.row.account_id, h.kind, id));
  return b.facts.get(key)!;
}

/** Adds one cell's value to the fact change of its row (an update of a held row, or a new row). */
function addFactValue(
  app: AppContext,
  b: PlanBuilder,
  h: Holder,
  type: string,
  rowRef: string,
  field: string,
  text: string,
  where: { sheet: string | null; row: number | null },
): void {
  const desc = factType(type);
  if (!desc || !desc.create.some((f) => f.key === field) || text === "") return;
  const facts = holderFacts(app, b, h);
  // The row is "<fact id or new>.<need>.<place>": a row of another record counts as a new one.
  const [rowId = "new", fact = type, n = "1"] = rowRef.split(".");
  const held = rowId === "new" ? undefined : facts.find((f) => f.id === rowId);
  const value = fieldValue(type, field, text);
  if (held) {
    const stored = JSON.parse(held.fields) as Fields;
    if (sameValue(desc.create.find((f) => f.key === field)?.type, stored[field], value)) return;
    const id = changeId("fact", held.id);
    const change = b.factChanges.get(id) ?? {
      change_id: id,
      person_ref: h.person_ref,
      role: h.role,
      ordinal: h.ordinal,
      person_id: h.participant?.person_id ?? null,
      employer_id: h.participant?.employer_id ?? null,
      fact_type: type,
      fact_id: held.id,
      expected_revision: held.revision,
      action: "update",
      fields: {},
      previous_fields: {},
      changed_fields: [],
      other_person_ref: null,
      other_person_name: null,
    };
    change.fields[field] = value;
    change.previous_fields[field] = stored[field] ?? null;
    change.changed_fields.push(field);
    change.where = where;
    b.factChanges.set(id, change);
    return;
  }
  // A row the record does not have: one new fact per need and row number.
  const need = needOf(b.tpl, h.role, fact);
  const id = changeId("add", h.person_ref, fact, n);
  const change = b.factChanges.get(id) ?? {
    change_id: id,
    person_ref: h.person_ref,
    role: h.role,
    ordinal: h.ordinal,
    person_id: h.participant?.person_id ?? null,
    employer_id: h.participant?.employer_id ?? null,
    fact_type: type,
    fact_id: null,
    expected_revision: null,
    action: "add",
    fields: { ...newRowDefaults(need) },
    previous_fields: {},
    changed_fields: [],
    other_person_ref: null,
    other_person_name: null,
  };
  // A single-row fact the record already has is corrected rather than added twice.
  if (desc.single_row && facts.some((f) => f.fact_type === type)) {
    const existing = facts.find((f) => f.fact_type === type)!;
    addFactValue(app, b, h, type, `${existing.id}.${fact}.${n}`, field, text, where);
    return;
  }
  change.fields[field] = value;
  change.changed_fields.push(field);
  change.where = where;
  b.factChanges.set(id, change);
}

function newRowDefaults(need: FactNeed | undefined): Fields {
  return need ? newRowValues(need) : {};
}

function addInputValue(app: AppContext, b: PlanBuilder, h: Holder | null, ref: string, text: string): void {
  if (text === "") return;
  const roleName = h?.role ?? APPLICATION;
  const need = inputNeedOf(b.tpl, roleName, ref);
  const value: unknown = NONE_TEXTS.has(text.toLowerCase())
    ? { status: "none" }
    : need?.value_names
      ? optionCode(need.value_names, text)
      : text;
  const participantId = h ? (h.participant?.id ?? null) : APPLICATION;
  const stored =
    participantId === APPLICATION ? caseAnswers(app, b.row.id).answers : h?.participant ? storedAnswers(app, h.participant.id) : {};
  const previous = stored[ref];
  if (sameValue(need?.type, previous, value)) return;
  b.inputChanges.push({
    change_id: changeId("input", h?.person_ref ?? APPLICATION, ref),
    participant_id: participantId,
    person_ref: h?.person_ref ?? null,
    role: h?.role ?? null,
    ordinal: h?.ordinal ?? null,
    ref,
    action: "set",
    value,
    previous_value: previous ?? null,
    value_name: typeof value === "string" ? (need?.value_names?.[value] ?? null) : null,
    display_name: need?.display_name ?? { en: ref, zh: ref },
  });
}

function storedAnswers(app: AppContext, participantId: string): Record<string, unknown> {
  const row = app.db.prepare("SELECT answers FROM input_sets WHERE participant_id = ?").get(participantId) as
    { answers: string } | undefined;
  return row ? (JSON.parse(row.answers) as Record<string, unknown>) : {};
}

function bindingOf(app: AppContext, b: PlanBuilder, roleName: string, ordinal: number): Holder {
  const role = b.tpl.roles.find((r) => r.role === roleName);
  if (!role || role.role === "representative" || ordinal < 1 || ordinal > role.max) {
    throw new ApiError(404, "not_found", "The file names a role this case type does not have.", { role: roleName, ordinal });
  }
  const person_ref = `${roleName}:${ordinal}`;
  const participant = participantsOf(app, b.row.id).find((p) => p.role === roleName && p.ordinal === ordinal) ?? null;
  const h: Holder = { person_ref, role: roleName, ordinal, participant, kind: role.entity_kind };
  if (!b.bindings.has(person_ref)) {
    let name = "";
    if (participant?.person_id)
      name = personDisplayName(
        personSummary({ id: participant.person_id, created_at: 0 }, factsOf(app, b.row.account_id, "person", participant.person_id)),
      );
    if (participant?.employer_id) {
      const s = employerSummary(
        { id: participant.employer_id, created_at: 0 },
        factsOf(app, b.row.account_id, "employer", participant.employer_id),
      );
      name = s.legal_name ?? "";
    }
    b.bindings.set(person_ref, {
      person_ref,
      role: roleName,
      ordinal,
      entity_kind: role.entity_kind,
      action: participant ? "match" : "create",
      participant_id: participant?.id ?? null,
      person_id: participant?.person_id ?? null,
      employer_id: participant?.employer_id ?? null,
      person_name: name || null,
      given_name: null,
      family_name: null,
      display_name: role.display_name,
      matches: [],
    });
  }
  return h;
}

/** Checks each change as the service would on saving it; a refusal becomes an issue of the plan. */
function checkChanges(b: PlanBuilder): void {
  for (const change of b.factChanges.values()) {
    const desc = factType(change.fact_type)!;
    const where = change.where as { sheet: string | null; row: number | null };
    delete change.where;
    try {
      const held = change.fact_id
        ? (b.facts.get(`${change.employer_id ? "employer" : "person"}:${change.employer_id ?? change.person_id}`) ?? []).find(
            (f) => f.id === change.fact_id,
          )
        : undefined;
      applyFactValues(desc, held ? (JSON.parse(held.fields) as Fields) : {}, change.fields, held ? "correct" : "create", b.today);
    } catch (err) {
      if (!(err instanceof ApiError)) throw err;
      const detail = Array.isArray(err.details) ? (err.details[0] as Record<string, any>) : undefined;
      b.issues.push({
        code: "value_invalid",
        severity: "error",
        change_id: change.change_id,
        sheet: where.sheet,
        row: where.row,
        field: `${change.fact_type}.${detail?.field ?? ""}`,
        message: detail?.message ?? { en: err.message, zh: err.message },
        guidance: { en: "Correct the value in the file, or leave this change out.", zh: "请在文件中更正该值，或跳过此项更改。" },
      });
    }
  }
}

function planReply(b: PlanBuilder, source: Record<string, unknown>): Reply {
  const facts = [...b.factChanges.values()];
  const bindings = [...b.bindings.values()];
  // A role the file fills that nobody holds is taken by a new record named from the file.
  for (const binding of bindings) {
    if (binding.action !== "create") continue;
    const name = facts.find((f) => f.person_ref === binding.person_ref && (f.fact_type === "name" || f.fact_type === "employer_profile"));
    binding.family_name = (name?.fields.family_name as string | undefined) ?? null;
    binding.given_name = (name?.fields.given_name as string | undefined) ?? null;
    binding.person_name =
      (name?.fields.legal_name as string | undefined) ?? ([binding.given_name, binding.family_name].filter(Boolean).join(" ") || null);
    if (!binding.person_name) {
      b.issues.push({
        code: "subject_name_missing",
        severity: "error",
        sheet: null,
        row: null,
        field: "name.family_name",
        message: {
          en: `The file fills ${(binding.display_name as Text2).en} but gives no name to create the record with.`,
          zh: `文件填写了${(binding.display_name as Text2).zh}，但没有可用于创建记录的姓名。`,
        },
        guidance: { en: "Choose who takes the role on the case first, then import again.", zh: "请先在案件中指定该角色，然后重新导入。" },
      });
    }
  }
  return json(200, {
    source,
    summary: {
      roles_matched: bindings.filter((x) => x.action === "match").length,
      roles_to_create: bindings.filter((x) => x.action === "create").length,
      facts_to_add: facts.filter((f) => f.action === "add").length,
      facts_to_update: facts.filter((f) => f.action === "update").length,
      inputs_to_update: b.inputChanges.length,
      ai_option_matches: 0,
      ai_translations: 0,
      blocking_issues: b.issues.filter((i) => i.severity === "error").length,
    },
    role_bindings: bindings,
    fact_changes: facts,
    input_changes: b.inputChanges,
    ai_option_matches: [],
    ai_translations: [],
    issues: b.issues,
  });
}

export function importPlan(app: AppContext, ctx: TovaneContext): Reply {
  const row = getApplication(app, ctx.account, ctx.params.id!);
  const tpl = template(row.template_id)!;
  const file = importedFiles.get(ctx)!;
  const b: PlanBuilder = {
    row,
    tpl,
    today: dayIn(ctx.now),
    bindings: new Map(),
    factChanges: new Map(),
    inputChanges: [],
    issues: [],
    facts: new Map(),
  };
  if (file.kind === "workbook") {
    const mark = file.book.mark;
    const tid = mark.get("template_id")?.[0];
    if (tid !== tpl.template_id) {
      throw new ApiError(409, "template_mismatch", "This workbook belongs to another case type.", {
        file_name: file.fileName,
        workbook_template_id: tid ?? null,
        template_id: tpl.template_id,
      });
    }
    for (const sheet of file.book.sheets) {
      if (!sheet.mark) continue;
      const [roleName, ordinalText] = sheet.mark;
      // An untouched sheet of a questionnaire binds nobody.
      if (!sheet.rows.some((r) => r.key && (r.cells[1] ?? "").trim() !== "")) continue;
      const h = roleName === "case" ? null : bindingOf(app, b, roleName!, Number(ordinalText));
      for (const r of sheet.rows) {
        if (!r.key) continue;
        const text = (r.cells[1] ?? "").trim();
        const where = { sheet: sheet.name, row: r.number };
        const parts = r.key.split(":");
        if (parts[0] === "input" && parts[1]) addInputValue(app, b, h, parts.slice(1).join(":"), text);
        else if (parts[0] === "fact" && h && parts.length === 4) addFactValue(app, b, h, parts[1]!, parts[2]!, parts[3]!, text, where);
      }
    }
    checkChanges(b);
    if (mark.get("application_id")?.[0] && mark.get("application_id")?.[0] !== row.id) {
      b.issues.push({
        code: "other_application",
        severity: "warning",
        sheet: null,
        row: null,
        field: null,
        message: { en: "This workbook was exported from another case of the same type.", zh: "此工作簿导出自同类型的另一个案件。" },
        guidance: { en: "Check the people it is matched with.", zh: "请核对匹配的人员。" },
      });
    }
    return planReply(b, {
      kind: "quillet_workbook",
      form_name: null,
      file_name: file.fileName,
      exported_at: mark.get("exported_at")?.[0] ?? null,
    });
  }
  return pdfPlan(app, ctx, b, file);
}

/** Which form of which template the PDF's fields belong to: the best overlap of box names. */
function matchForm(names: Set<string>, templates: Template[]) {
  let best: { tpl: Template; formId: string; taskKey: string; overlap: number } | null = null;
  for (const tpl of templates) {
    for (const target of tpl.targets) {
      const form = formDescription(target.binding.form_id);
      const overlap = form ? form.fields.filter((f) => names.has(f.path)).length : 0;
      if (overlap > 0 && (!best || overlap > best.overlap))
        best = { tpl, formId: target.binding.form_id, taskKey: target.task_key, overlap };
    }
  }
  return best;
}

function pdfPlan(app: AppContext, ctx: TovaneContext, b: PlanBuilder, file: Extract<Imported, { kind: "pdf" }>): Reply {
  const names = new Set(file.fields.keys());
  const match = matchForm(names, [b.tpl]);
  if (!match) {
    const elsewhere = matchForm(names, TEMPLATES);
    if (elsewhere) {
      throw new ApiError(409, "template_mismatch", "This form belongs to another case type.", {
        file_name: file.fileName,
        form_id: elsewhere.formId,
        template_id: b.tpl.template_id,
      });
    }
    throw notSupportedForm(file.fileName, "unknown_form");
  }
  const form = formDescription(match.formId)!;
  const participants = participantsOf(app, b.row.id);
  // The principal's boxes may be read as another participant's (the same form, filled for the spouse).
  const subject = ctx.query.get("subject");
  let principal = "applicant";
  let principalPrefix = boxPrefix(b.tpl, "applicant", 1);
  if (subject !== null) {
    const m = /^([a-z_]+):([1-9]\d{0,2})$/.exec(subject);
    const held = m ? participants.find((p) => p.role === m[1] && p.ordinal === Number(m[2])) : undefined;
    if (!held) throw new ApiError(404, "not_found", "Nobody takes that place in the case.", { subject });
    principal = held.role;
    principalPrefix = boxPrefix(b.tpl, held.role, held.ordinal);
  } else if (
    [...names].some((n) => n.startsWith("applicant.")) &&
    b.tpl.roles.some((r) => r.role === "applicant") &&
    !participants.some((p) => p.role === "applicant")
  ) {
    const candidates = participants
      .filter((p) => p.person_id)
      .map((p) => ({
        role: p.role,
        ordinal: p.ordinal,
        participant_id: p.id,
        person_id: p.person_id,
        name: personDisplayName(personSummary({ id: p.person_id!, created_at: 0 }, factsOf(app, b.row.account_id, "person", p.person_id!))),
      }));
    throw new ApiError(409, "subject_required", "Choose whose form this is.", {
      form: { form_id: form.form_id, display_name: form.display_name },
      candidates,
    });
  }
  const result = evaluate(app, b.row, ctx.now);
  const task = (result.view.tasks as Record<string, any>[]).find((t) => t.task_key === match.taskKey);
  const boxes = task ? (result.boxes.get(task.task_id) ?? new Map()) : new Map();
  for (const [name, text] of file.fields) {
    if (text === "") continue;
    const path =
      principal !== "applicant" && name.startsWith("applicant.") ? `${principalPrefix}.${name.slice("applicant.".length)}` : name;
    const entry = boxes.get(path) as Record<string, any> | undefined;
    if (!entry) continue;
    const item = entry.item;
    const participant = participants.find((p) => p.id === item.participant_id) ?? null;
    const h: Holder | null = participant ? bindingOf(app, b, participant.role, participant.ordinal) : null;
    if (item.kind === "input") {
      addInputValue(app, b, item.participant_id ? h : null, item.ref, text);
    } else if (h) {
      const field = result.boxFields.get(path);
      if (field)
        addFactValue(app, b, h, item.fact_type, `${item.fact_id ?? "new"}.${item.fact}.${item.ordinal ?? 1}`, field, text, {
          sheet: null,
          row: null,
        });
    }
  }
  checkChanges(b);
  return planReply(b, { kind: "supported_form", form_id: form.form_id, form_name: form.display_name, file_name: file.fileName });
}
