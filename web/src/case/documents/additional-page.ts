// The applicant's additional page: the records a form has no rows left for, built from the case's
// continuation notice and the people's ledgers, laid out on US Letter pages and drawn as a PDF with
// the standard Helvetica fonts. The layout is pure (it takes a text measure) so that its paging can
// be tested; the PDF writer is loaded only when the first page is drawn.
import { valueNamesFor } from '../../records';
import type { FactField, FactTypeDescriptor, LocalizedName } from '../../records';

export interface ContinuationColumn {
  key?: string;
  column?: LocalizedName | string | null;
  display_name?: LocalizedName | string | null;
  values?: unknown[] | null;
  value_names?: Record<string, LocalizedName | string> | null;
}

export interface ContinuationNotice {
  kind?: string;
  code?: string;
  task_id?: string | null;
  participant_id?: string | null;
  slot?: string | null;
  ordinals?: number[] | null;
  fact_ids?: string[] | null;
  columns?: ContinuationColumn[] | null;
  form_id?: string | null;
  form_name?: LocalizedName | string | null;
}

interface BundleRow {
  fact_id: string;
  fact_type: string;
  fields?: Record<string, unknown>;
}

export interface PageBundle {
  person_id?: string;
  full_name?: { value?: unknown } | null;
  given_name?: { value?: unknown } | null;
  family_name?: { value?: unknown } | null;
  uci?: { value?: unknown } | null;
  fact_rows?: readonly BundleRow[] | null;
  [key: string]: unknown;
}

export interface PageSection {
  title: string;
  columns: string[];
  rows: string[][];
}

export interface AdditionalPageData {
  formId: string;
  formName: string;
  applicant: string;
  uci: string;
  sections: PageSection[];
}

export class UnprintableText extends Error {
  override name = 'UnprintableText';
  constructor(readonly text: string) {
    super(`not printable: ${text}`);
  }
}

export const PAGE_TEXT = {
  title: "Applicant's additional page",
  forPrefix: 'For: ',
  notice: 'Prepared for the applicant. This is not a government form. It lists records that do not fit in the form named above.',
  applicant: 'Applicant',
  uci: 'UCI',
  notOnFile: 'Not on file',
  page: 'Page',
  item: 'Item',
  value: 'Value',
  continued: ' (continued)',
  yes: 'Yes',
  no: 'No',
} as const;

// ---- Content -------------------------------------------------------------------------------

const english = (name: LocalizedName | string | null | undefined): string =>
  typeof name === 'string' ? name : (name?.en ?? name?.zh ?? '') || '';

const plain = (value: unknown): string => {
  if (value === null || value === undefined) return '';
  if (typeof value === 'boolean') return value ? PAGE_TEXT.yes : PAGE_TEXT.no;
  if (typeof value === 'string') return value.trim();
  if (typeof value === 'number') return String(value);
  return JSON.stringify(value);
};

const bundleValue = (bundle: PageBundle | undefined, key: string): string => {
  const fact = bundle?.[key] as { value?: unknown } | null | undefined;
  return typeof fact?.value === 'string' ? fact.value.trim() : '';
};

const fieldsOf = (descriptor: FactTypeDescriptor | undefined): FactField[] => descriptor?.correct ?? descriptor?.create ?? [];

const typeName = (descriptor: FactTypeDescriptor | undefined, factType: string) => english(descriptor?.display_name) || factType;
const fieldName = (field: FactField) => english(field.display_name) || field.key;

function fieldText(field: FactField, values: Record<string, unknown>): string {
  const value = values[field.key];
  if (value === null || value === undefined) return '';
  if (typeof value === 'boolean') return value ? PAGE_TEXT.yes : PAGE_TEXT.no;
  const names = valueNamesFor(field, values);
  const named = typeof value === 'string' ? names[value] : undefined;
  return (named && english(named)) || plain(value);
}

function personName(bundle: PageBundle | undefined): string {
  return (
    bundleValue(bundle, 'full_name') || [bundleValue(bundle, 'given_name'), bundleValue(bundle, 'family_name')].filter(Boolean).join(' ')
  );
}

function cellOf(column: ContinuationColumn, index: number): string {
  const value = column.values?.[index];
  if (value === null || value === undefined) return '';
  const named = typeof value === 'string' ? column.value_names?.[value] : undefined;
  return (named && english(named)) || plain(value);
}

const columnName = (column: ContinuationColumn) => english(column.column ?? column.display_name) || column.key || '';

export function buildAdditionalPage(input: {
  notice: ContinuationNotice;
  person: PageBundle;
  descriptors: readonly FactTypeDescriptor[];
  relatives: ReadonlyMap<string, PageBundle>;
}): AdditionalPageData {
  const { notice, person, relatives } = input;
  const descriptors = new Map(input.descriptors.map((d) => [d.fact_type, d]));
  const columns = notice.columns ?? [];
  const sections: PageSection[] = [];
  const byType = new Map<string, PageSection>();
  const rows = person.fact_rows ?? [];

  (notice.fact_ids ?? []).forEach((factId, i) => {
    const row = rows.find((r) => r.fact_id === factId);
    if (!row) return;
    const cells = columns.map((c) => cellOf(c, i));
    const descriptor = descriptors.get(row.fact_type);
    const fields = fieldsOf(descriptor);
    const values = row.fields ?? {};
    const ref = fields.find((f) => f.refers_to === 'person' && typeof values[f.key] === 'string' && relatives.has(values[f.key] as string));
    if (ref) {
      const relative = relatives.get(values[ref.key] as string)!;
      const kindField = fields.find((f) => f.key === 'kind');
      const kind = kindField ? fieldText(kindField, values) : '';
      const title = [kind || typeName(descriptor, row.fact_type), personName(relative)].filter(Boolean).join(': ');
      const sectionRows: string[][] = [];
      for (const field of fields) {
        if (field === ref) continue;
        const text = fieldText(field, values);
        if (text) sectionRows.push([fieldName(field), text]);
      }
      for (const own of relative.fact_rows ?? []) {
        const ownType = descriptors.get(own.fact_type);
        const ownFields = fieldsOf(ownType);
        if (ownFields.some((f) => f.refers_to === 'person')) continue;
        for (const field of ownFields) {
          const text = fieldText(field, own.fields ?? {});
          if (text) sectionRows.push([`${typeName(ownType, own.fact_type)}: ${fieldName(field)}`, text]);
        }
      }
      columns.forEach((c, n) => sectionRows.push([columnName(c), cells[n]!]));
      sections.push({ title, columns: [PAGE_TEXT.item, PAGE_TEXT.value], rows: sectionRows });
      return;
    }
    let section = byType.get(row.fact_type);
    if (!section) {
      section = {
        title: typeName(descriptor, row.fact_type) + PAGE_TEXT.continued,
        columns: [...fields.map(fieldName), ...columns.map(columnName)],
        rows: [],
      };
      byType.set(row.fact_type, section);
      sections.push(section);
    }
    section.rows.push([...fields.map((f) => fieldText(f, values)), ...cells]);
  });

  for (const section of sections) {
    const keep = section.columns.map((_c, k) => section.rows.some((r) => (r[k] ?? '') !== ''));
    section.columns = section.columns.filter((_c, k) => keep[k]);
    section.rows = section.rows.map((r) => r.filter((_c, k) => keep[k]));
  }

  return {
    formId: notice.form_id ?? '',
    formName: english(notice.form_name),
    applicant: personName(person),
    uci: bundleValue(person, 'uci'),
    sections,
  };
}

/** Several notices' pages as one document: the head of the first, the sections of all. */
export function joinAdditionalPages(pages: readonly AdditionalPageData[]): AdditionalPageData | null {
  const first = pages[0];
  if (!first) return null;
  return { ...first, sections: pages.flatMap((p) => p.sections) };
}

// ---- Layout --------------------------------------------------------------------------------

export const GEOMETRY = {
  width: 612,
  height: 792,
  margin: 36,
  contentWidth: 540,
  firstLine: 136,
  lowest: 736,
  tableSize: 7.5,
  lineHeight: 9.5,
  padding: 6,
  boxExtra: 8,
} as const;

/** Width of a text at a size in the regular or bold font. */
export type Measure = (text: string, size: number, bold: boolean) => number;

export type DrawOp =
  | { kind: 'text'; text: string; x: number; y: number; size: number; bold: boolean }
  | { kind: 'box'; x: number; y: number; width: number; height: number; head: boolean };

const words = (text: string) => text.split(/\s+/).filter(Boolean);

export function fitColumnWidths(columns: readonly { word: number; text: number }[], width: number = GEOMETRY.contentWidth): number[] {
  if (columns.length === 0) return [];
  const sumWord = columns.reduce((a, c) => a + c.word, 0);
  if (sumWord >= width) return columns.map((c) => (sumWord > 0 ? (c.word / sumWord) * width : width / columns.length));
  const spare = width - sumWord;
  const wants = columns.map((c) => Math.max(0, c.text - c.word));
  const sumWant = wants.reduce((a, b) => a + b, 0);
  if (sumWant <= spare) return columns.map((c) => Math.max(c.text, c.word) + (spare - sumWant) / columns.length);
  return columns.map((c, i) => c.word + (wants[i]! / sumWant) * spare);
}

/** Column widths of a section, measured over the head (bold) and every cell (regular). */
export function sectionColumnWidths(section: PageSection, measure: Measure): number[] {
  const size = GEOMETRY.tableSize;
  const columns = section.columns.map((head, k) => {
    const texts: [string, boolean][] = [[head, true], ...section.rows.map((r) => [r[k] ?? '', false] as [string, boolean])];
    let word = 0;
    let text = 0;
    for (const [t, bold] of texts) {
      for (const w of words(t)) word = Math.max(word, measure(w, size, bold));
      text = Math.max(text, measure(words(t).join(' '), size, bold));
    }
    return { word: word + GEOMETRY.padding, text: text + GEOMETRY.padding };
  });
  return fitColumnWidths(columns);
}

/** The lines of a cell in a column of width w. */
export function wrapCell(text: string, w: number, measure: Measure, bold: boolean): string[] {
  const size = GEOMETRY.tableSize;
  const limit = w - GEOMETRY.padding + 0.01;
  const lines: string[] = [];
  let line = '';
  const fits = (t: string) => measure(t, size, bold) <= limit;
  for (const word of words(text)) {
    const candidate = line ? `${line} ${word}` : word;
    if (fits(candidate)) {
      line = candidate;
      continue;
    }
    if (line) lines.push(line);
    line = '';
    if (fits(word)) {
      line = word;
      continue;
    }
    // A word too long for the column is broken between characters.
    let piece = '';
    for (const ch of word) {
      if (piece && !fits(piece + ch)) {
        lines.push(piece);
        piece = '';
      }
      piece += ch;
    }
    line = piece;
  }
  if (line) lines.push(line);
  return lines;
}

const boxHeight = (lines: number) => Math.max(1, lines) * GEOMETRY.lineHeight + GEOMETRY.boxExtra;

interface LaidRow {
  cells: string[][];
  bold: boolean;
}

export interface PageLayout {
  pages: DrawOp[][];
}

/** Every page's drawing, footers included. Nothing is drawn below the lowest content line. */
export function layoutAdditionalPage(data: AdditionalPageData, measure: Measure): PageLayout {
  const { height: H, margin, contentWidth, firstLine, lowest, lineHeight, tableSize } = GEOMETRY;
  const pages: DrawOp[][] = [];
  let ops: DrawOp[] = [];
  let top = firstLine;

  const startPage = () => {
    ops = [];
    pages.push(ops);
    ops.push({ kind: 'text', text: PAGE_TEXT.title, x: margin, y: H - 52, size: 13, bold: true });
    ops.push({ kind: 'text', text: PAGE_TEXT.forPrefix + (data.formName || data.formId), x: margin, y: H - 70, size: 9, bold: false });
    ops.push({ kind: 'text', text: PAGE_TEXT.notice, x: margin, y: H - 90, size: 8, bold: false });
    ops.push({
      kind: 'text',
      text: `${PAGE_TEXT.applicant}: ${data.applicant || PAGE_TEXT.notOnFile}`,
      x: margin,
      y: H - 128,
      size: 10,
      bold: true,
    });
    ops.push({ kind: 'text', text: `${PAGE_TEXT.uci}: ${data.uci || PAGE_TEXT.notOnFile}`, x: 320, y: H - 128, size: 10, bold: true });
    top = firstLine;
  };

  const drawRow = (row: LaidRow, widths: number[], from: number, count: number, head: boolean) => {
    const h = boxHeight(count);
    ops.push({ kind: 'box', x: margin, y: H - top - h, width: contentWidth, height: h, head });
    let left = margin;
    row.cells.forEach((lines, k) => {
      lines.slice(from, from + count).forEach((line, n) => {
        ops.push({ kind: 'text', text: line, x: left + 3, y: H - top - 4 - (n + 1) * lineHeight + 2, size: tableSize, bold: row.bold });
      });
      left += widths[k]!;
    });
    top += h;
  };

  const lineCount = (row: LaidRow) => Math.max(1, ...row.cells.map((c) => c.length));

  startPage();
  for (const section of data.sections) {
    const widths = sectionColumnWidths(section, measure);
    const lay = (cells: string[], bold: boolean): LaidRow => ({ cells: cells.map((c, k) => wrapCell(c, widths[k]!, measure, bold)), bold });
    const head = lay(section.columns, true);
    // A head row taller than a page is capped: it repeats on every page of its section.
    const headLines = Math.min(lineCount(head), Math.floor((lowest - firstLine - 36 - GEOMETRY.boxExtra) / lineHeight / 2));
    const rows = section.rows.map((r) => lay(r, false));

    // The top right below the head on a page that this section began: a row that does not fit
    // there is taller than a page and is split across pages instead of moved on for ever.
    let freshTop = -1;
    const drawHead = () => {
      const atFirstLine = top === firstLine;
      ops.push({ kind: 'text', text: section.title, x: margin, y: H - top - 24, size: 11, bold: true });
      top += 36;
      drawRow(head, widths, 0, headLines, true);
      freshTop = atFirstLine ? top : -1;
    };

    const firstHeight = rows[0] ? boxHeight(lineCount(rows[0])) : 0;
    const headSpace = Math.max(60, 36 + boxHeight(headLines));
    if (top > firstLine && top + headSpace + firstHeight > lowest) startPage();
    drawHead();

    for (const row of rows) {
      const total = lineCount(row);
      let from = 0;
      for (;;) {
        const left = total - from;
        if (top + boxHeight(left) <= lowest) {
          drawRow(row, widths, from, left, false);
          break;
        }
        if (top === freshTop) {
          const room = Math.floor((lowest - top - GEOMETRY.boxExtra) / lineHeight);
          drawRow(row, widths, from, room, false);
          from += room;
        }
        startPage();
        drawHead();
      }
    }
  }

  const count = pages.length;
  pages.forEach((page, i) =>
    page.push({ kind: 'text', text: `${PAGE_TEXT.page} ${i + 1}/${count}`, x: GEOMETRY.width - margin - 70, y: 22, size: 8, bold: false }),
  );
  return { pages };
}

/** Every text the page prints, in order, to test against the font before drawing. */
export function pageTexts(data: AdditionalPageData): string[] {
  return [
    data.formName || data.formId,
    data.applicant,
    data.uci,
    ...data.sections.flatMap((s) => [s.title, ...s.columns, ...s.rows.flat()]),
  ].map((t) => words(t).join(' '));
}

// ---- PDF -----------------------------------------------------------------------------------

type PdfLib = typeof import('@cantoo/pdf-lib');
let pdfLib: Promise<PdfLib> | null = null;
const loadPdfLib = () => (pdfLib ??= import('@cantoo/pdf-lib'));

/** A small page drawn once ahead, so that the writer's first real page runs code already warm. */
const WARM_UP_PAGE: AdditionalPageData = {
  formId: 'warm-up',
  formName: 'Warm-up',
  applicant: 'Applicant',
  uci: '',
  sections: [{ title: 'Address (continued)', columns: ['Street', 'From'], rows: [['1 Main Street', '2001-01-01']] }],
};

/**
 * Loads the PDF writer (a large part of the interface) and draws a small page with it (which also
 * decodes the page's two fonts), before the first page needs them.
 */
export function preloadPdfWriter(): void {
  void loadPdfLib()
    .then(
      () => renderAdditionalPagePdf(WARM_UP_PAGE),
      // A failed load is tried again by the page that needs it.
      () => (pdfLib = null),
    )
    // What fails here fails again, and is reported, where a page is drawn.
    .catch(() => undefined);
}

export async function renderAdditionalPagePdf(data: AdditionalPageData): Promise<Uint8Array> {
  const lib = await loadPdfLib();
  const doc = await lib.PDFDocument.create();
  const regular = await doc.embedFont(lib.StandardFonts.Helvetica);
  const bold = await doc.embedFont(lib.StandardFonts.HelveticaBold);
  // The writer would print "?" for a character outside the font's encoding (WinAnsi): refuse instead.
  const printable = new Set(regular.getCharacterSet());
  for (const text of pageTexts(data)) {
    for (const ch of text) if (!printable.has(ch.codePointAt(0)!)) throw new UnprintableText(text);
  }
  const measure: Measure = (text, size, isBold) => (isBold ? bold : regular).widthOfTextAtSize(text, size);
  const layout = layoutAdditionalPage(data, measure);
  const border = lib.rgb(0.78, 0.8, 0.84);
  for (const ops of layout.pages) {
    const page = doc.addPage([GEOMETRY.width, GEOMETRY.height]);
    for (const op of ops) {
      if (op.kind === 'box') {
        page.drawRectangle({
          x: op.x,
          y: op.y,
          width: op.width,
          height: op.height,
          borderWidth: 0.4,
          borderColor: border,
          color: op.head ? lib.grayscale(0.91) : lib.rgb(1, 1, 1),
        });
      } else {
        page.drawText(op.text, { x: op.x, y: op.y, size: op.size, font: op.bold ? bold : regular, color: lib.rgb(0, 0, 0) });
      }
    }
  }
  doc.setTitle(PAGE_TEXT.title);
  return doc.save();
}
