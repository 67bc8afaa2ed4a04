// Checks the values of a fact write against its fact type's descriptor.
import { ApiError } from "../http.ts";
import type { Condition, FactTypeDescriptor, FieldDescriptor, Text2 } from "./catalog.ts";

export type Fields = Record<string, unknown>;

export interface ValidationDetail {
  loc: (string | number)[];
  msg: string;
  type: string;
  field: string;
  message: Text2;
  minimum?: number;
  maximum?: number;
}

export function inputInvalid(detail: Omit<ValidationDetail, "loc"> & { loc?: ValidationDetail["loc"] }, status = 422): ApiError {
  const full: ValidationDetail = { loc: ["body", detail.field], ...detail };
  return new ApiError(status, "input_invalid", detail.message.en, [full]);
}

export function invalidRequest(field: string, en: string, zh: string): ApiError {
  return new ApiError(422, "invalid_request", en, [{ loc: ["body", field], msg: en, type: "invalid_request", field, message: { en, zh } }]);
}

/** One formatter per zone: making one costs far more than formatting with it. */
const dayFormats = new Map<string, Intl.DateTimeFormat>();

/** "YYYY-MM-DD" of the day `ms` falls on in the zone (default America/Vancouver, the forms' day). */
export function dayIn(ms: number, timeZone = "America/Vancouver"): string {
  let format = dayFormats.get(timeZone);
  if (!format) {
    format = new Intl.DateTimeFormat("en-CA", { timeZone, year: "numeric", month: "2-digit", day: "2-digit" });
    dayFormats.set(timeZone, format);
  }
  return format.format(new Date(ms));
}

export function isIsoDate(value: unknown): value is string {
  if (typeof value !== "string" || !/^\d{4}-\d{2}-\d{2}$/.test(value)) return false;
  const [y, m, d] = value.split("-").map(Number) as [number, number, number];
  if (y < 1900 || y > 2100 || m < 1 || m > 12) return false;
  return d >= 1 && d <= new Date(Date.UTC(y, m, 0)).getUTCDate();
}

function asText(value: unknown): string {
  if (value === null || value === undefined) return "";
  if (typeof value === "boolean") return value ? "true" : "false";
  return String(value).trim();
}

export function filled(value: unknown): boolean {
  return asText(value) !== "";
}

/** Whether a condition holds over the values; an unknown shape gives `unknown`. */
export function holds(condition: Condition | undefined, values: Fields, unknown = false): boolean {
  if (!condition) return true;
  const c = condition as Record<string, unknown>;
  if (Array.isArray(c.all)) return (c.all as Condition[]).every((x) => holds(x, values, unknown));
  if (typeof c.field !== "string") return unknown;
  const v = asText(values[c.field]);
  if (Array.isArray(c.values)) return v !== "" && (c.values as unknown[]).map(asText).includes(v);
  if (Array.isArray(c.not_values)) return v !== "" && !(c.not_values as unknown[]).map(asText).includes(v);
  if (typeof c.present === "boolean") return (v !== "") === c.present;
  return unknown;
}

const isShown = (f: FieldDescriptor, values: Fields) => holds(f.shown_when, values, true);
const isRequired = (f: FieldDescriptor, values: Fields) =>
  isShown(f, values) && !f.checkbox && (f.required === true || (f.required_when !== undefined && holds(f.required_when, values)));

function allowedValues(f: FieldDescriptor, values: Fields): string[] | null {
  if (f.enum_by) {
    const chosen = asText(values[f.enum_by.field]);
    return f.enum_by.cases[chosen] ?? f.enum ?? null;
  }
  return f.enum ?? null;
}

const fieldName = (f: FieldDescriptor) => f.display_name;

/** Checks one value's type and limits; answers the normalised value (null to clear). */
function checkValue(f: FieldDescriptor, raw: unknown, today: string): unknown {
  if (raw === null || raw === "") return null;
  const bad = (msg: string, zh: string, type: string, extra: Partial<ValidationDetail> = {}) =>
    inputInvalid({
      field: f.key,
      msg,
      type,
      message: { en: `${fieldName(f).en}: ${msg}`, zh: `${fieldName(f).zh}：${zh}` },
      ...extra,
    });
  switch (f.type) {
    case "boolean":
      if (typeof raw !== "boolean") throw bad("must be true or false.", "必须为是或否。", "bool_type");
      return raw;
    case "integer":
    case "number": {
      if (typeof raw !== "number" || !Number.isFinite(raw) || (f.type === "integer" && !Number.isInteger(raw))) {
        throw bad(
          f.type === "integer" ? "must be a whole number." : "must be a number.",
          "必须为数字。",
          `${f.type === "integer" ? "int" : "float"}_type`,
        );
      }
      if (f.minimum !== undefined && raw < f.minimum) {
        throw bad(`must be at least ${f.minimum}.`, `不能小于 ${f.minimum}。`, "greater_than_equal", { minimum: f.minimum });
      }
      if (f.maximum !== undefined && raw > f.maximum) {
        throw bad(`must be at most ${f.maximum}.`, `不能大于 ${f.maximum}。`, "less_than_equal", { maximum: f.maximum });
      }
      return raw;
    }
    case "date": {
      if (!isIsoDate(raw)) throw bad("must be a date as YYYY-MM-DD, 1900 or later.", "必须为 YYYY-MM-DD 格式的日期。", "date_type");
      if (f.not_after === "today" && raw > today) throw bad("cannot be in the future.", "不能晚于今天。", "date_future");
      return raw;
    }
    default: {
      if (typeof raw !== "string") throw bad("must be a text.", "必须为文字。", "string_type");
      const value = raw.trim();
      if (value === "") return null;
      if (f.max_length !== undefined && value.length > f.max_length) {
        throw bad(`must be at most ${f.max_length} characters.`, `不能超过 ${f.max_length} 个字符。`, "string_too_long", {
          maximum: f.max_length,
        });
      }
      if (f.pattern) {
        let re: RegExp | undefined;
        try {
          re = new RegExp(f.pattern);
        } catch {
          re = undefined;
        }
        if (re && !re.test(value)) {
          throw bad(
            f.pattern_note?.en ?? "is not in the expected format.",
            f.pattern_note?.zh ?? "格式不正确。",
            "string_pattern_mismatch",
          );
        }
      }
      return value;
    }
  }
}

/**
 * The stored fields after a write: `stored` (empty for a new fact) overlaid with `input`, where a
 * null clears a field. Refuses unknown keys, values of the wrong type or outside their limits,
 * missing required fields, an empty one-of group and periods that end before they start.
 */
export function applyFactValues(
  desc: FactTypeDescriptor,
  stored: Fields,
  input: Fields,
  mode: "create" | "correct",
  today: string,
): Fields {
  const fields = mode === "correct" ? (desc.correct ?? desc.create) : desc.create;
  const byKey = new Map(fields.map((f) => [f.key, f]));
  const result: Fields = { ...stored };
  for (const [key, raw] of Object.entries(input)) {
    const f = byKey.get(key);
    if (!f) {
      throw invalidRequest(key, `${key} is not a field of ${desc.fact_type}.`, `${key} 不是 ${desc.display_name.zh} 的字段。`);
    }
    const value = checkValue(f, raw, today);
    if (value === null) delete result[key];
    else result[key] = value;
  }
  for (const f of fields) {
    const options = allowedValues(f, result);
    if (options && filled(result[f.key]) && !options.includes(asText(result[f.key])) && f.key in input) {
      throw inputInvalid({
        field: f.key,
        msg: "is not one of the allowed values.",
        type: "enum",
        message: { en: `${f.display_name.en}: choose from the list.`, zh: `${f.display_name.zh}：请从列表中选择。` },
      });
    }
    if (isRequired(f, result) && !filled(result[f.key])) {
      throw inputInvalid({
        field: f.key,
        msg: "is required.",
        type: "missing",
        message: { en: `${f.display_name.en} is required.`, zh: `${f.display_name.zh}为必填项。` },
      });
    }
  }
  for (const group of desc.require_one_of) {
    const shown = group.filter((k) => {
      const f = byKey.get(k);
      return f && isShown(f, result);
    });
    if (shown.length && !shown.some((k) => filled(result[k]))) {
      const names = shown.map((k) => byKey.get(k)!.display_name);
      throw inputInvalid({
        field: shown[0]!,
        msg: `fill in one of: ${shown.join(", ")}.`,
        type: "require_one_of",
        message: {
          en: `Fill in one of: ${names.map((n) => n.en).join(", ")}.`,
          zh: `请至少填写一项：${names.map((n) => n.zh).join("、")}。`,
        },
      });
    }
  }
  for (const { start, end } of desc.date_order) {
    const a = result[start];
    const b = result[end];
    if (isIsoDate(a) && isIsoDate(b) && a > b) {
      const s = byKey.get(start)?.display_name ?? { en: start, zh: start };
      throw inputInvalid({
        field: end,
        msg: `must be on or after ${start}.`,
        type: "date_order",
        message: { en: `Must be on or after ${s.en}.`, zh: `不能早于${s.zh}。` },
      });
    }
  }
  return result;
}

export function dayBefore(iso: string): string {
  const [y, m, d] = iso.split("-").map(Number) as [number, number, number];
  return new Date(Date.UTC(y, m - 1, d - 1)).toISOString().slice(0, 10);
}

/**
 * Whether two values of a field or question of this type say the same: numbers by their value
 * ("36.5" and "36.50"), texts without their surrounding blanks, empty and missing alike.
 */
export function sameValue(type: string | undefined, a: unknown, b: unknown): boolean {
  const blank = (v: unknown) => v === null || v === undefined || (typeof v === "string" && v.trim() === "");
  if (blank(a) || blank(b)) return blank(a) && blank(b);
  if (type === "integer" || type === "number") {
    const [x, y] = [a, b].map((v) => Number(typeof v === "string" ? v.trim() : v));
    if (Number.isFinite(x) && Number.isFinite(y)) return x === y;
  }
  if (typeof a === "object" || typeof b === "object") return JSON.stringify(a) === JSON.stringify(b);
  return String(a).trim() === String(b).trim();
}
