// The forms of the PDF form service: one schema per form id, made from the form descriptions of
// the case templates (so the ids, revisions, versions and box names are the ones the records
// service puts in its fill-job requests), with the kind of PDF field each box becomes and its page.
import { FORMS, type FormDescription, type FormField } from "../tovane/catalog.ts";

export type PdfFieldKind = "text" | "checkbox" | "radio" | "dropdown";

export interface SchemaField {
  path: string;
  type: FormField["type"];
  label: { en: string; zh: string };
  options?: string[];
  max_length?: number;
  required: boolean;
  /** The PDF field that holds the value: a text field, a check box ("yes" ticks it), a radio group or a drop-down. */
  pdf: { kind: PdfFieldKind; page: number };
}

export interface FormSchema {
  form_id: string;
  display_name: { en: string; zh: string };
  resolved_revision: { revision_id: string; schema_version: string };
  pages: number;
  fields: SchemaField[];
  required: string[];
}

/** Boxes per page of the generated PDF. */
export const FIELDS_PER_PAGE = 32;

/** Identity boxes of the form's main party must be given; every other box may stay empty. */
const REQUIRED_KEYS = new Set(["family_name", "date_of_birth", "legal_name"]);

function pdfKind(field: FormField): PdfFieldKind {
  if (field.type !== "choice" || !field.options?.length) return "text";
  const options = [...field.options].sort().join("|");
  if (options === "no|yes" || options === "false|true") return "checkbox";
  return field.options.length <= 4 ? "radio" : "dropdown";
}

export function schemaOf(form: FormDescription): FormSchema {
  const mainParty = form.fields[0]?.path.split(".")[0];
  const fields = form.fields.map((f, i): SchemaField => {
    const [party, key] = [f.path.split(".")[0], f.path.split(".").slice(1).join(".")];
    return {
      path: f.path,
      type: f.type,
      label: f.label,
      ...(f.options ? { options: f.options } : {}),
      ...(f.max_length ? { max_length: f.max_length } : {}),
      required: party === mainParty && f.row === undefined && REQUIRED_KEYS.has(key),
      pdf: { kind: pdfKind(f), page: Math.floor(i / FIELDS_PER_PAGE) },
    };
  });
  return {
    form_id: form.form_id,
    display_name: form.display_name,
    resolved_revision: { revision_id: form.revision_id, schema_version: form.schema_version },
    pages: Math.max(1, Math.ceil(fields.length / FIELDS_PER_PAGE)),
    fields,
    required: fields.filter((f) => f.required).map((f) => f.path),
  };
}

/** The forms by id, keyed exactly as the case templates name them. */
export const FORM_SCHEMAS: ReadonlyMap<string, FormSchema> = new Map(FORMS.map((f) => [f.form_id, schemaOf(f)]));
