// The service's workbooks (written and read with exceljs) and the zip archive of several of them.
// Every workbook carries a hidden sheet that marks it as ours and says what it holds, and its
// sheets a hidden third column with the key of each row, so an edited export can be read back.
import ExcelJS from "exceljs";
import { crc32 } from "node:zlib";

export interface Sheet {
  name: string;
  rows: string[][];
  /** Per row, the key it is read back by (none for headings). */
  keys?: (string | null)[];
}

export interface ZipEntry {
  name: string;
  data: Buffer;
}

/** The name of the hidden sheet that marks a workbook as this service's. */
export const MARK_SHEET = "_quillet";
export const WORKBOOK_KIND = "quillet_workbook";

/** The DOS time and date of an instant (UTC), as zip headers carry them. */
function dosStamp(ms: number): { time: number; date: number } {
  const d = new Date(ms);
  const year = Math.max(1980, d.getUTCFullYear());
  return {
    time: (d.getUTCHours() << 11) | (d.getUTCMinutes() << 5) | (d.getUTCSeconds() >> 1),
    date: ((year - 1980) << 9) | ((d.getUTCMonth() + 1) << 5) | d.getUTCDate(),
  };
}

/** A zip archive of the entries, stored, with UTF-8 names. */
export function zipArchive(entries: ZipEntry[], now: number): Buffer {
  const { time, date } = dosStamp(now);
  const locals: Buffer[] = [];
  const centrals: Buffer[] = [];
  let offset = 0;
  for (const entry of entries) {
    const name = Buffer.from(entry.name, "utf8");
    const crc = crc32(entry.data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6);
    local.writeUInt16LE(0, 8);
    local.writeUInt16LE(time, 10);
    local.writeUInt16LE(date, 12);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(entry.data.length, 18);
    local.writeUInt32LE(entry.data.length, 22);
    local.writeUInt16LE(name.length, 26);
    local.writeUInt16LE(0, 28);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt16LE(0, 10);
    central.writeUInt16LE(time, 12);
    central.writeUInt16LE(date, 14);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(entry.data.length, 20);
    central.writeUInt32LE(entry.data.length, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, name, entry.data);
    centrals.push(central, name);
    offset += local.length + name.length + entry.data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

/** Sheet names the format accepts: at most 31 characters, none of []:*?/\, unique ignoring case. */
export function sheetNames(names: string[]): string[] {
  const used = new Set<string>([MARK_SHEET]);
  return names.map((raw, i) => {
    const base =
      raw
        .replace(/[[\]:*?/\\]/g, " ")
        .trim()
        .slice(0, 31) || `Sheet ${i + 1}`;
    let name = base;
    for (let n = 2; used.has(name.toLowerCase()); n++) name = `${base.slice(0, 31 - String(n).length - 1)} ${n}`;
    used.add(name.toLowerCase());
    return name;
  });
}

/**
 * A workbook of text sheets, with the hidden mark sheet holding `mark` (one row per key, its
 * values after it) and, per sheet, a row "sheet", its name and the values of `sheetMarks`.
 */
export async function writeWorkbook(sheets: Sheet[], mark: [string, ...string[]][], sheetMarks: string[][], now: number): Promise<Buffer> {
  const book = new ExcelJS.Workbook();
  book.creator = "Quillet";
  book.created = new Date(now);
  book.modified = new Date(now);
  const names = sheetNames(sheets.map((s) => s.name));
  sheets.forEach((sheet, i) => {
    const ws = book.addWorksheet(names[i]!);
    for (const cells of sheet.rows) ws.addRow(cells);
    if (sheet.keys) {
      // The key of each row sits in the column after the values, hidden.
      const keyColumn = Math.max(2, ...sheet.rows.map((row) => row.length)) + 1;
      sheet.keys.forEach((key, r) => {
        if (key) ws.getRow(r + 1).getCell(keyColumn).value = key;
      });
      ws.getColumn(keyColumn).hidden = true;
    }
    ws.getColumn(1).width = 48;
    ws.getColumn(2).width = 40;
  });
  const markSheet = book.addWorksheet(MARK_SHEET, { state: "veryHidden" });
  for (const row of mark) markSheet.addRow(row);
  sheetMarks.forEach((values, i) => markSheet.addRow(["sheet", names[i]!, ...values]));
  return Buffer.from(await book.xlsx.writeBuffer());
}

export interface ReadRow {
  /** 1-based, as the spreadsheet shows it. */
  number: number;
  cells: string[];
  key: string | null;
}

export interface ReadSheet {
  name: string;
  rows: ReadRow[];
  /** The values the mark sheet gives this sheet. */
  mark: string[] | null;
}

export interface ReadWorkbook {
  mark: Map<string, string[]>;
  sheets: ReadSheet[];
}

/** A cell as text, whatever the editor made of it (numbers, dates, rich text, formulas). */
function cellText(value: ExcelJS.CellValue): string {
  if (value === null || value === undefined) return "";
  if (value instanceof Date) return value.toISOString().slice(0, 10);
  if (typeof value === "object") {
    const v = value as unknown as Record<string, unknown>;
    if (Array.isArray(v.richText)) return (v.richText as { text: string }[]).map((x) => x.text).join("");
    if ("result" in v) return cellText(v.result as ExcelJS.CellValue);
    if (typeof v.text === "string") return v.text;
    return "";
  }
  return String(value);
}

/**
 * Reads a workbook; null when the bytes are no workbook. The key of a row is the text of the
 * last hidden column of its sheet, when it has one.
 */
export async function readWorkbook(bytes: Buffer): Promise<ReadWorkbook | null> {
  const book = new ExcelJS.Workbook();
  try {
    await book.xlsx.load(bytes as unknown as ArrayBuffer);
  } catch {
    return null;
  }
  const mark = new Map<string, string[]>();
  const sheetMarks = new Map<string, string[]>();
  const markSheet = book.getWorksheet(MARK_SHEET);
  markSheet?.eachRow((row) => {
    const values = (row.values as ExcelJS.CellValue[]).slice(1).map(cellText);
    if (values[0] === "sheet" && values[1]) sheetMarks.set(values[1], values.slice(2));
    else if (values[0]) mark.set(values[0], values.slice(1));
  });
  const sheets: ReadSheet[] = [];
  book.eachSheet((ws) => {
    if (ws.name === MARK_SHEET) return;
    let keyColumn = 0;
    for (let c = 1; c <= ws.columnCount; c++) if (ws.getColumn(c).hidden) keyColumn = c;
    const rows: ReadRow[] = [];
    ws.eachRow((row, number) => {
      const values = (row.values as ExcelJS.CellValue[]).slice(1).map(cellText);
      const key = keyColumn ? values[keyColumn - 1]?.trim() || null : null;
      rows.push({ number, cells: keyColumn ? values.slice(0, keyColumn - 1) : values, key });
    });
    sheets.push({ name: ws.name, rows, mark: sheetMarks.get(ws.name) ?? null });
  });
  return { mark, sheets };
}
