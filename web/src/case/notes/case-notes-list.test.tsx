import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, test } from 'vitest';
import { json, renderCase } from '../testing/render';
import { CaseNotesList } from './case-notes-list';
import type { CaseNote } from './notice-rows';

const candidate = { person_id: 'c1', name: 'Mia Li', date_of_birth: '2015-03-01' };
const report = {
  entries: [
    {
      key: 'person:n1',
      kind: 'person',
      source_id: 'n1',
      name: 'Mia Li',
      target_id: 'p1',
      relation: 'child',
      status: 'question',
      outcome: 'skipped',
      issues: [{ code: 'same_person', outcome: 'note', original: '2015-03-01' }],
      candidates: [candidate],
    },
  ],
};
const question = (key: string, questions: unknown[]): CaseNote => ({
  key,
  kind: 'review',
  text: `Note ${key}`,
  importQuestion: { participantId: 'pa', relation: 'child', questions },
});

describe('CaseNotesList import questions', () => {
  test('a question two notes carry shows once, under the first; a served one the report lacks is asked too', async () => {
    const { sent } = renderCase(
      <CaseNotesList
        personOf={(id) => (id === 'pa' ? 'p1' : null)}
        notes={[
          question('a', []),
          question('b', [{ key: 'person:n1' }, { key: 'person:n7', name: 'Kai Li', candidates: [{ person_id: 'c2', name: 'Kai Li' }] }]),
          { ...question('c', []), importQuestion: { participantId: 'other', relation: 'child', questions: [] } },
        ]}
      />,
      ({ path, method }) => {
        if (path === '/v0/nestuno-import/report') return json(report);
        if (method === 'POST' && path === '/v0/nestuno-import/answers') return json({ entries: [] });
        return undefined;
      },
    );
    const first = (await screen.findByText('Note a')).closest('li')!;
    await waitFor(() => expect(within(first).getByRole('button', { name: 'Same person as Mia Li, born 2015-03-01' })).toBeInTheDocument());
    const second = screen.getByText('Note b').closest('li')!;
    expect(within(second).queryByText('Mia Li')).toBeNull();
    expect(within(second).getByRole('button', { name: 'Same person as Kai Li' })).toBeInTheDocument();
    expect(within(screen.getByText('Note c').closest('li')!).queryAllByRole('button')).toEqual([]);

    await userEvent.click(within(second).getByRole('button', { name: 'A different person' }));
    await waitFor(() =>
      expect(sent.filter((s) => s.path === '/v0/nestuno-import/answers').map((s) => s.body)).toEqual([
        { entry: 'person:n7', answer: 'different' },
      ]),
    );
  });

  test('without a person lookup the report is not read', () => {
    const { sent } = renderCase(<CaseNotesList notes={[question('a', [])]} />, () => json(report));
    expect(screen.getByText('Note a')).toBeInTheDocument();
    expect(sent).toEqual([]);
  });
});
