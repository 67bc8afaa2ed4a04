import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, test, vi } from 'vitest';
import type { FactRowData, FactTypeDescriptor } from '../../records';
import type { Issue, SelectionInput } from '../case-types';
import { json, renderCase } from '../testing/render';
import { buildFactCards, isOptionalEmptyCard, type FactCardInput } from '../participants/fact-cards';
import { groupFamilyMembers } from './family-members';
import { FamilySection } from './family-section';

const descriptors: FactTypeDescriptor[] = [
  {
    fact_type: 'name',
    display_name: { en: 'Name' },
    single_row: true,
    create: [{ key: 'family_name', display_name: { en: 'Family name' }, required: true }],
  },
  {
    fact_type: 'relationship',
    display_name: { en: 'Family member' },
    create: [
      { key: 'other_person_id', refers_to: 'person' },
      {
        key: 'kind',
        required: true,
        enum: ['parent', 'child', 'sibling'],
        value_names: { parent: { en: 'parent' }, child: { en: 'child' }, sibling: { en: 'brother or sister' } },
      },
    ],
  },
  { fact_type: 'birth_date', display_name: { en: 'Birth date' }, single_row: true, create: [{ key: 'born_on', type: 'date' }] },
  { fact_type: 'death', display_name: { en: 'Deceased' }, single_row: true, deletable: true, create: [{ key: 'died_on', type: 'date' }] },
];
const mother = { role: 'mother', person_id: 'm1', relationship_id: 'r1' };
const fields: FactCardInput[] = [
  {
    anchor: 'fact/p1/mother',
    requirement: {
      item: { kind: 'fact', participant_id: 'p1', fact_type: 'relationship', fact: 'mother', fact_id: 'r1', relative: mother },
      status: 'known',
      display_name: { en: 'Mother' },
    },
  },
  {
    anchor: 'fact/p1/mother.name',
    requirement: {
      item: { kind: 'fact', participant_id: 'p1', fact_type: 'name', fact: 'name', relative: mother },
      status: 'known',
      display_name: { en: 'Name' },
    },
  },
  {
    anchor: 'fact/p1/mother.deceased',
    requirement: {
      item: { kind: 'fact', participant_id: 'p1', fact_type: 'death', fact: 'deceased', relative: mother },
      status: 'known',
      display_name: { en: 'Deceased' },
    },
  },
];
const rows: Record<string, FactRowData[]> = {
  'person:owner': [
    { fact_type: 'relationship', fact_id: 'r1', revision: 1, fields: { other_person_id: 'm1', kind: 'parent' } },
    { fact_type: 'relationship', fact_id: 'r2', revision: 1, fields: { other_person_id: 's1', kind: 'sibling' } },
  ],
  'person:s1': [{ fact_type: 'birth_date', fact_id: 'b1', revision: 1, fields: { born_on: '1991-04-02' } }],
  'person:m1': [
    { fact_type: 'name', fact_id: 'n1', revision: 2, fields: { family_name: 'Wang' } },
    { fact_type: 'death', fact_id: 'd1', revision: 4, fields: { died_on: '2019-02-01' } },
  ],
};

interface FamilyOptions {
  fields?: FactCardInput[];
  rows?: Record<string, FactRowData[]>;
  /** Person bundles the service gives (the people the list names, the owner's reverse links). */
  bundles?: Record<string, Record<string, unknown>>;
  issues?: Issue[];
  selections?: SelectionInput[];
  /** Refuse every change of a stored row. */
  refuseUpdates?: boolean;
}

function renderFamily(onAddRelative = vi.fn(), onOpenRow = vi.fn(), options: FamilyOptions = {}) {
  const given = options.fields ?? fields;
  const allRows = options.rows ?? rows;
  const onEditBirthDate = vi.fn();
  const cards = buildFactCards({ fields: given, language: 'en', holder: 'person:owner' });
  const family = groupFamilyMembers({
    activeGroups: cards.filter((c) => !isOptionalEmptyCard(c)),
    optionalEmptyGroups: cards.filter(isOptionalEmptyCard),
    relativeSlots: [],
    selections: options.selections ?? [],
    ownerEntity: 'person:owner',
  });
  const bundles: Record<string, Record<string, unknown>> = {
    owner: {
      person_id: 'owner',
      given_name: { value: 'Wei' },
      family_name: { value: 'Zhang' },
      fact_rows: allRows['person:owner'] ?? [],
      relationships: [],
    },
    s1: { person_id: 's1', given_name: { value: 'Min' }, family_name: { value: 'Zhang' }, fact_rows: allRows['person:s1'] ?? [] },
    ...options.bundles,
  };
  const rendered = renderCase(
    <FamilySection
      applicationId="a1"
      owner="person:owner"
      members={family.members}
      noneSummaries={family.noneSummaries}
      onCleared={() => {}}
      onAddRelative={onAddRelative}
      rowsOf={(h) => allRows[h] ?? []}
      descriptor={(type) => descriptors.find((d) => d.fact_type === type) ?? null}
      personName={(id) => ({ m1: 'Wang Fang', s1: 'Zhang Min' })[id] ?? '—'}
      onOpenRow={onOpenRow}
      onEditBirthDate={onEditBirthDate}
      issues={options.issues}
      ownerName="Zhang Wei"
      entries={given.map((f) => f.requirement)}
    />,
    (s) => {
      const person = /^\/v0\/persons\/([^/?]+)$/.exec(s.path);
      if (s.method === 'GET' && person) return bundles[person[1]!] ? json(bundles[person[1]!]) : undefined;
      if (s.method === 'GET' && s.path.startsWith('/v0/persons/bundles?')) {
        const ids = [...new URLSearchParams(s.path.split('?')[1]).getAll('id')];
        return json({ bundles: ids.flatMap((id) => (bundles[id] ? [bundles[id]] : [])) });
      }
      if (s.method === 'GET' && s.path.includes('/applications')) return json({ items: [] });
      if (s.method === 'PUT' && options.refuseUpdates)
        return json({ error: { code: 'invalid_request', message: 'The family name is not accepted.' } }, 422);
      if (s.method === 'DELETE') return json({}, 200);
      if (s.method === 'POST') return json({ fact_id: 'x1', revision: 1 }, 201);
      return undefined;
    },
  );
  return { ...rendered, onAddRelative, onOpenRow, onEditBirthDate };
}

describe('FamilySection', () => {
  test('a member card names the relative; "Add family member" asks the page to add one to the owner', async () => {
    const { onAddRelative } = renderFamily();
    const card = screen.getByRole('region', { name: 'Mother' });
    within(card).getByText('Wang Fang');
    await userEvent.click(screen.getByRole('button', { name: 'Add family member' }));
    expect(onAddRelative).toHaveBeenCalledWith('owner', null);
  });

  test('family links on file that no card shows are listed under "Other family members"', async () => {
    const { onOpenRow } = renderFamily();
    const list = screen.getByRole('region', { name: 'Other family members' });

    await within(list).findByText('Min Zhang · brother or sister · Born 1991-04-02');
    expect(within(list).queryByText(/Wang Fang/)).toBeNull();
    await userEvent.click(within(list).getByRole('button', { name: 'Edit' }));
    expect(onOpenRow).toHaveBeenCalledWith(expect.objectContaining({ fact_id: 'r2' }), { kind: 'person', id: 'owner' });
  });

  test('choosing "Living" for a relative recorded as deceased deletes the death record first, then records living', async () => {
    const { sent } = renderFamily();
    await userEvent.click(within(screen.getByRole('region', { name: 'Mother' })).getByRole('button', { name: 'Edit' }));
    const drawer = await screen.findByTestId('family-drawer');
    within(drawer).getByText('Mother · Wang Fang');
    await userEvent.click(within(drawer).getByRole('radio', { name: 'Living' }));
    // Asked first; nothing is sent before the answer.
    expect(sent.filter((s) => s.method !== 'GET')).toEqual([]);
    await userEvent.click(await screen.findByRole('button', { name: 'Delete' }));
    await waitFor(() =>
      expect(sent.filter((s) => s.method !== 'GET').map((s) => [s.method, s.path.split('?')[0], s.body])).toEqual([
        ['DELETE', '/v0/persons/m1/facts/death/d1', undefined],
        ['POST', '/v0/persons/m1/facts/fact_absence', { kind: 'death' }],
      ]),
    );
    expect(sent.find((s) => s.method === 'DELETE')!.path).toContain('expected_revision=4');
  });
});

describe('FamilyMemberDrawer closing', () => {
  test('"Done" with an editor whose save is refused keeps the drawer open and says why', async () => {
    const { sent } = renderFamily(vi.fn(), vi.fn(), { refuseUpdates: true });
    await userEvent.click(within(screen.getByRole('region', { name: 'Mother' })).getByRole('button', { name: 'Edit' }));
    const drawer = await screen.findByTestId('family-drawer');
    await userEvent.type(within(drawer).getByLabelText('Family name'), 'x');
    await userEvent.click(within(drawer).getByRole('button', { name: 'Done' }));
    await waitFor(() => expect(sent.some((s) => s.method === 'PUT')).toBe(true));
    await within(drawer).findByText('Fix errors before closing');
    expect(screen.getByTestId('family-drawer')).toBeTruthy();
  });
});

describe('FamilyMemberDrawer relationship', () => {
  test('"Delete relationship" asks first, then deletes the owner\'s relationship row and closes the drawer', async () => {
    const { sent } = renderFamily();
    await userEvent.click(within(screen.getByRole('region', { name: 'Mother' })).getByRole('button', { name: 'Edit' }));
    const drawer = await screen.findByTestId('family-drawer');
    await userEvent.click(within(drawer).getByRole('button', { name: 'Delete relationship' }));
    expect(sent.filter((s) => s.method === 'DELETE')).toEqual([]);
    await userEvent.click(await screen.findByRole('button', { name: 'Delete' }));
    await waitFor(() =>
      expect(sent.filter((s) => s.method === 'DELETE').map((s) => s.path)).toEqual([
        '/v0/persons/owner/facts/relationship/r1?expected_revision=1',
      ]),
    );
    await waitFor(() => expect(screen.queryByTestId('family-drawer')).toBeNull());
  });
});

/** The mother's fields of the fixture, her relationship (and place, when given) changed. */
const motherFields = (relative: Record<string, unknown>, relationshipId: string | null) =>
  fields.map((f) => ({
    ...f,
    requirement: {
      ...f.requirement,
      item: {
        ...f.requirement.item,
        relative: { ...mother, ...relative },
        ...(f.requirement.item.fact_type === 'relationship' ? { fact_id: relationshipId } : {}),
      },
    },
  }));

describe('FamilyMemberDrawer relationship editing', () => {
  test('the owner\'s own link is shown, and edited in place after "Edit"', async () => {
    renderFamily();
    await userEvent.click(within(screen.getByRole('region', { name: 'Mother' })).getByRole('button', { name: 'Edit' }));
    const part = within(await screen.findByTestId('family-drawer')).getByRole('region', { name: 'Relationship' });
    within(part).getByText('parent');
    expect(within(part).queryByText(/stored on/)).toBeNull();
    await userEvent.click(within(part).getByRole('button', { name: 'Edit' }));
    expect(await within(part).findByText(/Wang Fang is Zhang Wei's/)).toBeTruthy();
  });

  test('a link stored on the relative is introduced by the reverse-link note and edited and deleted on her record', async () => {
    const reverse = { fact_type: 'relationship', fact_id: 'rv', revision: 3, fields: { other_person_id: 'owner', kind: 'child' } };
    const { sent } = renderFamily(vi.fn(), vi.fn(), {
      fields: motherFields({ relationship_id: 'rv' }, 'rv'),
      rows: { ...rows, 'person:owner': [], 'person:m1': [...rows['person:m1']!, reverse] },
    });
    await userEvent.click(within(screen.getByRole('region', { name: 'Mother' })).getByRole('button', { name: 'Edit' }));
    const part = within(await screen.findByTestId('family-drawer')).getByRole('region', { name: 'Relationship' });
    within(part).getByText(
      "Wang Fang is Zhang Wei's parent. This link is stored on Wang Fang's profile, so editing it updates the reverse relationship below:",
    );
    // Stored on her record, the kind reads from her side.
    within(part).getByText(/Zhang Wei is Wang Fang's/);
    await userEvent.click(screen.getByRole('button', { name: 'Delete relationship' }));
    await userEvent.click(await screen.findByRole('button', { name: 'Delete' }));
    await waitFor(() =>
      expect(sent.filter((s) => s.method === 'DELETE').map((s) => s.path)).toEqual([
        '/v0/persons/m1/facts/relationship/rv?expected_revision=3',
      ]),
    );
  });

  test('"Change person" takes back the record chosen for the place and closes', async () => {
    const { sent } = renderFamily(vi.fn(), vi.fn(), {
      fields: motherFields({ slot: 'relative_mother', ordinal: 1 }, 'r1'),
      selections: [{ participant_id: 'p1', slot: 'relative_mother', ordinal: 1, fact_type: 'relationship', fact_id: 'r1', revision: 2 }],
    });
    await userEvent.click(within(screen.getByRole('region', { name: 'Mother' })).getByRole('button', { name: 'Edit' }));
    await userEvent.click(within(await screen.findByTestId('family-drawer')).getByRole('button', { name: 'Change person' }));
    await waitFor(() =>
      expect(sent.filter((s) => s.method === 'DELETE').map((s) => s.path)).toEqual(['/v0/applications/a1/selections/p1/relative_mother/1']),
    );
    await waitFor(() => expect(screen.queryByTestId('family-drawer')).toBeNull());
  });
});

describe('FamilySection places and links', () => {
  test("a relative still to add is added with the case's rule for the new relationship", async () => {
    const onAddRelative = vi.fn();
    const father = { role: 'father', person_id: null, relationship_id: null };
    renderFamily(onAddRelative, vi.fn(), {
      fields: [
        {
          anchor: 'fact/p1/father',
          requirement: {
            item: {
              kind: 'fact',
              participant_id: 'p1',
              fact_type: 'relationship',
              fact: 'father',
              relative: father,
              new_row: { values: { kind: 'parent' } },
            },
            status: 'missing',
            display_name: { en: 'Father' },
          },
        },
      ],
    });
    const card = screen.getByRole('region', { name: 'Father' });
    within(card).getByText('Not recorded');
    await userEvent.click(within(card).getByRole('button', { name: 'Add family member' }));
    expect(onAddRelative).toHaveBeenCalledWith('owner', 'Father', { values: { kind: 'parent' } });
  });

  test("a link with a problem is listed even when a card shows it, tinted, with the other person's birth date to fix", async () => {
    const birth = { fact_type: 'birth_date', fact_id: 'b2', revision: 1, fields: { born_on: '2001-05-05' } };
    const message = "Wang Fang is recorded as Zhang Wei's parent but was not born before them: check both birth dates.";
    const { onEditBirthDate } = renderFamily(vi.fn(), vi.fn(), {
      bundles: { m1: { person_id: 'm1', given_name: { value: 'Fang' }, family_name: { value: 'Wang' }, fact_rows: [birth] } },
      issues: [{ code: 'relationship_birth_order', message: { en: message }, fact_ids: ['r1'] }],
    });
    const list = screen.getByRole('region', { name: 'Other family members' });
    const problem = await within(list).findByText(message);
    expect(problem.closest('tr')!.className).toContain('bg-error-bg');
    // The problem is told once, in the row.
    expect(within(list).getAllByText(message)).toHaveLength(1);
    expect((await within(list).findByText('Min Zhang · brother or sister · Born 1991-04-02')).closest('tr')!.className).not.toContain(
      'bg-error-bg',
    );
    await userEvent.click(within(problem.closest('tr')!).getByRole('button', { name: 'Birth date' }));
    expect(onEditBirthDate).toHaveBeenCalledWith('m1', birth, 'Fang Wang');
  });

  test("a link stored on the other person reads from the owner's side and opens on the record that holds it", async () => {
    const stored = { fact_type: 'relationship', fact_id: 'ri', revision: 5, fields: { other_person_id: 'owner', kind: 'parent' } };
    const { onOpenRow } = renderFamily(vi.fn(), vi.fn(), {
      bundles: {
        owner: {
          person_id: 'owner',
          fact_rows: rows['person:owner'],
          relationships: [{ id: 'ri', other_person_id: 'c1', inverse: true, kind: { value: 'parent', revision: 5 } }],
        },
        c1: { person_id: 'c1', given_name: { value: 'Lei' }, family_name: { value: 'Zhang' }, fact_rows: [stored] },
      },
    });
    const list = screen.getByRole('region', { name: 'Other family members' });
    const row = (await within(list).findByText('Lei Zhang · child')).closest('tr')!;
    await userEvent.click(within(row).getByRole('button', { name: 'Edit' }));
    expect(onOpenRow).toHaveBeenCalledWith(stored, { kind: 'person', id: 'c1' });
  });
});
