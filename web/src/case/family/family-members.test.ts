import { describe, expect, test } from 'vitest';
import type { SelectionSlot } from '../case-items';
import type { RequirementEntry } from '../case-types';
import { buildFactCards, isOptionalEmptyCard, type FactCardInput } from '../participants/fact-cards';
import { groupFamilyMembers, summarizeNone, type NoneEntry } from './family-members';

const OWNER = 'person:owner';

function field(
  factType: string,
  fact: string,
  item: Partial<RequirementEntry['item']>,
  entry: Partial<Omit<RequirementEntry, 'display_name' | 'slot_display_name'>> & { title?: string; slotTitle?: string } = {},
): FactCardInput {
  const { title, slotTitle, ...rest } = entry;
  const role = item.relative?.role ? `${item.relative.role}.` : '';
  return {
    anchor: `fact/p1/${role}${fact}`,
    requirement: {
      item: { kind: 'fact', participant_id: 'p1', fact_type: factType, fact, ...item },
      status: 'known',
      display_name: { en: title ?? fact },
      ...(slotTitle ? { slot_display_name: { en: slotTitle } } : {}),
      ...rest,
    },
  };
}

function slot(name: string, ordinal: number, extra: Partial<SelectionSlot> = {}): SelectionSlot {
  return {
    key: `selection/p1/${name}/${ordinal}`,
    participantId: 'p1',
    holder: { kind: 'person', id: 'owner' },
    slot: name,
    ordinal,
    factType: 'relationship',
    itemNames: [],
    name: { en: `Sibling ${ordinal}` },
    onForm: true,
    options: [],
    noneAllowed: true,
    newRow: null,
    input: null,
    state: 'chosen',
    issueCodes: [],
    ...extra,
  };
}

function group(fields: FactCardInput[], slots: SelectionSlot[] = []) {
  const cards = buildFactCards({ fields, language: 'en', holder: OWNER, typeName: () => null });
  return groupFamilyMembers({
    activeGroups: cards.filter((c) => !isOptionalEmptyCard(c)),
    optionalEmptyGroups: cards.filter(isOptionalEmptyCard),
    relativeSlots: slots,
    selections: slots.flatMap((s) => (s.input ? [s.input] : [])),
    ownerEntity: OWNER,
  });
}

describe('groupFamilyMembers', () => {
  test("one member per relative: the relationship, the relative's own records in member order, life apart", () => {
    const mother = { role: 'mother', person_id: 'm1', relationship_id: 'r1' };
    const { members, nonRelativeActiveGroups } = group([
      field('name', 'name', {}, { title: 'Name' }),
      field('relationship', 'mother', { relative: mother, fact_id: 'r1' }, { title: 'Mother' }),
      field('citizenship', 'country', { relative: mother }, { title: 'Citizenship' }),
      field('name', 'name', { relative: mother }, { title: 'Name' }),
      field('death', 'deceased', { relative: mother }, { title: 'Deceased', status: 'missing' }),
    ]);
    expect(nonRelativeActiveGroups.map((c) => c.factType)).toEqual(['name']);
    expect(members).toHaveLength(1);
    const m = members[0]!;
    expect(m.roleTitle).toBe('Mother');
    expect(m.relativeEntity).toBe('person:m1');
    expect(m.relationshipId).toBe('r1');
    expect(m.relationshipGroup?.factType).toBe('relationship');
    expect(m.deathGroup?.items[0]?.requirement.item.fact).toBe('deceased');
    expect(m.factGroups.map((c) => c.factType)).toEqual(['name', 'citizenship']);
    expect(m.status).toBe('missing');
  });

  test("the relationship names the member even when the relative's own cards come first", () => {
    const father = { role: 'father', person_id: 'f1', relationship_id: 'r2' };
    const { members } = group([
      field('name', 'name', { relative: father }, { title: 'Name' }),
      field('relationship', 'father', { relative: father, fact_id: 'r2' }, { title: 'Father', slotTitle: 'Father' }),
    ]);
    expect(members.map((m) => m.roleTitle)).toEqual(['Father']);
  });

  test('a relative not on file yet is a member with the owner to add it to', () => {
    const { members } = group([
      field('relationship', 'father', { relative: { role: 'father' } }, { title: 'Father', status: 'missing' }),
      field('name', 'name', { relative: { role: 'father' } }, { title: 'Name', status: 'missing' }),
    ]);
    expect(members).toHaveLength(1);
    expect(members[0]!.missingRelativeOwnerId).toBe(OWNER);
    expect(members[0]!.relativeEntity).toBe(null);
  });

  test('cards of one slot and place form one member, whatever their relative role', () => {
    const inSlot = { role: 'sibling', slot: 'relative_sibling', ordinal: 2, person_id: 's2' };
    const { members } = group(
      [
        field('relationship', 'sibling', { relative: inSlot }, { title: 'Sibling' }),
        field('birth_date', 'born_on', { relative: { ...inSlot, role: 'brother' } }, { title: 'Birth date' }),
      ],
      [slot('relative_sibling', 2, { input: { slot: 'relative_sibling', ordinal: 2, fact_id: 'r9' } })],
    );
    expect(members.map((m) => [m.memberKey, m.roleTitle, m.relationshipId])).toEqual([['slot:relative_sibling:2', 'Sibling 2', 'r9']]);
  });

  test('members whose titles differ only by number go in number order', () => {
    const child = (n: number) =>
      field('relationship', `child_${n}`, { relative: { role: `child${n}`, person_id: `c${n}` } }, { title: `Child ${n}` });
    const { members } = group([child(10), child(2), child(1)]);
    expect(members.map((m) => m.roleTitle)).toEqual(['Child 1', 'Child 2', 'Child 10']);
  });

  test.each([
    {
      name: 'slots chosen as none become one summary of consecutive places, a break starts another',
      ordinals: [1, 2, 3, 5],
      none: [1, 2, 3, 5],
      summaries: [
        ['p1|relative_sibling|1-3', [1, 2, 3]],
        ['p1|relative_sibling|5-5', [5]],
      ],
      members: 0,
    },
    {
      name: 'a slot with a chosen person stays a member',
      ordinals: [1, 2],
      none: [1],
      summaries: [['p1|relative_sibling|1-1', [1]]],
      members: 1,
    },
  ])('$name', ({ ordinals, none, summaries, members }) => {
    const fields = ordinals.map((n) =>
      field(
        'relationship',
        `sibling_${n}_present`,
        { slot: 'relative_sibling', ordinal: n, relative: { role: 'sibling', slot: 'relative_sibling', ordinal: n } },
        {
          title: `Sibling ${n}`,
          presence_indicator: true,
          status: none.includes(n) ? 'known_none' : 'known',
          value: none.includes(n) ? null : 'yes',
        },
      ),
    );
    const slots = ordinals.map((n) =>
      slot('relative_sibling', n, {
        input: { slot: 'relative_sibling', ordinal: n, explicit_none: none.includes(n), fact_id: none.includes(n) ? null : `r${n}` },
      }),
    );
    const result = group(fields, slots);
    expect(result.noneSummaries.map((s) => [s.key, s.ordinals])).toEqual(summaries);
    expect(result.noneSummaries[0]!.stem).toBe('Sibling');
    expect(result.members).toHaveLength(members);
  });

  test('without a slot, presence questions answered "no" are a none entry; one answered "yes" is a member', () => {
    const presence = (fact: string, value: unknown) =>
      field('relationship', fact, { relative: { role: fact } }, { title: 'Former spouse', presence_indicator: true, value });
    expect(group([presence('former_spouse', 'no')]).noneSummaries.map((s) => s.key)).toEqual(['p1|Former spouse|1-1']);
    expect(group([presence('former_spouse', 'yes')]).members).toHaveLength(1);
  });
});

describe('summarizeNone', () => {
  const entry = (participantId: string, slotStem: string, ordinal: number): NoneEntry => ({
    memberKey: `${slotStem}${ordinal}`,
    participantId,
    slotStem,
    stem: slotStem,
    rawTitle: `${slotStem} ${ordinal}`,
    ordinal,
    anchors: [`a${ordinal}`],
    slot: null,
    groups: [],
  });
  test('runs per participant and stem, sorted by place', () => {
    const out = summarizeNone([entry('p1', 'Child', 3), entry('p1', 'Child', 2), entry('p2', 'Child', 1), entry('p1', 'Sibling', 1)]);
    expect(out.map((s) => [s.key, s.anchors])).toEqual([
      ['p1|Child|2-3', ['a2', 'a3']],
      ['p2|Child|1-1', ['a1']],
      ['p1|Sibling|1-1', ['a1']],
    ]);
  });
});
