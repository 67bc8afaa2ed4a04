import '../../design/test-polyfills';
import '../../i18n/i18n';
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, test } from 'vitest';
import { i18nInstance } from '../../i18n/i18n';
import { fakeService, jsonReply, ServiceProvider } from '../testing/fake-service';
import { PersonPicker } from './person-picker';
import { candidateLabel, employerSameNameDetails, personSameNameDetails, sortCandidates } from './same-name';
import { statusPreset } from './basic-sections';

const t = i18nInstance.getFixedT('en');

describe('same-name details', () => {
  test('people: born tells them apart; when it does not, the added moment does (seconds when minutes clash)', () => {
    const details = personSameNameDetails(
      [
        { id: 'a', name: 'Li Wei', born: '1990-01-01', added: '2026-01-01T10:00:05Z' },
        { id: 'b', name: 'li wei', born: '1991-01-01', added: '2026-01-01T10:00:09Z' },
        { id: 'c', name: 'Li Wei', born: '1991-01-01', added: '2026-01-01T10:00:30Z' },
        { id: 'd', name: 'Ana', born: '1990-01-01' },
      ],
      t,
      'en',
    );
    expect(details.get('a')!.extras).toEqual(['born 1990-01-01']);
    expect(details.get('b')!.extras[0]).toBe('born 1991-01-01');
    expect(details.get('b')!.extras[1]).toMatch(/^added .*:09$/);
    expect(details.get('c')!.extras[1]).toMatch(/^added .*:30$/);
    expect(details.get('d')!.extras).toEqual([]);
  });

  test('employers: operating name, numbers, then the added day', () => {
    const details = employerSameNameDetails(
      [
        { id: 'a', name: 'Acme', operatingName: 'Acme Foods', bn: '1', added: '2026-01-01T10:00:00Z' },
        { id: 'b', name: 'Acme', incorp: 'BC9', added: '2026-01-02T10:00:00Z' },
        { id: 'c', name: 'Acme', incorp: 'BC9', added: '2026-01-03T10:00:00Z' },
      ],
      t,
      'en',
    );
    expect(details.get('a')!.extras).toEqual(['Acme Foods', 'BN 1']);
    expect(details.get('b')!.extras[0]).toBe('inc. BC9');
    expect(details.get('b')!.extras[1]).toMatch(/^added /);
    expect(
      employerSameNameDetails(
        [
          { id: 'a', name: 'X', operatingName: 'Y' },
          { id: 'b', name: 'X', bn: '2' },
        ],
        t,
        'en',
        { withOperatingName: false },
      ).get('a')!.extras,
    ).toEqual([]);
  });

  test('candidates in fit order with their labels', () => {
    const sorted = sortCandidates([
      { person_id: 'd', fit: 'deceased' },
      {
        person_id: 'm',
        fit: 'mismatch',
        reason: { en: 'Too young.' },
        display_name: 'Mo',
        birth_date: '2020-01-01',
        relation_label: { en: 'child' },
      },
      { person_id: 'u', fit: 'unlinked' },
      { person_id: 'c', fit: 'mismatch', is_current: true },
      { person_id: 'x', fit: 'match' },
    ]);
    expect(sorted.map((c) => c.person_id)).toEqual(['c', 'x', 'u', 'm', 'd']);
    expect(candidateLabel(sorted[3]!, t)).toBe('Mo · born 2020-01-01 · child · Too young.');
  });

  test.each([
    ['SCT', 'GBR', { country: 'SCT', status: 'citizen' }],
    ['CAN', 'CHN', { country: 'CAN' }],
    ['', 'GBR', {}],
  ])('status preset for residence %s and citizenship %s', (residence, citizenship, preset) => {
    expect(statusPreset(residence, citizenship)).toEqual(preset);
  });
});

describe('PersonPicker', () => {
  test('searches 300 ms after typing stops, lists candidates first and grouped, and excludes one person', async () => {
    const user = userEvent.setup();
    const persons = [
      { person_id: 'p1', given_name: 'Wei', family_name: 'Zhang', date_of_birth: '1988-03-14' },
      { person_id: 'p2', given_name: 'Wei', family_name: 'Zhang', date_of_birth: '1990-01-01' },
      { person_id: 'me', given_name: 'Lin', family_name: 'Li' },
    ];
    const { client, sent } = fakeService((s) => {
      const q = new URL(`http://x${s.path}`).searchParams.get('q') ?? '';
      return jsonReply({
        persons: persons.filter((p) => `${p.given_name} ${p.family_name}`.toLowerCase().includes(q.toLowerCase())),
        next_cursor: null,
      });
    });
    function Harness() {
      const [value, setValue] = useState('');
      return (
        <>
          <PersonPicker
            ariaLabel="Spouse"
            value={value}
            onChange={setValue}
            exclude="me"
            candidates={[
              { person_id: 'c1', display_name: 'Yu Zhang', fit: 'match', relation_label: { en: 'spouse' } },
              { person_id: 'c2', display_name: 'Old Zhang', fit: 'deceased', reason: { en: 'Recorded as deceased.' } },
            ]}
          />
          <output aria-label="chosen">{value}</output>
        </>
      );
    }
    render(
      <ServiceProvider client={client}>
        <Harness />
      </ServiceProvider>,
    );
    await user.click(screen.getByRole('combobox', { name: 'Spouse' }));
    await waitFor(() => expect(screen.getAllByRole('option').length).toBe(4));
    const labels = screen.getAllByRole('option').map((o) => o.textContent);
    expect(labels).toEqual([
      'Yu Zhang · spouse',
      'Wei Zhang · born 1988-03-14',
      'Wei Zhang · born 1990-01-01',
      'Old Zhang · Recorded as deceased.',
    ]);
    expect(screen.getByRole('group', { name: 'Family on file' })).toBeInTheDocument();
    expect(screen.getByRole('option', { name: /Old Zhang/ })).toHaveAttribute('aria-disabled', 'true');

    const before = sent.length;
    await user.type(screen.getByRole('searchbox'), 'wei');
    await waitFor(() => expect(sent.length).toBe(before + 1));
    expect(sent.at(-1)!.path).toContain('q=wei');
    await waitFor(() =>
      expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual([
        'Wei Zhang · born 1988-03-14',
        'Wei Zhang · born 1990-01-01',
      ]),
    );
    await user.click(screen.getAllByRole('option')[1]!);
    expect(screen.getByLabelText('chosen')).toHaveTextContent('p2');
  });
});
