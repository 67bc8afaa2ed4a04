import '../../design/test-polyfills';
import '../../i18n/i18n';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { TovaneError } from '../../core/services/service-requester';
import { i18nInstance } from '../../i18n/i18n';
import { TestProviders } from '../../testing/render';
import type { FactRowData, FactTypeDescriptor } from '../form-engine/types';
import { REFERENCE_SAVE_MS, ReferenceField } from './reference-field';
import type { Representative } from './representative-labels';
import { contactGroups, withoutFaxKind } from './representative-rows';
import { openByDefault, removalRefusalText } from './representatives-page';

const t = i18nInstance.getFixedT('en');
const rep = (id: string, extra: Partial<Representative> = {}): Representative => ({
  id,
  person_id: `p-${id}`,
  label: id,
  is_default: false,
  active: true,
  revision: 1,
  ...extra,
});

describe('whose details are open at first', () => {
  test.each([
    {
      name: 'the only active one, even when another is the default but switched off',
      reps: [rep('a'), rep('b', { active: false })],
      want: 'a',
    },
    { name: 'the default among several', reps: [rep('a'), rep('b', { is_default: true })], want: 'b' },
    { name: 'the first active without a default', reps: [rep('a', { active: false }), rep('b'), rep('c')], want: 'b' },
    { name: 'nobody when all are switched off', reps: [rep('a', { active: false })], want: null },
  ])('$name', ({ reps, want }) => expect(openByDefault(reps)).toBe(want));
});

test('a removal refusal names the cases first, else the stored login', () => {
  const refusal = (details: unknown) => new TovaneError(409, 'representative_referenced', 'x', details);
  expect(removalRefusalText(refusal({ cases: [{ id: 'c1' }], portal_logins: [{ site: 's' }] }), t)).toBe(
    'Cases still use this representative. Switch them off instead.',
  );
  expect(removalRefusalText(refusal({ cases: [], portal_logins: [{ site: 's' }] }), t)).toBe(
    "Delete this representative's portal login first.",
  );
  expect(removalRefusalText(new TovaneError(409, 'stale_revision', 'x'), t)).toBeNull();
});

test('contacts split into e-mail, fax and phone, and phones no longer offer fax', () => {
  const row = (id: string, fields: Record<string, unknown>): FactRowData => ({
    fact_type: 'contact_method',
    fact_id: id,
    revision: 1,
    fields,
  });
  const groups = contactGroups([
    row('e', { method_kind: 'email', value: 'a@b.c' }),
    row('f', { method_kind: 'phone', phone_kind: 'fax', value: '1' }),
    row('m', { method_kind: 'phone', phone_kind: 'mobile', value: '2' }),
    row('n', { method_kind: 'phone', value: '3' }),
    { fact_type: 'residence', fact_id: 'r', revision: 1, fields: {} },
  ]);
  expect({
    email: groups.email.map((r) => r.fact_id),
    fax: groups.fax.map((r) => r.fact_id),
    phone: groups.phone.map((r) => r.fact_id),
  }).toEqual({
    email: ['e'],
    fax: ['f'],
    phone: ['m', 'n'],
  });
  const descriptor: FactTypeDescriptor = {
    fact_type: 'contact_method',
    create: [
      {
        key: 'phone_kind',
        enum: ['mobile', 'fax'],
        value_names: { mobile: { en: 'Mobile' }, fax: { en: 'Fax' } },
      },
      { key: 'value' },
    ],
  };
  const phone = withoutFaxKind(descriptor).create![0]!;
  expect(phone.enum).toEqual(['mobile']);
  expect(Object.keys(phone.value_names!)).toEqual(['mobile']);
  expect(descriptor.create![0]!.enum).toEqual(['mobile', 'fax']);
});

describe('your reference', () => {
  beforeEach(() => vi.useFakeTimers({ shouldAdvanceTime: true }));
  afterEach(() => vi.useRealTimers());

  function renderField(send: (body: Record<string, unknown>) => Promise<Representative | null>, saved: string | null = null) {
    render(
      <TestProviders>
        <ReferenceField saved={saved} send={send} />
      </TestProviders>,
    );
    return screen.getByLabelText('Your reference');
  }

  test('saves the trimmed text once typing stops, and nothing when it is what was saved', async () => {
    const send = vi.fn(async () => null);
    const input = renderField(send, 'A-1');
    fireEvent.change(input, { target: { value: '  A-1 ' } });
    await act(() => vi.advanceTimersByTimeAsync(REFERENCE_SAVE_MS));
    expect(send).not.toHaveBeenCalled();
    fireEvent.change(input, { target: { value: ' B-2 ' } });
    await act(() => vi.advanceTimersByTimeAsync(REFERENCE_SAVE_MS - 100));
    expect(send).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(send).toHaveBeenCalledWith({ identifier: 'B-2' });
    fireEvent.change(input, { target: { value: '   ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(send).toHaveBeenLastCalledWith({ identifier: null });
    expect(send).toHaveBeenCalledTimes(2);
  });

  test('a save typed over while one is in flight sends only the last text after it', async () => {
    let release: () => void = () => undefined;
    const send = vi.fn(
      (_body: Record<string, unknown>) =>
        new Promise<Representative | null>((resolve) => {
          release = () => resolve(null);
        }),
    );
    const input = renderField(send);
    fireEvent.change(input, { target: { value: 'one' } });
    fireEvent.blur(input);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(send).toHaveBeenCalledTimes(1);
    fireEvent.change(input, { target: { value: 'two' } });
    fireEvent.blur(input);
    fireEvent.change(input, { target: { value: 'three' } });
    fireEvent.blur(input);
    expect(screen.getByText('Saving…')).toBeInTheDocument();
    await act(async () => release());
    await act(() => vi.advanceTimersByTimeAsync(0));
    await act(async () => release());
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(send.mock.calls.map((c) => c[0])).toEqual([{ identifier: 'one' }, { identifier: 'three' }]);
    expect(screen.getByText('Saved')).toBeInTheDocument();
  });

  test('a failed save shows the failure with Report, and the next change tries again', async () => {
    const send = vi
      .fn<(body: Record<string, unknown>) => Promise<Representative | null>>()
      .mockRejectedValueOnce(new TovaneError(500, 'internal', 'boom'))
      .mockResolvedValue(null);
    const input = renderField(send);
    fireEvent.change(input, { target: { value: 'X' } });
    fireEvent.blur(input);
    expect(await screen.findByRole('alert')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /Report/ })).toBeInTheDocument();
    fireEvent.blur(input);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(send).toHaveBeenCalledTimes(2);
    expect(await screen.findByText('Saved')).toBeInTheDocument();
  });
});
