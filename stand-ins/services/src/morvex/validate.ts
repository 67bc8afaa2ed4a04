// Checks a form's data against its schema: unknown boxes, types, choices, lengths, dates and the
// characters the form's font can print; required boxes without a value are missing.
import { createHash } from "node:crypto";
import type { FormSchema } from "./forms.ts";

export interface Finding {
  code: string;
  path: string;
}

export interface Warning extends Finding {
  provenance_source: string;
  message: string;
}

export interface Validation {
  validation_id: string;
  valid_for_complete_fill: boolean;
  resolved_revision: { revision_id: string; schema_version: string };
  errors: Finding[];
  warnings: Warning[];
  missing_fields: string[];
  warnings_hash: string;
  data_hash: string;
  assessment: { issues: { code: string; disposition: "blocking" | "warning"; paths: string[] }[] };
}

/** Canonical JSON (keys sorted) for the hashes. */
function canonical(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(canonical).join(",")}]`;
  if (value && typeof value === "object") {
    const entries = Object.entries(value as Record<string, unknown>).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    return `{${entries.map(([k, v]) => `${JSON.stringify(k)}:${canonical(v)}`).join(",")}}`;
  }
  return JSON.stringify(value ?? null);
}

export const hashOf = (value: unknown) => createHash("sha256").update(canonical(value)).digest("hex");

const DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

function validDate(text: string): boolean {
  const m = DATE.exec(text);
  if (!m) return false;
  const d = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
  return (
    d.getUTCFullYear() === Number(m[1]) && d.getUTCMonth() === Number(m[2]) - 1 && d.getUTCDate() === Number(m[3]) && Number(m[1]) >= 1900
  );
}

/** Latin-1 printable text: what the form's standard font draws. */
const PRINTABLE = /^[\x20-\x7e\xa0-\xff]*$/;

/** The findings about one value of a box. */
function checkValue(field: FormSchema["fields"][number], value: unknown): string | null {
  if (typeof value !== "string" && typeof value !== "number") return "value_invalid";
  const text = String(value);
  switch (field.type) {
    case "number":
      return text.trim() !== "" && Number.isFinite(Number(text)) ? null : "value_invalid";
    case "date":
      return validDate(text) ? null : "date_invalid";
    case "choice":
      return field.options && !field.options.includes(text) ? "domain_invalid" : null;
    default:
      if (field.max_length !== undefined && [...text].length > field.max_length) return "value_too_long";
      return PRINTABLE.test(text) ? null : "invalid_printed_characters";
  }
}

/**
 * Validates the data. `extraWarnings` are warnings a scripted scenario adds (the service's own
 * rules give none). A validation is valid for a complete fill when it has no errors and nothing
 * is missing.
 */
export function validate(
  schema: FormSchema,
  data: Record<string, unknown>,
  validationId: string,
  extraWarnings: Warning[] = [],
): Validation {
  const byPath = new Map(schema.fields.map((f) => [f.path, f]));
  const errors: Finding[] = [];
  for (const [path, value] of Object.entries(data)) {
    const field = byPath.get(path);
    if (!field) {
      errors.push({ code: "unknown_field", path });
      continue;
    }
    if (value === null || value === "") continue;
    const code = checkValue(field, value);
    if (code) errors.push({ code, path });
  }
  const missing = schema.required.filter((path) => data[path] === undefined || data[path] === null || data[path] === "").sort();
  const warnings = extraWarnings.filter((w) => byPath.has(w.path));
  const issues = [
    ...[...new Set(errors.map((e) => e.code))].map((code) => ({
      code,
      disposition: "blocking" as const,
      paths: errors.filter((e) => e.code === code).map((e) => e.path),
    })),
    ...(missing.length ? [{ code: "required_unfilled", disposition: "warning" as const, paths: missing }] : []),
  ];
  return {
    validation_id: validationId,
    valid_for_complete_fill: errors.length === 0 && missing.length === 0,
    resolved_revision: schema.resolved_revision,
    errors,
    warnings,
    missing_fields: missing,
    warnings_hash: hashOf(warnings),
    data_hash: hashOf(data),
    assessment: { issues },
  };
}
