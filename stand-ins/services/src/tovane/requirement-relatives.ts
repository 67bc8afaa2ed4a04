// The relatives a case's forms list, and the check of the family's birth order.
import { factType, type RelativeNeed, type TemplateTarget, type Text2 } from "./catalog.ts";
import { filled, isIsoDate } from "./fields.ts";
import type { OpenQuestion } from "./nestuno.ts";
import { personDisplayName, personSummary, type FactRecord } from "./records.ts";
import {
  asText,
  factName,
  familyLink,
  fieldNames,
  fieldsOf,
  lower,
  mergedLinks,
  type Evaluating,
  type FamilyLink,
  type FieldSource,
  type Party,
} from "./requirement-rules.ts";
import { boxPrefix, relativeBoxStem, relativePlaces } from "./templates.ts";

/**
 * Adds the entries, slots, issues, notices and form boxes of the relatives the case's forms list;
 * answers the records it read, for the case's evaluation revision.
 */
export function addRelatives(ev: Evaluating) {
  const { data, tpl, parties, selections, activeTargets, taskOf, items, slots, notices, taskData, boxes, addIssue } = ev;
  // Relatives a form lists: the participant's family links, each with facts of the relative's own
  // record. The items name the relative (role, place, person and relationship) so that the page
  // groups them into one family member; a relative not on file yet has no person.
  const relativeNeeds = new Map<string, { need: RelativeNeed; party: Party; targets: TemplateTarget[] }>();
  for (const target of activeTargets)
    for (const need of target.needs) {
      if (need.kind !== "relative") continue;
      for (const party of parties.filter((x) => x.p.role === need.role && x.kind === "person")) {
        const key = `${party.p.id}|${need.relative}`;
        const found = relativeNeeds.get(key) ?? { need, party, targets: [] };
        found.targets.push(target);
        relativeNeeds.set(key, found);
      }
    }
  const relativeRecords = new Map<string, FactRecord[]>();
  let openQuestions: Map<string, OpenQuestion[]> | undefined;
  /** The import's open same-person questions by the person on file each might be (read once, when a relative is listed). */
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
  const storedChoice = (participantId: string, slot: string) =>
    selections.find((s) => s.participant_id === participantId && s.slot === slot && s.ordinal === 1);
  const relationshipKind = factType("relationship")?.create.find((f) => f.key === "kind");
  /** "Mei Wang · mother": the relative's name and the link read from the participant's side. */
  const linkLabel = (l: FamilyLink) => {
    const kind = relationshipKind?.value_names_by_sex?.[sexOf(l.other)]?.[l.kind] ?? relationshipKind?.value_names?.[l.kind];
    return `${personDisplayName(personSummary({ id: l.other, created_at: 0 }, recordOf(l.other)))} · ${kind?.en ?? l.kind}`;
  };
  // A stored choice holds its row for its own place: no other place of the participant takes it.
  /** Per participant, the rows chosen for a relative's slot, with that slot. */
  const reserved = new Map<string, Map<string, string>>();
  for (const { need, party } of relativeNeeds.values()) {
    const stored = need.slot ? storedChoice(party.p.id, need.slot) : undefined;
    if (!stored?.fact_id || stored.explicit_none) continue;
    const held = reserved.get(party.p.id) ?? new Map<string, string>();
    if (!held.has(stored.fact_id)) held.set(stored.fact_id, need.slot!);
    reserved.set(party.p.id, held);
  }
  /** Per participant, the relationship rows that already fill a place. */
  const placed = new Map<string, Set<string>>();
  /** Per participant and relationship row, the place the row fills and its relationship entry. */
  interface PlaceFilled {
    role: string;
    entry: { issue_codes: string[] };
    need: RelativeNeed;
  }
  const placeOf = new Map<string, Map<string, PlaceFilled>>();
  for (const { need, party, targets } of relativeNeeds.values()) {
    const used = placed.get(party.p.id) ?? new Set<string>();
    placed.set(party.p.id, used);
    const heldElsewhere = (id: string) => {
      const by = reserved.get(party.p.id)?.get(id);
      return by !== undefined && by !== need.slot;
    };
    const candidates = mergedLinks(
      linksOf(party),
      (l) => need.kinds.includes(l.kind) && !(need.current_only && filled(l.fields.valid_to)),
    ).filter((l) => !l.ids.some((id) => used.has(id) || heldElsewhere(id)));
    // With a sex asked for, that sex first, then relatives whose sex is not recorded.
    const ordered = need.sex
      ? [...candidates.filter((l) => sexOf(l.other) === need.sex), ...candidates.filter((l) => sexOf(l.other) === "")]
      : candidates;
    const prefix = tpl ? boxPrefix(tpl, need.role, party.p.ordinal) : need.role;
    const targetIds = targets.flatMap((g) =>
      taskOf.get(g.task_key) ? [{ task_id: taskOf.get(g.task_key)!.id, task_key: g.task_key }] : [],
    );

    // A place chosen in a slot: the stored choice while it is still a candidate, else the only candidate.
    let slotRecord: Record<string, unknown> | null = null;
    let chosenLink: FamilyLink | undefined;
    const stored = need.slot ? storedChoice(party.p.id, need.slot) : undefined;
    if (need.slot) {
      let state: string;
      if (stored?.explicit_none) state = "chosen";
      else if (stored?.fact_id) {
        chosenLink = ordered.find((l) => l.ids.includes(stored.fact_id!));
        state = chosenLink ? "chosen" : "stale";
      } else {
        state = ordered.length === 0 ? "empty" : ordered.length === 1 ? "chosen" : "choose";
        chosenLink = ordered.length === 1 ? ordered[0] : undefined;
      }
      slotRecord = {
        participant_id: party.p.id,
        slot: need.slot,
        ordinal: 1,
        fact_type: "relationship",
        person_id: party.holderId,
        employer_id: null,
        display_name: need.display_name,
        on_form: true,
        none_allowed: false,
        options: ordered.map((l) => ({
          fact_id: l.row.id,
          relationship_id: l.row.id,
          fact_type: "relationship",
          label: linkLabel(l),
          note: null,
          expired: false,
        })),
        new_row_values: { kind: need.kinds[0] },
        new_row_required: ["kind"],
        new_row_empty: [],
        new_row_choices: {},
        current: stored ? { fact_id: stored.fact_id, explicit_none: stored.explicit_none === 1, revision: stored.revision } : null,
        state,
      };
      // Without a candidate and a stored choice there is nothing to choose: the place asks for the
      // relative to add, exactly as a place without a slot does, and the slot is not listed.
      if (state !== "empty") slots.push(slotRecord);
    }

    relativePlaces(need).forEach((place, index) => {
      const rel = need.slot ? (index === 0 ? chosenLink : undefined) : ordered[index];
      if (!rel && (need.optional || index > 0)) return;
      for (const id of rel?.ids ?? []) used.add(id);
      const otherId = rel?.other ?? null;
      const record = otherId ? recordOf(otherId) : [];
      const stem = relativeBoxStem(need, place.ordinal);
      // An import that left open whether someone is this relative: the relative's details may change
      // with the answer, so the case asks it before the forms go out.
      const asked = otherId ? importQuestions().get(otherId) : undefined;
      if (asked?.length && targets[0] && targetIds[0]) {
        const names = asked.map((q) => q.name).join(", ");
        notices.push({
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
      const push = (
        item: { fact: string; fact_type: string; person_id: string | null; fact_id: string | null; fields: string[]; required: string[] },
        extra: {
          status: string;
          codes: string[];
          value: unknown;
          display_name: Text2;
          missing?: string[];
          new_row?: unknown;
          /** The relationship's entry carries the place's name, which names the member on the page. */
          place_name?: Text2;
        },
      ) => {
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

      // The relationship itself: the participant's row, or the relative's row that names the participant.
      // A slot still to choose in (or whose choice no longer fits, or that was answered "none",
      // which a relative's place does not allow) asks for the choice; with no candidate at all, the
      // relative is still to add.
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
      if (rel) {
        const filling = placeOf.get(party.p.id) ?? new Map<string, PlaceFilled>();
        for (const id of rel.ids) filling.set(id, { role: place.role, entry: relationshipEntry, need });
        placeOf.set(party.p.id, filling);
      }

      // Facts of the relative's own record; without a relative on file, the relationship's issue stands for them.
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

      // Living or deceased: a death row, or the absence that says the relative is living.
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
    });
  }

  // A parent not born before their child: one of the two birth dates is wrong. Every parent and
  // child link of a participant whose relatives a form lists is checked, placed or not.
  const relativeTargets = new Map<string, { party: Party; targets: Set<TemplateTarget> }>();
  for (const { party, targets } of relativeNeeds.values()) {
    const found = relativeTargets.get(party.p.id) ?? { party, targets: new Set<TemplateTarget>() };
    for (const t of targets) found.targets.add(t);
    relativeTargets.set(party.p.id, found);
  }
  const bornOn = (facts: FactRecord[]) => {
    const row = facts.find((f) => f.fact_type === "birth_date");
    const date = row ? asText(fieldsOf(row).born_on) : "";
    return row && isIsoDate(date) ? { row, date } : null;
  };
  for (const { party, targets } of relativeTargets.values()) {
    const own = bornOn(party.facts);
    if (!own) continue;
    const nameOf = (id: string) =>
      personDisplayName(personSummary({ id, created_at: 0 }, id === party.holderId ? party.facts : recordOf(id)));
    for (const l of mergedLinks(linksOf(party), (x) => x.kind === "parent" || x.kind === "child")) {
      const theirs = bornOn(recordOf(l.other));
      if (!theirs) continue;
      const [parent, child] = l.kind === "parent" ? [l.other, party.holderId] : [party.holderId, l.other];
      const [parentBorn, childBorn] = l.kind === "parent" ? [theirs.date, own.date] : [own.date, theirs.date];
      if (parentBorn < childBorn) continue;
      const place = l.ids.map((id) => placeOf.get(party.p.id)?.get(id)).find((x) => x !== undefined);
      const code = addIssue(
        {
          code: "relationship_birth_order",
          detail: l.row.id,
          message: {
            en: `${nameOf(parent)} is recorded as ${nameOf(child)}'s parent but was not born before them: check both birth dates.`,
            zh: `${nameOf(parent)}被记录为${nameOf(child)}的父母，但出生日期并不早于对方：请核对两人的出生日期。`,
          },
          fact_ids: [l.row.id],
          fix: {
            kind: "fact",
            participant_id: party.p.id,
            fact: place?.need.facts.find((f) => f.fact_type === "birth_date")?.fact ?? "birth",
            fact_type: "birth_date",
            fact_id: theirs.row.id,
            person_id: l.other,
            employer_id: null,
            relative: place ? { role: place.role } : null,
          },
        },
        [...targets],
      );
      place?.entry.issue_codes.push(code);
    }
  }

  return { relativeRecords, reverseRows, openQuestions };
}
