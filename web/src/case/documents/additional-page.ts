// The applicant's additional page: the records a form has no rows left for, built from the case's
// continuation notice and the people's ledgers, laid out on US Letter pages and drawn as a PDF with
// the standard Helvetica fonts. The layout is pure (it takes a text measure) so that its paging can
// be tested. The PDF writer is loaded lazily; a page's drawing (its layout and compressed content
// streams) can be made ahead of its save, which then only writes the document around it.
import type { PDFFont } from '@cantoo/pdf-lib';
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

/** A person's rows by id, the first of each id as a search from the start finds it. */
export function rowsById(person: PageBundle): ReadonlyMap<string, BundleRow> {
  const rows = new Map<string, BundleRow>();
  for (const row of person.fact_rows ?? []) if (!rows.has(row.fact_id)) rows.set(row.fact_id, row);
  return rows;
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
  const rows = rowsById(person);

  (notice.fact_ids ?? []).forEach((factId, i) => {
    const row = rows.get(factId);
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
  const steps = layoutSteps(data, measure);
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

/** Rows laid out between two steps of the layout. */
const ROWS_A_STEP = 20;

/** The layout in steps, for a caller that stops between them: one after a section's widths and every few rows. */
export function* layoutSteps(data: AdditionalPageData, measure: Measure): Generator<void, PageLayout> {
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
    yield;
    const lay = (cells: string[], bold: boolean): LaidRow => ({ cells: cells.map((c, k) => wrapCell(c, widths[k]!, measure, bold)), bold });
    const head = lay(section.columns, true);
    // A head row taller than a page is capped: it repeats on every page of its section.
    const headLines = Math.min(lineCount(head), Math.floor((lowest - firstLine - 36 - GEOMETRY.boxExtra) / lineHeight / 2));
    const rows: LaidRow[] = [];
    for (const row of section.rows) {
      rows.push(lay(row, false));
      if (rows.length % ROWS_A_STEP === 0) yield;
    }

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

/** The texts a font's measure remembers before it starts afresh. */
const KNOWN_TEXTS = 20_000;

/**
 * A font's widths by character and its kerning by pair of characters, in thousandths of the size,
 * each read from the writer once a session. The writer's own measure adds whole thousandths, so a
 * sum here is the writer's width exactly.
 */
export class FontMetrics {
  private readonly widths = new Map<number, number>();
  private readonly kerns = new Map<number, number>();
  private readonly codes = new Map<number, string>();
  private readonly known = new Map<string, number>();

  constructor(private readonly font: PDFFont) {}

  private width(code: number): number {
    let width = this.widths.get(code);
    if (width === undefined) {
      width = this.font.widthOfTextAtSize(String.fromCodePoint(code), 1000);
      this.widths.set(code, width);
    }
    return width;
  }

  private kern(left: number, right: number): number {
    const key = left * 0x110000 + right;
    let kern = this.kerns.get(key);
    if (kern === undefined) {
      kern = this.font.widthOfTextAtSize(String.fromCodePoint(left, right), 1000) - this.width(left) - this.width(right);
      this.kerns.set(key, kern);
    }
    return kern;
  }

  /**
   * A text's width in thousandths: when the text before its last space was measured, that width
   * and the characters from there on. A layout measures a cell line by line, each line one word
   * longer than the one measured before it.
   */
  private units(text: string): number {
    const known = this.known.get(text);
    if (known !== undefined) return known;
    let total = 0;
    let previous = -1;
    let from = 0;
    const space = text.lastIndexOf(' ');
    const head = space > 0 ? this.known.get(text.slice(0, space)) : undefined;
    if (head !== undefined) {
      total = head;
      previous = text.codePointAt(space - 1)!;
      // The second half of a pair of surrogates: the character is the pair.
      if (previous >= 0xdc00 && previous <= 0xdfff && space > 1) previous = text.codePointAt(space - 2)!;
      from = space;
    }
    for (let i = from; i < text.length;) {
      const code = text.codePointAt(i)!;
      i += code > 0xffff ? 2 : 1;
      total += this.width(code);
      if (previous >= 0) total += this.kern(previous, code);
      previous = code;
    }
    if (this.known.size >= KNOWN_TEXTS) this.known.clear();
    this.known.set(text, total);
    return total;
  }

  /** The width of a printable text at a size, as the writer measures it. */
  measure(text: string, size: number): number {
    return this.units(text) * (size / 1000);
  }

  /** A line of text as the hex string of its character codes in the font's encoding. */
  hex(text: string, printable: ReadonlySet<number>, whole: string): string {
    let hex = '';
    for (const ch of text) {
      const code = ch.codePointAt(0)!;
      let byte = this.codes.get(code);
      if (byte === undefined) {
        if (!printable.has(code)) throw new UnprintableText(whole);
        byte = this.font.encodeText(ch).toString().slice(1, -1);
        this.codes.set(code, byte);
      }
      hex += byte;
    }
    return hex;
  }
}

/** What the pages are drawn with, made once a session: the library, the fonts' measures, the characters they print. */
interface Writer {
  lib: PdfLib;
  regular: FontMetrics;
  bold: FontMetrics;
  printable: ReadonlySet<number>;
  /** A page's operators compressed as a FlateDecode stream's contents. */
  compress: (content: string) => Promise<Uint8Array>;
}

let writer: Promise<Writer> | null = null;
const loadWriter = () =>
  (writer ??= loadPdfLib().then(
    async (lib) => {
      // Each font's decoding is a task of its own, after the module's: the page answers input between.
      const turn = () => new Promise((resolve) => setTimeout(resolve, 0));
      await turn();
      const doc = await lib.PDFDocument.create();
      const regular = await doc.embedFont(lib.StandardFonts.Helvetica);
      await turn();
      const bold = await doc.embedFont(lib.StandardFonts.HelveticaBold);
      const context = lib.PDFContext.create();
      const compress = (content: string): Promise<Uint8Array> => {
        if (typeof CompressionStream !== 'function' || typeof Response !== 'function')
          return Promise.resolve(context.flateStream(content).getContents());
        // The browser's own zlib, off the page's thread.
        const deflate = new CompressionStream('deflate');
        const input = deflate.writable.getWriter();
        // A failed write fails the read below, where it is reported.
        input.write(new TextEncoder().encode(content)).catch(() => undefined);
        input.close().catch(() => undefined);
        return new Response(deflate.readable).arrayBuffer().then((buffer) => new Uint8Array(buffer));
      };
      return {
        lib,
        regular: new FontMetrics(regular),
        bold: new FontMetrics(bold),
        printable: new Set(regular.getCharacterSet()),
        compress,
      };
    },
    (error: unknown) => {
      // A failed load is tried again by the next page.
      pdfLib = null;
      writer = null;
      throw error;
    },
  ));

/** The resource names of the two fonts on every page. */
const FONT_KEYS = { regular: 'Helvetica', bold: 'Helvetica-Bold' } as const;

/**
 * The operators of one page, written out as text: the same operators, with the same numbers, that
 * the writer's drawText and drawRectangle put down for these calls, without building an object for
 * each operator and operand.
 */
function pageContent(ops: readonly DrawOp[], w: Writer): string {
  const num = w.lib.numberToString;
  const out: string[] = [];
  for (const op of ops) {
    if (op.kind === 'box') {
      out.push(
        'q',
        `1 0 0 1 ${num(op.x)} ${num(op.y + op.height)} cm`,
        '1 0 0 1 0 0 cm',
        '1 0 0 1 0 0 cm',
        '1 0 0 -1 0 0 cm',
        op.head ? '0.91 g' : '1 1 1 rg',
        '0.78 0.8 0.84 RG',
        '0.4 w',
        '[] 0 d',
        '0 0 m',
        `${num(op.width)} 0 l`,
        `${num(op.width)} ${num(op.height)} l`,
        `0 ${num(op.height)} l`,
        'h',
        'B',
        'Q',
      );
    } else {
      const font = op.bold ? w.bold : w.regular;
      out.push(
        'q',
        'BT',
        '0 0 0 rg',
        `/${op.bold ? FONT_KEYS.bold : FONT_KEYS.regular} ${num(op.size)} Tf`,
        '24 TL',
        `1 0 0 1 ${num(op.x)} ${num(op.y)} Tm`,
      );
      // As drawText does: tabs and the like become spaces, a line break starts a new line.
      for (const line of op.text
        .replace(/\t|\u0085|\u2028|\u2029/g, '    ')
        .replace(/[\b\v]/g, '')
        .split(/[\r\n\f]/)) {
        out.push(`<${font.hex(line, w.printable, op.text)}> Tj`, 'T*');
      }
      out.push('ET', 'Q');
    }
  }
  out.push('');
  return out.join('\n');
}

/** Runs a task when the browser is idle, or soon where it cannot tell; answers its cancel. */
export function whenIdle(task: () => void, timeout = 2000): () => void {
  if (typeof requestIdleCallback === 'function') {
    const id = requestIdleCallback(task, { timeout });
    return () => cancelIdleCallback(id);
  }
  const id = setTimeout(task, 50);
  return () => clearTimeout(id);
}

/** The longest a drawing ahead keeps the page busy before it lets the page answer its input. */
const SLICE_MS = 8;

/** Resolves in a task of its own, after what the page has waiting (input, replies), without a timer's delay. */
const nextTask = () =>
  new Promise<void>((resolve) => {
    if (typeof MessageChannel !== 'function') {
      setTimeout(resolve, 0);
      return;
    }
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });

/**
 * The pace of a drawing: one drawn ahead works in short slices, each in a task of its own, until a
 * save needs it and it goes on at once; a save's own drawing never stops.
 */
class Pace {
  private sliceEnd = 0;

  constructor(private ahead: boolean) {}

  hurry(): void {
    this.ahead = false;
  }

  /** Lets the page answer what is waiting when this slice is spent. */
  async pause(): Promise<void> {
    if (!this.ahead) return;
    const now = performance.now();
    if (this.sliceEnd === 0) this.sliceEnd = now + SLICE_MS;
    if (now < this.sliceEnd) return;
    await nextTask();
    this.sliceEnd = performance.now() + SLICE_MS;
  }
}

/** Each page's content stream, compressed: the work of a page but its document's few objects. */
async function drawPages(data: AdditionalPageData, pace: Pace): Promise<Uint8Array[]> {
  const w = await loadWriter();
  // The writer would print "?" for a character outside the font's encoding (WinAnsi): refuse instead.
  for (const text of pageTexts(data)) {
    for (const ch of text) if (!w.printable.has(ch.codePointAt(0)!)) throw new UnprintableText(text);
  }
  const measure: Measure = (text, size, bold) => (bold ? w.bold : w.regular).measure(text, size);
  const steps = layoutSteps(data, measure);
  let step = steps.next();
  while (!step.done) {
    await pace.pause();
    step = steps.next();
  }
  const contents: Promise<Uint8Array>[] = [];
  for (const ops of step.value.pages) {
    await pace.pause();
    contents.push(w.compress(pageContent(ops, w)));
  }
  return Promise.all(contents);
}

/** The last pages drawn, by their data, so that a page drawn ahead is not drawn again when saved. */
const drawings = new Map<string, { drawn: Promise<Uint8Array[]>; pace: Pace }>();
const DRAWINGS_KEPT = 8;

function drawingOf(data: AdditionalPageData, ahead: boolean): Promise<Uint8Array[]> {
  const key = JSON.stringify(data);
  let drawing = drawings.get(key);
  if (drawing) {
    drawings.delete(key);
    if (!ahead) drawing.pace.hurry();
  } else {
    const pace = new Pace(ahead);
    const drawn = drawPages(data, pace);
    drawing = { drawn, pace };
    drawn.catch(() => drawings.get(key)?.drawn === drawn && drawings.delete(key));
  }
  drawings.set(key, drawing);
  if (drawings.size > DRAWINGS_KEPT) drawings.delete(drawings.keys().next().value!);
  return drawing.drawn;
}

/** Draws a page ahead of its save, in the browser's idle time. */
export function prepareAdditionalPage(data: AdditionalPageData): void {
  // What fails here fails again, and is reported, where the page is saved.
  drawingOf(data, true).catch(() => undefined);
}

/** A small page drawn once ahead, so that the writer's first real page runs code already warm. */
const WARM_UP_PAGE: AdditionalPageData = {
  formId: 'warm-up',
  formName: 'Warm-up',
  applicant: 'Applicant',
  uci: '',
  sections: [{ title: 'Address (continued)', columns: ['Street', 'From'], rows: [['1 Main Street', '2001-01-01']] }],
};

/** Whether a document has been written this session. */
let written = false;

/**
 * Loads the PDF writer (a large part of the interface) and decodes its two fonts, before the first
 * page needs them; then, at idle, writes a small page with it unless a page is written already.
 */
export function preloadPdfWriter(): void {
  loadWriter().then(
    () =>
      whenIdle(() => {
        // What fails here fails again, and is reported, where a page is saved.
        if (!written) renderAdditionalPagePdf(WARM_UP_PAGE).catch(() => undefined);
      }),
    () => undefined,
  );
}

export async function renderAdditionalPagePdf(data: AdditionalPageData): Promise<Uint8Array> {
  const contents = await drawingOf(data, false);
  const { lib } = await loadWriter();
  const doc = await lib.PDFDocument.create();
  const regular = await doc.embedFont(lib.StandardFonts.Helvetica);
  const bold = await doc.embedFont(lib.StandardFonts.HelveticaBold);
  const regularKey = lib.PDFName.of(FONT_KEYS.regular);
  const boldKey = lib.PDFName.of(FONT_KEYS.bold);
  for (const content of contents) {
    const page = doc.addPage([GEOMETRY.width, GEOMETRY.height]);
    page.node.setFontDictionary(regularKey, regular.ref);
    page.node.setFontDictionary(boldKey, bold.ref);
    page.node.addContentStream(doc.context.register(doc.context.stream(content, { Filter: 'FlateDecode' })));
  }
  doc.setTitle(PAGE_TEXT.title);
  written = true;
  return doc.save();
}
