// The fillable PDF of each form, made once per process at its first use, and the filling of it:
// every box is an AcroForm field named by its path (text fields, check boxes, radio groups,
// drop-downs), laid out on as many pages as the form needs.
import {
  PDFBool,
  PDFCheckBox,
  PDFDocument,
  PDFDropdown,
  PDFName,
  PDFRadioGroup,
  ParseSpeeds,
  PDFTextField,
  StandardFonts,
  rgb,
  type PDFFont,
} from "@cantoo/pdf-lib";
import type { FormSchema } from "./forms.ts";

const PAGE = { width: 612, height: 792 };
const MARGIN = 48;
const ROW = 21;

/** Text the standard font can draw (labels are shown in English only). */
function printable(text: string): string {
  return text.replace(/[^\x20-\x7e]/g, "?");
}

async function buildBlank(schema: FormSchema): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  doc.setTitle(`${schema.display_name.en} (${schema.resolved_revision.revision_id})`);
  doc.setProducer("Quillet stand-in PDF form service");
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const bold = await doc.embedFont(StandardFonts.HelveticaBold);
  const form = doc.getForm();
  const pages = Array.from({ length: schema.pages }, (_, i) => {
    const page = doc.addPage([PAGE.width, PAGE.height]);
    page.drawText(printable(schema.display_name.en), { x: MARGIN, y: PAGE.height - MARGIN, size: 14, font: bold });
    page.drawText(`${schema.form_id} · page ${i + 1} of ${schema.pages}`, { x: MARGIN, y: PAGE.height - MARGIN - 16, size: 8, font });
    return page;
  });
  // Rows share the page's height between its boxes, at most ROW points each.
  const perPage = new Map<number, number>();
  for (const f of schema.fields) perPage.set(f.pdf.page, (perPage.get(f.pdf.page) ?? 0) + 1);
  const row = Math.min(ROW, (PAGE.height - 2 * MARGIN - 44) / Math.max(1, ...perPage.values()));
  const placed = new Map<number, number>();
  schema.fields.forEach((field) => {
    const page = pages[field.pdf.page]!;
    const index = placed.get(field.pdf.page) ?? 0;
    placed.set(field.pdf.page, index + 1);
    const y = PAGE.height - MARGIN - 44 - index * row;
    const label = `${printable(field.label.en)}${field.required ? " *" : ""}`;
    page.drawText(label.slice(0, 48), { x: MARGIN, y: y + 4, size: 8, font, color: rgb(0.2, 0.2, 0.2) });
    const box = { x: 260, y, width: PAGE.width - 260 - MARGIN, height: Math.min(15, row - 2), font: font as PDFFont };
    switch (field.pdf.kind) {
      case "checkbox":
        form.createCheckBox(field.path).addToPage(page, { ...box, width: box.height, height: box.height });
        break;
      case "radio": {
        const group = form.createRadioGroup(field.path);
        const options = field.options ?? [];
        const step = box.width / Math.max(1, options.length);
        options.forEach((option, k) => {
          group.addOptionToPage(option, page, { x: box.x + k * step, y, width: box.height, height: box.height });
          page.drawText(printable(option).slice(0, 18), { x: box.x + k * step + 15, y: y + 3, size: 7, font });
        });
        break;
      }
      case "dropdown": {
        const dropdown = form.createDropdown(field.path);
        dropdown.setOptions(field.options ?? []);
        dropdown.addToPage(page, box);
        break;
      }
      default: {
        const text = form.createTextField(field.path);
        if (field.max_length) text.setMaxLength(field.max_length);
        text.addToPage(page, box);
      }
    }
  });
  // Plain objects (no object streams): a fill parses them much faster.
  return doc.save({ useObjectStreams: false });
}

const blanks = new Map<string, Promise<Uint8Array>>();

/** The form's blank fillable PDF (made at its first use and kept for the life of the process). */
export function blankPdf(schema: FormSchema): Promise<Uint8Array> {
  const key = `${schema.form_id}@${schema.resolved_revision.revision_id}`;
  let blank = blanks.get(key);
  if (!blank) {
    blank = buildBlank(schema);
    blanks.set(key, blank);
    blank.catch(() => blanks.delete(key));
  }
  return blank;
}

type PdfField = ReturnType<ReturnType<PDFDocument["getForm"]>["getFields"]>[number];

function loadBlank(schema: FormSchema): Promise<PDFDocument> {
  // Parsed in one go: the library otherwise yields to the event loop every few objects.
  return blankPdf(schema).then((bytes) => PDFDocument.load(bytes, { parseSpeed: ParseSpeeds.Fastest, updateMetadata: false }));
}

/** Puts each value into its field; answers the fields it changed. */
function setValues(fields: Map<string, PdfField>, schema: FormSchema, data: Record<string, unknown>): PdfField[] {
  const changed: PdfField[] = [];
  for (const field of schema.fields) {
    const value = data[field.path];
    if (value === undefined || value === null || value === "") continue;
    const text = String(value);
    const pdfField = fields.get(field.path);
    if (!pdfField) continue;
    if (pdfField instanceof PDFTextField) pdfField.setText(text);
    else if (pdfField instanceof PDFCheckBox) {
      if (text === "yes" || text === "true") pdfField.check();
      else pdfField.uncheck();
    } else if (pdfField instanceof PDFRadioGroup) pdfField.select(text);
    else if (pdfField instanceof PDFDropdown) pdfField.select(text);
    changed.push(pdfField);
  }
  return changed;
}

function clearValues(fields: PdfField[]): void {
  for (const f of fields) {
    if (f instanceof PDFTextField) f.setText(undefined);
    else if (f instanceof PDFCheckBox) f.uncheck();
    else if (f instanceof PDFRadioGroup || f instanceof PDFDropdown) f.clear();
  }
}

interface ParsedBlank {
  doc: PDFDocument;
  /** Looked up once: finding a field by its name walks the whole form every time. */
  fields: Map<string, PdfField>;
}

/** Parsed blanks per form for the editable fills, each used by one fill at a time; a fill finding none free parses another. */
const parsed = new Map<string, ParsedBlank[]>();

async function parseBlank(schema: FormSchema): Promise<ParsedBlank> {
  const doc = await loadBlank(schema);
  // The viewer draws the text fields' appearances from their values, which keeps the fill quick
  // (check boxes and radio buttons carry theirs already).
  doc.getForm().acroForm.dict.set(PDFName.of("NeedAppearances"), PDFBool.True);
  return {
    doc,
    fields: new Map(
      doc
        .getForm()
        .getFields()
        .map((f) => [f.getName(), f]),
    ),
  };
}

/**
 * The form filled with the data (values already validated against the schema): each value goes
 * into its field; a check box is ticked by "yes" or "true". Flattened, the fields become part of
 * the page; otherwise they stay editable.
 */
export async function fillPdf(schema: FormSchema, data: Record<string, unknown>, flatten: boolean): Promise<Uint8Array> {
  if (flatten) {
    const doc = await loadBlank(schema);
    const form = doc.getForm();
    setValues(new Map(form.getFields().map((f) => [f.getName(), f])), schema, data);
    form.flatten();
    return doc.save({ objectsPerTick: Infinity });
  }
  // A parsed blank is filled, written and emptied again, then handed to the next fill of the form.
  const key = `${schema.form_id}@${schema.resolved_revision.revision_id}`;
  const free = parsed.get(key) ?? [];
  parsed.set(key, free);
  const blank = free.pop() ?? (await parseBlank(schema));
  const changed = setValues(blank.fields, schema, data);
  try {
    return await blank.doc.save({ updateFieldAppearances: false, objectsPerTick: Infinity });
  } finally {
    clearValues(changed);
    free.push(blank);
  }
}
