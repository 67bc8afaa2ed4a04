import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useContext } from 'react';
import { describe, expect, it } from 'vitest';
import { createTovaneClient } from '../../core/services/tovane-client';
import { OpenRecordContext, type OpenRecordRequest } from '../../portal';
import type { FactRowData } from '../../records';
import { renderWithProviders } from '../../testing/render';
import { OpenedRecordSheet, OpenRecordProvider, requestedRow } from './open-record';

const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

const passport = {
  fact_type: 'passport',
  display_name: { en: 'Passport' },
  create: [{ key: 'number', display_name: { en: 'Passport number' }, type: 'string', required: true }],
};
const rows: FactRowData[] = [
  { fact_type: 'passport', fact_id: 'f-old', revision: 1, fields: { number: 'EA1111111' } },
  { fact_type: 'passport', fact_id: 'f-new', revision: 3, fields: { number: 'EA2222222' } },
  { fact_type: 'name', fact_id: 'f-name', revision: 1, fields: {} },
];

describe('the row a request opens', () => {
  it.each([
    ['the stored row with the id', 'f-new', false, 'f-new'],
    ['a new row when the id is gone', 'f-gone', false, null],
    ['a new row when no id is named', null, false, null],
    ['the one row of a one-row type without an id', null, true, 'f-old'],
    ['never a row of another type', 'f-name', false, null],
  ])('%s', (_case, factId, singleRow, expected) => {
    expect(requestedRow(rows, { fact_type: 'passport', single_row: singleRow }, factId)?.fact_id ?? null).toBe(expected);
  });
});

function Opener({ request }: { request: OpenRecordRequest }) {
  const open = useContext(OpenRecordContext);
  return (
    <button type="button" onClick={() => open?.(request)}>
      Open
    </button>
  );
}

function renderPage(request: OpenRecordRequest, route: (path: string) => Response | undefined) {
  const client = createTovaneClient({
    request: async (path) =>
      route(path) ??
      (path.startsWith('/v0/fact-types')
        ? json({ fact_types: [passport] })
        : path.startsWith('/v0/applications')
          ? json({ applications: [] })
          : json({ error: { code: 'not_found', message: 'no route' } }, 404)),
  });
  return renderWithProviders(
    <OpenRecordProvider>
      <Opener request={request} />
      <OpenedRecordSheet caseId="app-1" participants={[{ person_id: 'per-1', employer_id: null, display_name: 'Li Wei' }]} />
    </OpenRecordProvider>,
    { tovane: client, toasts: true },
  );
}

describe('opening a record from the case page', () => {
  it('shows the stored row in the editor titled by the holder, and closing it leaves the page', async () => {
    const user = userEvent.setup();
    renderPage({ holder: { kind: 'person', id: 'per-1' }, factType: 'passport', factId: 'f-new' }, (path) =>
      path === '/v0/persons/per-1' ? json({ person_id: 'per-1', fact_rows: rows }) : undefined,
    );
    await user.click(screen.getByRole('button', { name: 'Open' }));
    const dialog = await screen.findByRole('dialog');
    expect(dialog).toHaveTextContent('Li Wei');
    expect(await screen.findByDisplayValue('EA2222222')).toBeInTheDocument();
    await user.keyboard('{Escape}');
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.getByRole('button', { name: 'Open' })).toBeInTheDocument();
  });

  it('a record that cannot be read opens nothing and says so', async () => {
    const user = userEvent.setup();
    renderPage({ holder: { kind: 'person', id: 'per-gone' }, factType: 'passport', factId: 'f-new' }, () => undefined);
    await user.click(screen.getByRole('button', { name: 'Open' }));
    expect(await screen.findByText('Not found. It may have been deleted.')).toBeInTheDocument();
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
