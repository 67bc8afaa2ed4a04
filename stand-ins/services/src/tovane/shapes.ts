// Shapes shared by the fact types and the templates: a text in both languages and a condition on
// the values of a record or of the answers.

export interface Text2 {
  en: string;
  zh: string;
}

export type Condition =
  | { all: Condition[] }
  | { field: string; values: string[] }
  | { field: string; not_values: string[] }
  | { field: string; present: boolean };
