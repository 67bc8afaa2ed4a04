import { screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, test } from 'vitest';
import type { RequirementEntry } from '../case-types';
import { json, renderCase } from '../testing/render';
import { CaseInputsEditor } from './case-inputs-editor';

const entry = (ref: string, extra: Partial<RequirementEntry> = {}): RequirementEntry => ({
  item: { kind: 'input', participant_id: 'application', ref },
  status: 'unset',
  optional: true,
  display_name: { en: ref },
  ...extra,
});

describe('CaseInputsEditor', () => {
  test('a later row of a family shows once the row before has a value, or when a row is added', async () => {
    const entries = [1, 2, 3].map((row) => entry(`trip_row${row}_city`));
    renderCase(<CaseInputsEditor applicationId="app_1" participantId="application" revision={0} entries={entries} locked={false} />, (s) =>
      s.method === 'PATCH' ? json({ participant_id: 'application', revision: 1, values: {} }) : undefined,
    );
    expect(screen.getAllByTestId('repeat-row').map((r) => r.firstElementChild?.textContent)).toEqual(['Row 1']);
    await userEvent.type(screen.getByLabelText('trip_row1_city'), 'Lyon');
    expect(screen.getAllByTestId('repeat-row')).toHaveLength(2);
    await userEvent.click(screen.getByRole('button', { name: '+ Add row' }));
    expect(screen.getAllByTestId('repeat-row')).toHaveLength(3);
    expect(screen.queryByRole('button', { name: '+ Add row' })).toBeNull();
  });

  test('a single-option choice is a toggle; a question that allows none can be marked "Not applicable"', async () => {
    const { sent } = renderCase(
      <CaseInputsEditor
        applicationId="app_1"
        participantId="application"
        revision={0}
        entries={[
          entry('task.consent', { enum: ['agree'], value_names: { agree: { en: 'I agree' } } } as Partial<RequirementEntry>),
          entry('task.uci', { none_allowed: true, optional: false }),
        ]}
        locked={false}
      />,
      (s) => (s.method === 'PATCH' ? json({ participant_id: 'application', revision: 1, values: {} }) : undefined),
    );
    await userEvent.click(screen.getByTestId('single-option-toggle'));
    await screen.findByRole('button', { name: 'I agree', pressed: true });
    await userEvent.click(screen.getByRole('checkbox', { name: 'Not applicable' }));
    expect(screen.getByLabelText(/task\.uci/)).toBeDisabled();
    expect(sent.filter((s) => s.method === 'PATCH').map((s) => s.body)[0]).toMatchObject({ set: { 'task.consent': 'agree' } });
  });
});
