import '../../i18n/i18n';
import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter } from 'react-router';
import { errorReply, fakeService, jsonReply, ServiceProvider, type ServiceReply } from '../testing/fake-service';
import { ImportResults } from './import-results';
import type { NestunoImportEntry } from './nestuno-import';

const entry = (over: Partial<NestunoImportEntry>): NestunoImportEntry => ({
  key: `${over.kind ?? 'person'}:${over.source_id ?? 's1'}`,
  kind: 'person',
  source_id: 's1',
  outcome: 'added',
  issues: [],
  ...over,
});
const sameName = {
  code: 'same_person',
  outcome: 'note',
  reason: { en: 'Already on file.' },
  label: { en: 'Date of birth' },
  original: '1993-01-27',
};
const question = (source: string) =>
  entry({
    key: `person:${source}`,
    source_id: source,
    name: 'Ana Moreno',
    status: 'question',
    outcome: 'skipped',
    issues: [sameName],
    candidates: [{ person_id: 'p1', name: 'Ana Lucia Moreno', date_of_birth: '1993-01-27' }],
  });

function renderResults(entries: NestunoImportEntry[], reply: ServiceReply = () => jsonReply({})) {
  const service = fakeService(reply);
  const answered: [string, NestunoImportEntry[]][] = [];
  render(
    <MemoryRouter>
      <ServiceProvider client={service.client}>
        <ImportResults entries={entries} onAnswered={(key, list) => answered.push([key, list])} />
      </ServiceProvider>
    </MemoryRouter>,
  );
  return { ...service, answered };
}

const summaries = () => screen.getAllByRole('group').map((d) => d.querySelector('summary')!.textContent);

describe('ImportResults', () => {
  test('groups in their order with counts; merged entries once; up-to-date records only counted', async () => {
    renderResults([
      entry({ source_id: 'a', name: 'Ana', added: 3, target_id: 'p-ana' }),
      entry({ source_id: 'u', name: 'Uli', outcome: 'updated', updated: 1 }),
      entry({ source_id: 'u', name: 'Uli', outcome: 'unchanged' }),
      entry({
        source_id: 'k',
        kind: 'employer',
        name: 'Maple',
        outcome: 'updated',
        issues: [{ code: 'changed_here', outcome: 'kept', reason: { en: 'Changed here' }, label: { en: 'Address' } }],
      }),
      entry({ source_id: 'x', name: null, outcome: 'removed_in_nestuno' }),
      entry({ source_id: 'z1', outcome: 'unchanged' }),
      entry({ source_id: 'z2', outcome: 'unchanged' }),
    ]);
    await screen.findByTestId('import-results');
    expect(summaries()).toEqual([
      'Added (1)',
      'Updated (2)',
      'Kept because you changed it here (1)',
      'Changed here (1)',
      'Deleted in Nestuno (1)',
    ]);
    expect(screen.getByTestId('import-group-added')).not.toHaveAttribute('open');
    expect(screen.getByTestId('import-group-kept')).toHaveAttribute('open');
    const updated = within(screen.getByTestId('import-group-updated')).getAllByTestId('import-entry');
    expect(updated.map((li) => li.querySelector('span')!.textContent)).toEqual(['Uli Person · 1 detail updated', 'Maple Employer']);
    expect(within(screen.getByTestId('import-group-added')).getByRole('link', { name: 'Ana', hidden: true })).toHaveAttribute(
      'href',
      '/persons/p-ana',
    );
    expect(screen.getByTestId('import-group-removed')).toHaveTextContent('(unnamed)');
    expect(screen.getByText('2 records were already up to date.')).toBeInTheDocument();
  });

  test('long lists show 20 rows, then 100 more at a time; a row shows 5 issues until asked for all', async () => {
    const issues = Array.from({ length: 7 }, (_, i) => ({
      code: 'check',
      outcome: 'note',
      reason: { en: 'Look it over' },
      label: { en: `Field ${i}` },
      original: `v${i}`,
    }));
    renderResults([
      ...Array.from({ length: 25 }, (_, i) => entry({ source_id: `n${i}`, name: `P${i}`, outcome: 'removed_in_nestuno' })),
      entry({ source_id: 'many', name: 'Many', outcome: 'unchanged', issues }),
    ]);
    const removed = await screen.findByTestId('import-group-removed');
    expect(within(removed).getAllByTestId('import-entry')).toHaveLength(20);
    await userEvent.click(within(removed).getByRole('button', { name: 'Show 5 more (5 not shown)' }));
    expect(within(removed).getAllByTestId('import-entry')).toHaveLength(25);
    const note = screen.getByTestId('import-group-note');
    expect(
      within(note)
        .getAllByRole('listitem')
        .filter((li) => li.textContent?.startsWith('Field')),
    ).toHaveLength(5);
    expect(within(note).getByText('Field 0 — In Nestuno: v0')).toBeInTheDocument();
    await userEvent.click(within(note).getByRole('button', { name: 'Show all 7 details' }));
    expect(
      within(note)
        .getAllByRole('listitem')
        .filter((li) => li.textContent?.startsWith('Field')),
    ).toHaveLength(7);
  });

  test('two question entries about one person are one question; an answer is sent for each', async () => {
    const { sent, answered } = renderResults([question('n1'), question('n2')], ({ body }) =>
      jsonReply({ entries: [{ ...question('x'), key: (body as { entry: string }).entry, status: null, outcome: 'updated' }] }),
    );
    const asked = await screen.findByRole('heading', { name: 'Is this the same person? (1)' });
    expect(asked).toBeInTheDocument();
    expect(screen.getByText(/· born 1993-01-27/)).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Same person as Ana Lucia Moreno, born 1993-01-27' }));
    await waitFor(() => expect(answered).toHaveLength(2));
    expect(sent.filter((s) => s.path === '/v0/nestuno-import/answers').map((s) => s.body)).toEqual([
      { entry: 'person:n1', answer: 'same', person_id: 'p1' },
      { entry: 'person:n2', answer: 'same', person_id: 'p1' },
    ]);
    expect(answered.map(([key]) => key)).toEqual(['person:n1', 'person:n2']);
  });

  test('a failed answer shows its message and leaves the question', async () => {
    renderResults([question('n1')], () => errorReply(404, 'not_found', 'There is no open question with that entry.'));
    await userEvent.click(await screen.findByRole('button', { name: 'A different person' }));
    expect(await screen.findByText(/no open question|not found/i)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'A different person' })).toBeEnabled();
  });
});
