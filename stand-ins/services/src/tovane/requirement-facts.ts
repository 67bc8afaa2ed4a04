// A fact's entries in a case's requirements: the rows of the participant's record that the forms
// print (one row, a history's rows, or the row chosen in a slot), the issues of what is missing or
// still to choose, the slot offered for the choice, and the rows' boxes on the forms.
import type { FactNeed } from "./catalog.ts";
import { filled } from "./fields.ts";
import type { FactRecord } from "./records.ts";
import {
  continuationNotice,
  fieldNames,
  fieldsOf,
  isExpired,
  lower,
  newestFirst,
  putBox,
  rowMatches,
  slotLabel,
  type Building,
  type EntryPlace,
  type Evaluating,
  type FieldSource,
} from "./requirement-rules.ts";
import { newRowValues, rowBox } from "./templates.ts";

/** What the entries of one fact need share: its rows and the builders of its entries, boxes and issues. */
interface FactEntries {
  ev: Evaluating;
  b: Building;
  need: FactNeed;
  place: EntryPlace;
  /** The participant's rows of the fact, those the need's conditions let through. */
  rows: FactRecord[];
  requiredFields: string[];
  /** An entry of the fact with the item fields of `extra` over the defaults. */
  base(extra: Record<string, unknown>, status: string, codes: string[], value: unknown): Record<string, unknown>;
  /** The row's fields the forms print. */
  printed(r: FactRecord): Record<string, unknown>;
  missingOf(r: FactRecord): string[];
  /** A row's boxes on every form that asks for it (a history row only where the form has that many rows). */
  putRow(r: FactRecord, entry: Record<string, unknown>, row?: number): void;
  /** The fact's boxes left empty: on purpose (`intentional`) or as missing. */
  putBlank(entry: Record<string, unknown>, intentional: boolean): void;
  /** Counts the issue of a row that lacks `missing`; answers its code. */
  incomplete(r: FactRecord, missing: string[]): string;
  /** Counts the issue of a fact with no row; answers its code. */
  noneRecorded(): string;
}

function factEntries(ev: Evaluating, b: Building, need: FactNeed, place: EntryPlace): FactEntries {
  const { addIssue } = ev;
  const { participantId, prefix, holder, targetIds } = place;
  const party = b.party!;
  const rows = party.facts.filter((f) => f.fact_type === need.fact_type && rowMatches(need, fieldsOf(f)));
  const fields = [...b.fields];
  const requiredFields = [...b.required];
  const rowFields = [{ fact_type: need.fact_type, required: requiredFields, fields }];
  const factFix = (factId: string | null) => ({
    kind: "fact",
    participant_id: participantId,
    fact: need.fact,
    fact_type: need.fact_type,
    fact_id: factId,
    ...holder,
  });
  const base = (extra: Record<string, unknown>, status: string, codes: string[], value: unknown) => ({
    item: {
      kind: "fact",
      participant_id: participantId,
      ...holder,
      fact_type: need.fact_type,
      fact: need.fact,
      fact_id: null,
      field: null,
      fields,
      missing_fields: [],
      slot: need.slot?.name ?? (need.history ? need.fact : null),
      ordinal: 1,
      relative: null,
      ref: null,
      new_row: null,
      ...extra,
    },
    status,
    optional: b.optional,
    issue_codes: codes,
    display_name: need.display_name,
    slot_display_name: need.slot?.display_name ?? null,
    presence_indicator: false,
    value,
    can_add: true,
    derived: false,
    row_fields: rowFields,
    note: null,
    targets: targetIds,
    none_allowed: need.slot?.none_allowed === true || need.none_kind !== undefined,
    shown_when: need.shown_when ?? null,
    history: need.history !== undefined,
  });
  const printed = (r: FactRecord) => {
    const f = fieldsOf(r);
    return Object.fromEntries(fields.map((k) => [k, f[k] ?? null]));
  };
  const missingOf = (r: FactRecord) => requiredFields.filter((k) => !filled(fieldsOf(r)[k]));
  const source = (r: FactRecord | null): FieldSource => ({
    kind: "fact",
    participant_id: participantId,
    ref: need.fact,
    fact_id: r?.id ?? null,
    fact_type: need.fact_type,
    ...holder,
  });
  const putRow = (r: FactRecord, entry: Record<string, unknown>, row?: number) => {
    const f = fieldsOf(r);
    b.targets.forEach((target, i) => {
      const own = b.needs[i] as FactNeed;
      if (row && row > (own.history?.max ?? 0)) return;
      for (const [key, box] of Object.entries(own.fields))
        putBox(ev, b, target, `${prefix}.${row ? rowBox(own, row, box) : box}`, f[key] ?? null, source(r), entry, key);
    });
  };
  const putBlank = (entry: Record<string, unknown>, intentional: boolean) => {
    b.targets.forEach((target, i) => {
      const own = b.needs[i] as FactNeed;
      const rowsToBlank = own.history?.max ?? 0;
      for (const [key, box] of Object.entries(own.fields)) {
        if (rowsToBlank === 0) putBox(ev, b, target, `${prefix}.${box}`, intentional ? undefined : null, source(null), entry, key);
        for (let n = 1; n <= rowsToBlank; n++)
          putBox(ev, b, target, `${prefix}.${rowBox(own, n, box)}`, intentional ? undefined : null, source(null), entry, key);
      }
    });
  };
  const incomplete = (r: FactRecord, missing: string[]) =>
    addIssue(
      {
        code: "fact_missing",
        detail: missing.join(","),
        message: {
          en: `${need.display_name.en}: fill in ${fieldNames(need.fact_type, missing).en}.`,
          zh: `${need.display_name.zh}：请填写${fieldNames(need.fact_type, missing).zh}。`,
        },
        fact_ids: [r.id],
        fix: factFix(r.id),
      },
      b.targets,
    );
  const noneRecorded = () =>
    addIssue(
      {
        code: "fact_missing",
        detail: need.fact,
        message: { en: `Add ${lower(need.display_name).en}.`, zh: `请添加${need.display_name.zh}。` },
        fact_ids: [],
        fix: { ...factFix(null), new_row: Object.keys(newRowValues(need)).length ? newRowValues(need) : null },
      },
      b.targets,
    );
  return { ev, b, need, place, rows, requiredFields, base, printed, missingOf, putRow, putBlank, incomplete, noneRecorded };
}

/** Adds the entries of the fact `need` (the need of `b`) of the participant's record and puts its rows into the forms' boxes. */
export function addFactEntry(ev: Evaluating, b: Building, need: FactNeed, place: EntryPlace): void {
  const { items } = ev;
  const party = b.party!;
  const fe = factEntries(ev, b, need, place);
  const { rows, base, printed, missingOf, putRow, putBlank, incomplete, noneRecorded } = fe;
  const absent = need.none_kind
    ? party.facts.find((f) => f.fact_type === "fact_absence" && fieldsOf(f).kind === need.none_kind)
    : undefined;

  if (!place.shown) {
    const entry = base({}, "inactive", [], null);
    items.push(entry);
    putBlank(entry, true);
    return;
  }
  if (absent && !rows.length) {
    const entry = base({ fact_id: absent.id }, "known_none", [], null);
    items.push(entry);
    putBlank(entry, true);
    return;
  }
  if (need.history) {
    addHistoryEntries(fe);
    return;
  }
  if (need.slot) {
    addSlotEntry(fe);
    return;
  }

  const r = rows[0];
  if (!r) {
    const codes = b.optional ? [] : [noneRecorded()];
    const entry = base({ new_row: {} }, "missing", codes, null);
    items.push(entry);
    putBlank(entry, b.optional);
    return;
  }
  const missing = missingOf(r);
  const codes = missing.length && !b.optional ? [incomplete(r, missing)] : [];
  const entry = base({ fact_id: r.id, missing_fields: missing }, missing.length ? "missing" : "known", codes, printed(r));
  items.push(entry);
  putRow(r, entry);
}

/** A history's rows, newest first, each an entry; the rows a form has no room for go on a continuation page. */
function addHistoryEntries(fe: FactEntries): void {
  const { ev, b, need, rows, base, printed, missingOf, putRow, putBlank, incomplete, noneRecorded } = fe;
  const { items, notices, taskOf } = ev;
  const sorted = [...rows].sort(newestFirst);
  if (!sorted.length) {
    const codes = b.optional ? [] : [noneRecorded()];
    const entry = base({ new_row: {} }, "missing", codes, null);
    items.push(entry);
    putBlank(entry, b.optional);
    return;
  }
  sorted.forEach((r, index) => {
    const missing = missingOf(r);
    const codes = missing.length && !b.optional ? [incomplete(r, missing)] : [];
    const entry = base(
      { fact_id: r.id, ordinal: index + 1, missing_fields: missing },
      missing.length ? "missing" : "known",
      codes,
      printed(r),
    );
    items.push(entry);
    putRow(r, entry, index + 1);
  });
  b.targets.forEach((target, i) => {
    const max = (b.needs[i] as FactNeed).history?.max ?? 0;
    const task = taskOf.get(target.task_key);
    if (!task || sorted.length <= max) return;
    const over = sorted.slice(max);
    notices.push(continuationNotice(task.id, target, fe.place.participantId, need, over, max));
  });
}

/** A fact chosen in a slot: the slot offered with its options, and the entry of the chosen row or of what is still to choose. */
function addSlotEntry(fe: FactEntries): void {
  const { ev, b, need, rows, requiredFields, base, printed, missingOf, putRow, putBlank, incomplete, noneRecorded } = fe;
  const { selections, slots, items, addIssue } = ev;
  const { participantId, holder } = fe.place;
  const slot = need.slot!;
  const stored = selections.find((s) => s.participant_id === participantId && s.slot === slot.name && s.ordinal === 1);
  const options = rows.map((r) => ({
    fact_id: r.id,
    fact_type: r.fact_type,
    label: slotLabel(r),
    note: null,
    expired: isExpired(r, ev.data.today),
  }));
  const slotRecord: Record<string, unknown> = {
    participant_id: participantId,
    slot: slot.name,
    ordinal: 1,
    fact_type: need.fact_type,
    ...holder,
    display_name: slot.display_name,
    on_form: true,
    none_allowed: slot.none_allowed === true,
    options,
    new_row_values: newRowValues(need),
    new_row_required: requiredFields,
    new_row_empty: need.current_only ? ["valid_to"] : [],
    new_row_choices: {},
    current: stored ? { fact_id: stored.fact_id, explicit_none: stored.explicit_none === 1, revision: stored.revision } : null,
  };
  slots.push(slotRecord);
  let chosen: FactRecord | undefined;
  let state: string;
  const codes: string[] = [];
  if (stored?.explicit_none) {
    state = "chosen";
  } else if (stored?.fact_id) {
    chosen = rows.find((r) => r.id === stored.fact_id);
    state = chosen ? "chosen" : "stale";
  } else {
    state = rows.length === 0 ? "empty" : rows.length === 1 ? "chosen" : "choose";
    chosen = rows.length === 1 ? rows[0] : undefined;
  }
  slotRecord.state = state;
  const selectionFix = { kind: "selection", participant_id: participantId, slot: slot.name, ordinal: 1, ...holder };
  let entry: Record<string, unknown>;
  if (stored?.explicit_none) {
    entry = base({}, slot.none_allowed ? "known_none" : "invalid", [], null);
    if (!slot.none_allowed)
      codes.push(
        addIssue(
          {
            code: "selection_required",
            detail: slot.name,
            message: { en: `Choose the ${lower(slot.display_name).en}.`, zh: `请选择${slot.display_name.zh}。` },
            fact_ids: [],
            fix: selectionFix,
          },
          b.targets,
        ),
      );
    putBlank(entry, slot.none_allowed === true);
  } else if (state === "stale") {
    codes.push(
      addIssue(
        {
          code: "selection_stale",
          detail: slot.name,
          message: {
            en: `The chosen ${lower(slot.display_name).en} no longer fits: choose again.`,
            zh: `所选${slot.display_name.zh}已不适用，请重新选择。`,
          },
          fact_ids: stored?.fact_id ? [stored.fact_id] : [],
          fix: selectionFix,
        },
        b.targets,
      ),
    );
    entry = base({}, "selection_stale", codes, null);
    putBlank(entry, false);
  } else if (state === "choose") {
    codes.push(
      addIssue(
        {
          code: "selection_required",
          detail: slot.name,
          message: { en: `Choose the ${lower(slot.display_name).en} for this case.`, zh: `请为本案选择${slot.display_name.zh}。` },
          fact_ids: rows.map((r) => r.id),
          fix: selectionFix,
        },
        b.targets,
      ),
    );
    entry = base({}, "selection_required", codes, null);
    putBlank(entry, false);
  } else if (!chosen) {
    if (!b.optional) codes.push(noneRecorded());
    entry = base({ new_row: slotRecord.new_row_values }, "missing", codes, null);
    putBlank(entry, b.optional);
  } else {
    const missing = missingOf(chosen);
    if (missing.length && !b.optional) codes.push(incomplete(chosen, missing));
    entry = base({ fact_id: chosen.id, missing_fields: missing }, missing.length ? "missing" : "known", codes, printed(chosen));
    putRow(chosen, entry);
  }
  slotRecord.issue_codes = codes;
  items.push(entry);
}
