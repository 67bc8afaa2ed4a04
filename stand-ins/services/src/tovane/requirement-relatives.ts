// The relatives a case's forms list, and the check of the family's birth order. A relative is a
// family link of a participant, each with facts of the relative's own record. The items name the
// relative (role, place, person and relationship) so that the page groups them into one family
// member; a relative not on file yet has no person.
import type { RelativeNeed, TemplateTarget } from "./catalog.ts";
import type { SelectionRow } from "./case-rows.ts";
import { filled, isIsoDate } from "./fields.ts";
import { personDisplayName, personSummary, type FactRecord } from "./records.ts";
import { addRelativePlace, type RelationshipEntry } from "./requirement-relative-place.ts";
import { relativeReads, type RelativeReads } from "./requirement-relative-reads.ts";
import { asText, fieldsOf, mergedLinks, type Evaluating, type FamilyLink, type Party } from "./requirement-rules.ts";
import { boxPrefix, relativePlaces } from "./templates.ts";

/** A relative's need of a participant, merged over the targets that list it. */
interface RelativeNeedOf {
  need: RelativeNeed;
  party: Party;
  targets: TemplateTarget[];
}

/** The place a relationship row fills and its relationship entry. */
interface PlaceFilled {
  role: string;
  entry: RelationshipEntry;
  need: RelativeNeed;
}

/**
 * Adds the entries, slots, issues, notices and form boxes of the relatives the case's forms list;
 * answers the records it read, for the case's evaluation revision.
 */
export function addRelatives(ev: Evaluating) {
  const { data, tpl, selections, activeTargets, taskOf } = ev;
  const relativeNeeds = relativeNeedsOf(activeTargets, ev.parties);
  const reads = relativeReads(data);
  const storedChoice = (participantId: string, slot: string) =>
    selections.find((s) => s.participant_id === participantId && s.slot === slot && s.ordinal === 1);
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
  const placeOf = new Map<string, Map<string, PlaceFilled>>();
  for (const { need, party, targets } of relativeNeeds.values()) {
    const used = placed.get(party.p.id) ?? new Set<string>();
    placed.set(party.p.id, used);
    const heldElsewhere = (id: string) => {
      const by = reserved.get(party.p.id)?.get(id);
      return by !== undefined && by !== need.slot;
    };
    const candidates = mergedLinks(
      reads.linksOf(party),
      (l) => need.kinds.includes(l.kind) && !(need.current_only && filled(l.fields.valid_to)),
    ).filter((l) => !l.ids.some((id) => used.has(id) || heldElsewhere(id)));
    // With a sex asked for, that sex first, then relatives whose sex is not recorded.
    const ordered = need.sex
      ? [...candidates.filter((l) => reads.sexOf(l.other) === need.sex), ...candidates.filter((l) => reads.sexOf(l.other) === "")]
      : candidates;
    const prefix = tpl ? boxPrefix(tpl, need.role, party.p.ordinal) : need.role;
    const targetIds = targets.flatMap((g) =>
      taskOf.get(g.task_key) ? [{ task_id: taskOf.get(g.task_key)!.id, task_key: g.task_key }] : [],
    );
    const stored = need.slot ? storedChoice(party.p.id, need.slot) : undefined;
    const { slotRecord, chosenLink } = need.slot
      ? relativeSlot(ev, reads, need, party, ordered, stored)
      : { slotRecord: null, chosenLink: undefined };
    const group = { need, party, targets, targetIds, prefix, ordered, slotRecord, stored };

    relativePlaces(need).forEach((place, index) => {
      const rel = need.slot ? (index === 0 ? chosenLink : undefined) : ordered[index];
      if (!rel && (need.optional || index > 0)) return;
      for (const id of rel?.ids ?? []) used.add(id);
      const entry = addRelativePlace(ev, reads, group, place, rel);
      if (rel) {
        const filling = placeOf.get(party.p.id) ?? new Map<string, PlaceFilled>();
        for (const id of rel.ids) filling.set(id, { role: place.role, entry, need });
        placeOf.set(party.p.id, filling);
      }
    });
  }

  addBirthOrderIssues(ev, reads, relativeNeeds, placeOf);
  return reads.read();
}

/** The relatives the case's forms list, per participant (a person) and relative. */
function relativeNeedsOf(activeTargets: TemplateTarget[], parties: Party[]): Map<string, RelativeNeedOf> {
  const relativeNeeds = new Map<string, RelativeNeedOf>();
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
  return relativeNeeds;
}

/**
 * A place chosen in a slot: the stored choice while it is still a candidate, else the only
 * candidate. Answers the slot, listed unless there is nothing to choose, and the chosen link.
 */
function relativeSlot(
  ev: Evaluating,
  reads: RelativeReads,
  need: RelativeNeed,
  party: Party,
  ordered: FamilyLink[],
  stored: SelectionRow | undefined,
): { slotRecord: Record<string, unknown>; chosenLink: FamilyLink | undefined } {
  let chosenLink: FamilyLink | undefined;
  let state: string;
  if (stored?.explicit_none) state = "chosen";
  else if (stored?.fact_id) {
    chosenLink = ordered.find((l) => l.ids.includes(stored.fact_id!));
    state = chosenLink ? "chosen" : "stale";
  } else {
    state = ordered.length === 0 ? "empty" : ordered.length === 1 ? "chosen" : "choose";
    chosenLink = ordered.length === 1 ? ordered[0] : undefined;
  }
  const slotRecord: Record<string, unknown> = {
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
      label: reads.linkLabel(l),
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
  if (state !== "empty") ev.slots.push(slotRecord);
  return { slotRecord, chosenLink };
}

/**
 * A parent not born before their child: one of the two birth dates is wrong. Every parent and
 * child link of a participant whose relatives a form lists is checked, placed or not.
 */
function addBirthOrderIssues(
  ev: Evaluating,
  reads: RelativeReads,
  relativeNeeds: Map<string, RelativeNeedOf>,
  placeOf: Map<string, Map<string, PlaceFilled>>,
): void {
  const { addIssue } = ev;
  const { recordOf, linksOf } = reads;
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
}
