import { screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, test, vi } from 'vitest';
import type { SelectionSlot } from '../case-items';
import { json, renderCase } from '../testing/render';
import { SelectionSlotCard, slotName } from './selection-slot-card';

const slot = (over: Partial<SelectionSlot> = {}): SelectionSlot => ({
  key: 'selection/p1/passport/1',
  participantId: 'p1',
  holder: { kind: 'person', id: 'pe1' },
  slot: 'passport',
  ordinal: 1,
  factType: 'travel_document',
  itemNames: [],
  name: { en: 'Passport' },
  onForm: true,
  options: [],
  noneAllowed: false,
  newRow: null,
  input: null,
  state: 'choose',
  issueCodes: [],
  ...over,
});

const options = (n: number) =>
  Array.from({ length: n }, (_, i) => ({ fact_id: `f${i}`, fact_type: 'travel_document', label: `P${i}`, expired: i === 0 }));

describe('slotName', () => {
  test('without a name of its own or of its type, the slot goes by its items, a list of the language', () => {
    const unnamed = slot({ name: null, factType: null, itemNames: [{ en: 'Passport', zh: '护照' }, { en: 'Visa' }, { en: '' }] });
    expect(slotName(unnamed, 'zh-CN')).toBe('护照和Visa');
    expect(slotName(unnamed, 'en')).toBe('Passport and Visa');
    expect(slotName(slot({ name: null, factType: null }), 'zh-CN')).toBe('passport');
  });
});

describe('SelectionSlotCard', () => {
  test('many options become a select that marks the expired one; choosing saves it with the revision and reports cleared answers', async () => {
    const onCleared = vi.fn();
    const { sent } = renderCase(
      <SelectionSlotCard
        applicationId="a1"
        slot={slot({ options: options(5), input: { slot: 'passport', fact_id: null, revision: 3 } })}
        onCleared={onCleared}
      />,
      (s) => (s.method === 'PUT' ? json({ selection: {}, cleared_inputs: [{ ref: 'q1' }, 'q2'] }) : undefined),
    );
    const select = screen.getByRole('combobox', { name: 'Which Passport?' });
    expect(screen.getByRole('option', { name: 'P0 (Expired)' })).toBeTruthy();
    await userEvent.selectOptions(select, 'f2');
    await vi.waitFor(() => expect(onCleared).toHaveBeenCalledWith(['q1', 'q2']));
    expect(sent.find((s) => s.method === 'PUT')).toMatchObject({
      path: '/v0/applications/a1/selections/p1/passport/1',
      body: { fact_type: 'travel_document', fact_id: 'f2', explicit_none: false, expected_revision: 3 },
    });
  });

  test('a slot chosen as none reads "{{name}}: none" and "Change" clears the choice', async () => {
    const { sent } = renderCase(
      <SelectionSlotCard
        applicationId="a1"
        slot={slot({ noneAllowed: true, state: 'chosen', input: { slot: 'passport', explicit_none: true, revision: 1 } })}
        onCleared={() => {}}
      />,
      (s) => (s.method === 'DELETE' ? json({ selection: null, cleared_inputs: [] }) : undefined),
    );
    expect(screen.getByText('Passport: none')).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Change' }));
    await vi.waitFor(() => expect(sent.some((s) => s.method === 'DELETE')).toBe(true));
  });
});
