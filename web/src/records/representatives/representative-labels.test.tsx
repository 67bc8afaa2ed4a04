import '../../design/test-polyfills';
import '../../i18n/i18n';
import { render, screen, waitFor } from '@testing-library/react';
import { describe, expect, test } from 'vitest';
import { i18nInstance } from '../../i18n/i18n';
import { fakeService, jsonReply, ServiceProvider } from '../testing/fake-service';
import { labelDetailsOf, representativeLabelsOf, useRepresentativeLabels, type LabelDetails } from './representative-labels';

const t = i18nInstance.getFixedT('en');
const rep = (id: string, label: string, person_id = `pers_${id}0000`) => ({ id, label, person_id });

describe('representative labels', () => {
  const cases: { name: string; reps: ReturnType<typeof rep>[]; details: Record<string, LabelDetails>; want: string[] }[] = [
    { name: 'distinct labels stay as they are', reps: [rep('a', 'Mia Chen'), rep('b', 'Bo Wu')], details: {}, want: ['Mia Chen', 'Bo Wu'] },
    {
      name: 'a shared label takes the licence number first',
      reps: [rep('a', 'Mia Chen'), rep('b', 'Mia Chen')],
      details: { a: { licence: 'R512', born: '1980-01-02' }, b: { licence: 'R777' } },
      want: ['Mia Chen · licence R512', 'Mia Chen · licence R777'],
    },
    {
      name: 'without a licence the birth date, without both the start of the person id',
      reps: [rep('a', 'Mia Chen', 'pers_0123456789'), rep('b', 'mia chen ', 'pers_abcdef'), rep('c', 'Bo Wu')],
      details: { a: { born: '1980-01-02' } },
      want: ['Mia Chen · born 1980-01-02', 'mia chen · ref pers_abc', 'Bo Wu'],
    },
    { name: 'a missing label reads unnamed', reps: [rep('a', '')], details: {}, want: ['(unnamed)'] },
  ];
  test.each(cases)('$name', ({ reps, details, want }) => {
    const labels = representativeLabelsOf(reps, (r) => details[r.id as string], t);
    expect(reps.map((r) => labels.get(r.id))).toEqual(want);
  });

  test('the licence is the row the representative uses for cases, else the first', () => {
    const rows = [
      { fact_type: 'professional_licence', fact_id: 'l1', revision: 1, fields: { membership_id: 'R1' } },
      { fact_type: 'professional_licence', fact_id: 'l2', revision: 1, fields: { membership_id: 'R2' } },
      { fact_type: 'birth_date', fact_id: 'b1', revision: 1, fields: { born_on: '1975-05-05' } },
    ];
    expect(labelDetailsOf({ licence_fact_id: 'l2' }, { fact_rows: rows })).toEqual({ licence: 'R2', born: '1975-05-05' });
    expect(labelDetailsOf({ licence_fact_id: 'gone' }, { fact_rows: rows })).toEqual({ licence: 'R1', born: '1975-05-05' });
    expect(labelDetailsOf({}, undefined)).toBeUndefined();
  });
});

function Labels({ reps, language }: { reps: ReturnType<typeof rep>[]; language?: string }) {
  const labelOf = useRepresentativeLabels(reps, language);
  return (
    <ul>
      {reps.map((r) => (
        <li key={r.id}>{labelOf(r)}</li>
      ))}
    </ul>
  );
}

test('the hook reads only the people behind shared labels and names them in the language asked', async () => {
  const service = fakeService(({ path }) => {
    if (path.startsWith('/v0/persons/bundles?')) {
      const ids = new URLSearchParams(path.split('?')[1]).getAll('id');
      return jsonReply({
        bundles: ids.map((id) => ({ person_id: id, fact_rows: [], date_of_birth: { value: id === 'pers_a' ? '1990-03-04' : null } })),
      });
    }
    return jsonReply({}, 404);
  });
  await i18nInstance.changeLanguage('zh');
  try {
    render(
      <ServiceProvider client={service.client}>
        <Labels reps={[rep('a', 'Mia Chen', 'pers_a'), rep('b', 'Mia Chen', 'pers_bbbbbbbb'), rep('c', 'Bo Wu', 'pers_c')]} language="en" />
      </ServiceProvider>,
    );
    await waitFor(() => expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toContain('Mia Chen · born 1990-03-04'));
    expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toEqual([
      'Mia Chen · born 1990-03-04',
      'Mia Chen · ref pers_bbb',
      'Bo Wu',
    ]);
    expect(service.sent.some((s) => s.path.includes('pers_c'))).toBe(false);
  } finally {
    await i18nInstance.changeLanguage('en');
  }
});
