import { screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, test, vi } from 'vitest';
import { json, renderCase } from '../testing/render';
import { ParticipantRoles } from './participant-roles';

const roles = [
  { role: 'applicant', display_name: { en: 'Principal applicant' }, min: 1, max: 1 },
  { role: 'dependant', display_name: { en: 'Dependent child' }, min: 0, max: 2, relation_to: 'applicant' },
  { role: 'representative', min: 0, max: 1 },
];
const bundle = (id: string) => ({ person_id: id, given_name: { value: 'Yu' }, family_name: { value: 'Zhang' }, relationships: [] });
const service = (s: { path: string }) => {
  if (s.path.startsWith('/v0/persons?') || s.path === '/v0/persons') return json({ persons: [] });
  if (s.path.startsWith('/v0/persons/bundles?'))
    return json({ bundles: new URLSearchParams(s.path.split('?')[1]).getAll('id').map(bundle) });
  if (s.path.startsWith('/v0/persons/')) return json(bundle(s.path.split('/')[3]!));
  return undefined;
};

describe('ParticipantRoles', () => {
  test('a role with min 1 and no holder shows its chooser at once; with max 2 and two holders it offers no add', async () => {
    renderCase(
      <ParticipantRoles
        roles={roles}
        held={[
          { role: 'dependant', ordinal: 1, personId: 'a' },
          { role: 'dependant', ordinal: 2, personId: 'b' },
        ]}
        onSet={() => {}}
        onRemove={() => {}}
      />,
      service,
    );
    expect(screen.getByRole('combobox', { name: 'Principal applicant' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /Add Dependent child/ })).toBeNull();
    expect(screen.queryByRole('region', { name: 'Representative' })).toBeNull();
    expect(await screen.findAllByText('Yu Zhang')).toHaveLength(2);
  });

  test('with confirmation, removing asks first and removes only after the answer', async () => {
    const onRemove = vi.fn();
    renderCase(
      <ParticipantRoles
        roles={roles}
        held={[{ role: 'applicant', ordinal: 1, personId: 'a' }]}
        confirmDestructive
        onSet={() => {}}
        onRemove={onRemove}
      />,
      service,
    );
    await screen.findByText('Yu Zhang');
    await userEvent.click(screen.getByRole('button', { name: 'Remove from this case' }));
    expect(await screen.findByText('Remove Yu Zhang from Principal applicant?')).toBeInTheDocument();
    expect(onRemove).not.toHaveBeenCalled();
    await userEvent.click(screen.getAllByRole('button', { name: 'Remove from this case' }).at(-1)!);
    expect(onRemove).toHaveBeenCalledWith('applicant', 1);
    expect(screen.getByRole('button', { name: 'Add Dependent child' })).toBeInTheDocument();
  });
});
