// One place of a relative on a case's forms ("mother", "child 2"): the relationship that fills it,
// the facts of the relative's own record the forms print, whether the relative is living, the
// notice of an import question still open about the relative, and the place's boxes on the forms.
import type { RelativeNeed, TemplateTarget, Text2 } from "./catalog.ts";
import type { SelectionRow } from "./case-rows.ts";
import { filled } from "./fields.ts";
import type { FactRecord } from "./records.ts";
import type { RelativeReads } from "./requirement-relative-reads.ts";
import {
  asText,
  factName,
  fieldNames,
  fieldsOf,
  lower,
  type Evaluating,
  type FamilyLink,
  type FieldSource,
  type Party,
} from "./requirement-rules.ts";
import { relativeBoxStem, type relativePlaces } from "./templates.ts";

/** A place of a relative as the template lists it. */
export type RelativePlace = ReturnType<typeof relativePlaces>[number];

/** A relative's need of one participant, with what every place of it shares. */
export interface RelativeGroup {
  need: RelativeNeed;
  party: Party;
  targets: TemplateTarget[];
  targetIds: { task_id: string; task_key: string }[];
  /** The start of the boxes' paths on the forms. */
  prefix: string;
  /** The candidates in the order the places take them. */
  ordered: FamilyLink[];
  /** The slot the relative is chosen in, if the need has one. */
  slotRecord: Record<string, unknown> | null;
  /** The stored choice of that slot. */
  stored: SelectionRow | undefined;
}

/** The entry of a place's relationship, which the birth-order check adds its issues to. */
export interface RelationshipEntry {
  issue_codes: string[];
}

interface EntryItem {
  fact: string;
  fact_type: string;
  person_id: string | null;
  fact_id: string | null;
  fields: string[];
  required: string[];
}

interface EntryState {
  status: string;
  codes: string[];
  value: unknown;
  display_name: Text2;
  missing?: string[];
  new_row?: unknown;
  /** The relationship's entry carries the place's name, which names the member on the page. */
  place_name?: Text2;
}

/** What the entries of one place share: the relative it holds and the builders of its entries, boxes and fixes. */
interface PlaceEntries {
  ev: Evaluating;
  group: RelativeGroup;
  place: RelativePlace;
  /** The family link that fills the place, if one does. */
  rel: FamilyLink | undefined;
  otherId: string | null;
  /** The relative's own record. */
  record: FactRecord[];
  fix(fact: string, type: string, factId: string | null, personId: string | null): Record<string, unknown>;
  /** Adds an entry of the place; answers it. */
  push(item: EntryItem, extra: EntryState): RelationshipEntry & Record<string, unknown>;
  /** A relative's box on every form that lists the relative (undefined: left blank on purpose). */
  putBox(box: string, value: unknown, entry: Record<string, unknown>, source: FieldSource): void;
  sourceOf(fact: string, type: string, factId: string | null): FieldSource;
}

/**
 * Adds the entries, issues, notice and boxes of one place of a relative, filled by `rel` (or still
 * to fill); answers the place's relationship entry.
 */
export function addRelativePlace(
  ev: Evaluating,
  reads: RelativeReads,
  group: RelativeGroup,
  place: RelativePlace,
  rel: FamilyLink | undefined,
): RelationshipEntry {
  const pe = placeEntries(ev, reads, group, place, rel);
  addImportQuestionNotice(pe, reads);
  const relationshipEntry = addRelationshipEntry(pe);
  addRelativeFacts(pe);
  addRelativeLife(pe);
  return relationshipEntry;
}

function placeEntries(
  ev: Evaluating,
  reads: RelativeReads,
  group: RelativeGroup,
  place: RelativePlace,
  rel: FamilyLink | undefined,
): PlaceEntries {
  const { items, taskOf, boxes, taskData } = ev;
  const { need, party, targets, targetIds, prefix } = group;
  const otherId = rel?.other ?? null;
  const record = otherId ? reads.recordOf(otherId) : [];
  const stem = relativeBoxStem(need, place.ordinal);
  const relative = {
    role: place.role,
    slot: need.slot ?? null,
    ordinal: place.ordinal,
    person_id: otherId,
    relationship_id: rel?.row.id ?? null,
  };
  const fix = (fact: string, type: string, factId: string | null, personId: string | null) => ({
    kind: "fact",
    participant_id: party.p.id,
    fact,
    fact_type: type,
    fact_id: factId,
    person_id: personId,
    employer_id: null,
    relative: { role: place.role },
  });
  const push = (item: EntryItem, extra: EntryState) => {
    const entry = {
      item: {
        kind: "fact",
        participant_id: party.p.id,
        person_id: item.person_id,
        employer_id: null,
        fact_type: item.fact_type,
        fact: item.fact,
        fact_id: item.fact_id,
        field: null,
        fields: item.fields,
        missing_fields: extra.missing ?? [],
        slot: null,
        ordinal: place.ordinal,
        relative,
        ref: null,
        new_row: extra.new_row ?? null,
      },
      status: extra.status,
      optional: need.optional === true,
      issue_codes: extra.codes,
      display_name: extra.display_name,
      slot_display_name: extra.place_name ?? null,
      presence_indicator: false,
      value: extra.value,
      can_add: true,
      derived: false,
      row_fields: [{ fact_type: item.fact_type, required: item.required, fields: item.fields }],
      note: null,
      targets: targetIds,
      none_allowed: false,
      shown_when: null,
      history: false,
    };
    items.push(entry);
    return entry;
  };
  /** A relative's box on every form that lists the relative (undefined: left blank on purpose). */
  const putBox = (box: string, value: unknown, entry: Record<string, unknown>, source: FieldSource) => {
    for (const target of targets) {
      const task = taskOf.get(target.task_key);
      if (!task) continue;
      const path = `${prefix}.${stem}_${box}`;
      boxes.get(task.id)!.set(path, entry);
      const d = taskData.get(task.id)!;
      if (value === undefined) {
        d.blank.push(path);
        continue;
      }
      const text = asText(value);
      if (text === "") continue;
      d.data[path] = text;
      d.sources[path] = source;
    }
  };
  const sourceOf = (fact: string, type: string, factId: string | null): FieldSource => ({
    kind: "fact",
    participant_id: party.p.id,
    ref: `${place.role}.${fact}`,
    fact_id: factId,
    fact_type: type,
    person_id: otherId,
    employer_id: null,
  });
  return { ev, group, place, rel, otherId, record, fix, push, putBox, sourceOf };
}

/**
 * An import that left open whether someone is this relative: the relative's details may change
 * with the answer, so the case asks it before the forms go out.
 */
function addImportQuestionNotice(pe: PlaceEntries, reads: RelativeReads): void {
  const { place, otherId } = pe;
  const { need, party, targets, targetIds } = pe.group;
  const asked = otherId ? reads.importQuestions().get(otherId) : undefined;
  if (asked?.length && targets[0] && targetIds[0]) {
    const names = asked.map((q) => q.name).join(", ");
    pe.ev.notices.push({
      code: "import_question_open",
      task_id: targetIds[0].task_id,
      participant_id: party.p.id,
      slot: `relative_${need.relative}`,
      ordinals: [place.ordinal],
      form_id: targets[0].binding.form_id,
      form_name: targets[0].display_name,
      section_name: place.display_name,
      message: {
        en: `An import left open whether ${names} is someone already on file: answer it before the forms go out.`,
        zh: `导入时尚未确定 ${names} 是否为已有人员：请在发送表格前回答。`,
      },
      questions: asked.map((q) => ({ ...q, relation: need.relative })),
    });
  }
}

/**
 * The relationship itself: the participant's row, or the relative's row that names the participant.
 * A slot still to choose in (or whose choice no longer fits, or that was answered "none",
 * which a relative's place does not allow) asks for the choice; with no candidate at all, the
 * relative is still to add.
 */
function addRelationshipEntry(pe: PlaceEntries): RelationshipEntry {
  const { place, rel, fix, push } = pe;
  const { need, party, targets, ordered, slotRecord, stored } = pe.group;
  const { addIssue } = pe.ev;
  const state = slotRecord?.state;
  const selectionIssue = (code: string, en: string, zh: string, factIds: string[]) =>
    addIssue(
      {
        code,
        detail: need.slot!,
        message: { en, zh },
        fact_ids: factIds,
        fix: {
          kind: "selection",
          participant_id: party.p.id,
          slot: need.slot,
          ordinal: 1,
          person_id: party.holderId,
          employer_id: null,
        },
      },
      targets,
    );
  const name = place.display_name;
  const relationshipCodes: string[] = rel
    ? []
    : state === "choose"
      ? [
          selectionIssue(
            "selection_required",
            `Choose the ${lower(name).en} for this case.`,
            `请为本案选择${name.zh}。`,
            ordered.map((l) => l.row.id),
          ),
        ]
      : state === "stale"
        ? [
            selectionIssue(
              "selection_stale",
              `The chosen ${lower(name).en} no longer fits: choose again.`,
              `所选${name.zh}已不适用，请重新选择。`,
              stored?.fact_id ? [stored.fact_id] : [],
            ),
          ]
        : stored?.explicit_none
          ? [selectionIssue("selection_required", `Choose the ${lower(name).en}.`, `请选择${name.zh}。`, [])]
          : [
              addIssue(
                {
                  code: "fact_missing",
                  detail: place.role,
                  message: { en: `Add the ${lower(name).en}.`, zh: `请添加${name.zh}。` },
                  fact_ids: [],
                  fix: fix(place.role, "relationship", null, party.holderId),
                },
                targets,
              ),
            ];
  if (slotRecord) slotRecord.issue_codes = [...relationshipCodes];
  const toAdd = !rel && (!slotRecord || state === "empty");
  const relationshipEntry = push(
    {
      fact: place.role,
      fact_type: "relationship",
      person_id: rel?.reverse ? rel.other : party.holderId,
      fact_id: rel?.row.id ?? null,
      fields: ["kind"],
      required: ["kind"],
    },
    {
      status: rel ? "known" : stored?.explicit_none ? "invalid" : "missing",
      codes: relationshipCodes,
      value: rel ? { kind: rel.kind } : null,
      display_name: place.display_name,
      place_name: place.display_name,
      new_row: toAdd ? { values: { kind: need.kinds[0] } } : null,
    },
  );
  return relationshipEntry;
}

/** Facts of the relative's own record; without a relative on file, the relationship's issue stands for them. */
function addRelativeFacts(pe: PlaceEntries): void {
  const { place, rel, otherId, record, fix, push, putBox, sourceOf } = pe;
  const { need, targets } = pe.group;
  const { addIssue } = pe.ev;
  for (const f of need.facts) {
    const row = record.find((r) => r.fact_type === f.fact_type) ?? null;
    const keys = Object.keys(f.fields);
    const values = row ? fieldsOf(row) : {};
    const missing = f.required.filter((k) => !filled(values[k]));
    const known = !!row && missing.length === 0;
    const codes =
      rel && !known && !need.optional
        ? [
            addIssue(
              {
                code: "fact_missing",
                detail: missing.join(","),
                message: {
                  en: `${place.display_name.en} · ${f.display_name.en}: fill in ${fieldNames(f.fact_type, missing).en}.`,
                  zh: `${place.display_name.zh} · ${f.display_name.zh}：请填写${fieldNames(f.fact_type, missing).zh}。`,
                },
                fact_ids: row ? [row.id] : [],
                fix: fix(f.fact, f.fact_type, row?.id ?? null, otherId),
              },
              targets,
            ),
          ]
        : [];
    const entry = push(
      { fact: f.fact, fact_type: f.fact_type, person_id: otherId, fact_id: row?.id ?? null, fields: keys, required: f.required },
      {
        status: known ? "known" : "missing",
        codes,
        value: row ? Object.fromEntries(keys.map((k) => [k, values[k] ?? null])) : null,
        display_name: f.display_name,
        missing: row ? missing : [],
      },
    );
    for (const [key, box] of Object.entries(f.fields))
      putBox(box, values[key] ?? null, entry, sourceOf(f.fact, f.fact_type, row?.id ?? null));
  }
}

/** Living or deceased, where the forms ask: a death row, or the absence that says the relative is living. */
function addRelativeLife(pe: PlaceEntries): void {
  const { place, rel, otherId, record, fix, push, putBox, sourceOf } = pe;
  const { need, targets } = pe.group;
  const { addIssue } = pe.ev;
  if (need.life) {
    const death = record.find((r) => r.fact_type === "death") ?? null;
    const living = record.find((r) => r.fact_type === "fact_absence" && ["living", "death"].includes(asText(fieldsOf(r).kind)));
    const status = death ? (filled(fieldsOf(death).died_on) ? "known" : "missing") : living ? "known_none" : "missing";
    const codes =
      rel && status === "missing"
        ? [
            addIssue(
              {
                code: "fact_missing",
                detail: "deceased",
                message: {
                  en: `${place.display_name.en}: say whether living or deceased.`,
                  zh: `${place.display_name.zh}：请说明是否在世。`,
                },
                fact_ids: death ? [death.id] : [],
                fix: fix("deceased", "death", death?.id ?? null, otherId),
              },
              targets,
            ),
          ]
        : [];
    const entry = push(
      {
        fact: "deceased",
        fact_type: "death",
        person_id: otherId,
        fact_id: death?.id ?? null,
        fields: ["died_on"],
        required: ["died_on"],
      },
      {
        status,
        codes,
        value: death ? { died_on: fieldsOf(death).died_on ?? null } : null,
        display_name: factName("death"),
        missing: death && status === "missing" ? ["died_on"] : [],
      },
    );
    putBox(
      "died_on",
      living && !death ? undefined : death ? (fieldsOf(death).died_on ?? null) : null,
      entry,
      sourceOf("deceased", "death", death?.id ?? null),
    );
  }
}
