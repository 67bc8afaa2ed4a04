import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, test, vi } from 'vitest';
import type { FactRowData, FactTypeDescriptor } from '../../records';
import { json, renderCase } from '../testing/render';
import { buildFactCards, isOptionalEmptyCard, type FactCardInput } from '../participants/fact-cards';
import { groupFamilyMembers } from './family-members';
import { FamilySection } from './family-section';

const descriptors: FactTypeDescriptor[] = [
  {
    fact_type: 'name',
    display_name: { en: 'Name' },
    single_row: true,
    create: [{ key: 'family_name', display_name: { en: 'Family name' } }],
  },
  {
    fact_type: 'relationship',
    display_name: { en: 'Family member' },
    create: [
      { key: 'other_person_id', refers_to: 'person' },
      { key: 'kind', enum: ['parent', 'sibling'], value_names: { parent: { en: 'parent' }, sibling: { en: 'brother or sister' } } },
    ],
  },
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

function renderFamily(onAddRelative = vi.fn(), onOpenRow = vi.fn()) {
  const cards = buildFactCards({ fields, language: 'en', holder: 'person:owner' });
  const family = groupFamilyMembers({
    activeGroups: cards.filter((c) => !isOptionalEmptyCard(c)),
    optionalEmptyGroups: cards.filter(isOptionalEmptyCard),
    relativeSlots: [],
    selections: [],
    ownerEntity: 'person:owner',
  });
  const rendered = renderCase(
    <FamilySection
      applicationId="a1"
      owner="person:owner"
      members={family.members}
      noneSummaries={family.noneSummaries}
      onCleared={() => {}}
      onAddRelative={onAddRelative}
      rowsOf={(h) => rows[h] ?? []}
      descriptor={(type) => descriptors.find((d) => d.fact_type === type) ?? null}
      personName={(id) => ({ m1: 'Wang Fang', s1: 'Zhang Min' })[id] ?? '—'}
      onOpenRow={onOpenRow}
      ownerName="Zhang Wei"
      entries={fields.map((f) => f.requirement)}
    />,
    (s) => {
      if (s.method === 'DELETE') return json({}, 200);
      if (s.method === 'POST') return json({ fact_id: 'x1', revision: 1 }, 201);
      return undefined;
    },
  );
  return { ...rendered, onAddRelative, onOpenRow };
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
    within(list).getByText('Zhang Min · brother or sister · Born 1991-04-02');
    expect(within(list).queryByText(/Wang Fang/)).toBeNull();
    await userEvent.click(within(list).getByRole('button', { name: 'Edit' }));
    expect(onOpenRow).toHaveBeenCalledWith(expect.objectContaining({ fact_id: 'r2' }));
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
