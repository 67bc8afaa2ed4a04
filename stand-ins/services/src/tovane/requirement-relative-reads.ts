// The records the relatives of a case's forms are read from, each read once: the relatives' own
// records, the family links of the participants from both sides, and the import's open
// same-person questions. What was read goes into the case's evaluation revision.
import { factType } from "./catalog.ts";
import type { OpenQuestion } from "./nestuno.ts";
import { personDisplayName, personSummary, type FactRecord } from "./records.ts";
import { asText, familyLink, fieldsOf, type CaseData, type FamilyLink, type Party } from "./requirement-rules.ts";

export interface RelativeReads {
  /** The fact rows of a person (a relative). */
  recordOf(personId: string): FactRecord[];
  /** The sex a person's record gives, or "". */
  sexOf(personId: string): string;
  /** The participant's family links: its own relationship rows, then the rows of others that name it. */
  linksOf(party: Party): FamilyLink[];
  /** The import's open same-person questions by the person on file each might be (read once, when a relative is listed). */
  importQuestions(): Map<string, OpenQuestion[]>;
  /** "Mei Wang · mother": the relative's name and the link read from the participant's side. */
  linkLabel(l: FamilyLink): string;
  /** What was read so far: the relatives' records, the reverse rows per participant and the questions, if asked. */
  read(): {
    relativeRecords: Map<string, FactRecord[]>;
    reverseRows: Map<string, FactRecord[]>;
    openQuestions: Map<string, OpenQuestion[]> | undefined;
  };
}

export function relativeReads(data: CaseData): RelativeReads {
  const relativeRecords = new Map<string, FactRecord[]>();
  let openQuestions: Map<string, OpenQuestion[]> | undefined;
  const importQuestions = () => (openQuestions ??= data.importQuestions());
  const recordOf = (personId: string) => {
    if (!relativeRecords.has(personId)) relativeRecords.set(personId, data.recordsOf(personId));
    return relativeRecords.get(personId)!;
  };
  const sexOf = (personId: string) => {
    const r = recordOf(personId).find((f) => f.fact_type === "person_sex");
    return r ? asText(fieldsOf(r).sex) : "";
  };
  /** Per participant, the rows held by other people that name the participant's person. */
  const reverseRows = new Map<string, FactRecord[]>();
  const linksOf = (party: Party): FamilyLink[] => {
    if (!reverseRows.has(party.p.id)) reverseRows.set(party.p.id, data.inverseOf(party.holderId));
    const own = party.facts
      .filter((r) => r.fact_type === "relationship" && asText(fieldsOf(r).other_person_id) !== "")
      .map((r) => familyLink(r, false));
    return [...own, ...reverseRows.get(party.p.id)!.map((r) => familyLink(r, true))];
  };
  const relationshipKind = factType("relationship")?.create.find((f) => f.key === "kind");
  const linkLabel = (l: FamilyLink) => {
    const kind = relationshipKind?.value_names_by_sex?.[sexOf(l.other)]?.[l.kind] ?? relationshipKind?.value_names?.[l.kind];
    return `${personDisplayName(personSummary({ id: l.other, created_at: 0 }, recordOf(l.other)))} · ${kind?.en ?? l.kind}`;
  };
  return {
    recordOf,
    sexOf,
    linksOf,
    importQuestions,
    linkLabel,
    read: () => ({ relativeRecords, reverseRows, openQuestions }),
  };
}
