import '../../design/test-polyfills';
import '../../i18n/i18n';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { MemoryRouter } from 'react-router';
import { importRouteStore } from '../import-routes/import-routes';
import { errorReply, fakeService, jsonReply, ServiceProvider, type SentRequest, type ServiceReply } from '../testing/fake-service';
import { AiImportDialog, type ImportTarget } from './ai-import-dialog';

const MiB = 1024 * 1024;
function sized(name: string, size = 10, type = ''): File {
  const file = new File(['x'], name, { type });
  Object.defineProperty(file, 'size', { value: size });
  return file;
}

const defaultReply: ServiceReply = ({ path }) => {
  if (path.startsWith('/v0/fact-types')) return jsonReply({ fact_types: [] });
  if (path.startsWith('/v0/representatives')) return jsonReply({ representatives: [] });
  return jsonReply({ target: { kind: 'person', id: 'p1', name: 'Ana Lee', created: true }, facts: [], not_read: [], not_found: [] }, 201);
};

function Harness({ target, initialFiles }: { target: ImportTarget; initialFiles?: File[] }) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button onClick={() => setOpen(true)}>reopen</button>
      <AiImportDialog open={open} onOpenChange={setOpen} target={target} initialFiles={initialFiles} />
    </>
  );
}

function renderDialog(reply: ServiceReply = defaultReply, target: ImportTarget = { kind: 'person' }, initialFiles?: File[]) {
  const service = fakeService(reply);
  render(
    <MemoryRouter>
      <ServiceProvider client={service.client}>
        <Harness target={target} initialFiles={initialFiles} />
      </ServiceProvider>
    </MemoryRouter>,
  );
  return service;
}

const fileInput = () => screen.getByTestId('drop-area-input') as HTMLInputElement;
const addFiles = (files: File[]) => fireEvent.change(fileInput(), { target: { files } });
const listedFiles = () =>
  within(screen.getByRole('list', { name: 'Drop files here, or click to choose' }))
    .queryAllByRole('listitem')
    .map((li) => li.querySelector('span')!.textContent);
const importCalls = (sent: SentRequest[]) => sent.filter((s) => s.path.endsWith('/import'));

function pasteImage(target: Element, type = 'image/png', types: string[] = []) {
  const image = new File(['img'], 'image', { type });
  fireEvent.paste(target, {
    clipboardData: { items: [{ kind: 'file', type, getAsFile: () => image }], files: [image], types: [...types, 'Files'] },
  });
}

afterEach(() => {
  for (const route of importRouteStore.list()) importRouteStore.remove(route.id);
});

test('the topics a result names leave out "None to record", which keeps answers and is no topic', async () => {
  renderDialog(({ path }) => {
    if (path.startsWith('/v0/fact-types'))
      return jsonReply({
        fact_types: [
          { fact_type: 'fact_absence', display_name: { en: 'None to record' } },
          { fact_type: 'passport', display_name: { en: 'Passport' } },
        ],
      });
    if (path.startsWith('/v0/representatives')) return jsonReply({ representatives: [] });
    return jsonReply(
      {
        target: { kind: 'person', id: 'p1', name: 'Ana Lee', created: true },
        facts: [],
        not_read: [],
        not_found: ['fact_absence', 'passport'],
      },
      201,
    );
  });
  await userEvent.type(screen.getByRole('textbox', { name: 'Text' }), 'Name: Ana Lee');
  await userEvent.click(screen.getByRole('button', { name: 'Import' }));
  const result = await screen.findByTestId('ai-import-result');
  expect(result).toHaveTextContent('Not in these documents: Passport.');
  expect(result).not.toHaveTextContent('None to record');
});

describe('AiImportDialog limits and refusals', () => {
  test('refused files are named by kind, in order, and never sent', async () => {
    const { sent } = renderDialog();
    addFiles([...Array.from({ length: 11 }, (_, i) => sized(`s${i + 1}.pdf`)), sized('x.exe'), sized('big.png', 16 * MiB)]);
    const alert = screen.getByTestId('ai-import-refused');
    expect(
      within(alert)
        .getAllByRole('paragraph', { hidden: true })
        .map((p) => p.textContent),
    ).toEqual(["Can't read this kind of file, not added: x.exe", 'Up to 10 files. Not added: s11.pdf, big.png']);
    expect(listedFiles()).toHaveLength(10);
    expect(screen.getByText('10 of 10 files · 100 B of 15 MB')).toBeInTheDocument();
    // Removing a file clears the report.
    await userEvent.click(screen.getByRole('button', { name: 'Remove s1.pdf' }));
    expect(screen.queryByTestId('ai-import-refused')).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Import' }));
    await waitFor(() => expect(importCalls(sent)).toHaveLength(1));
    expect((importCalls(sent)[0]!.body as { files: { name: string }[] }).files.map((f) => f.name)).toEqual(
      Array.from({ length: 9 }, (_, i) => `s${i + 2}.pdf`),
    );
  });

  test('a 20 MB first file is too large; initial files pass the same rule', () => {
    renderDialog(defaultReply, { kind: 'person' }, [sized('huge.pdf', 20 * MiB), sized('ok.txt')]);
    expect(screen.getByTestId('ai-import-refused')).toHaveTextContent('15 MB total at most. Not added: huge.pdf');
    expect(listedFiles()).toEqual(['ok.txt']);
  });

  test('Escape is ignored while the dialog holds input and closes an empty one', async () => {
    renderDialog();
    addFiles([sized('a.pdf')]);
    await userEvent.keyboard('{Escape}');
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Remove a.pdf' }));
    await userEvent.keyboard('{Escape}');
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });
});

describe('AiImportDialog screenshots', () => {
  test('pasted pictures are numbered for the life of the dialog, from 1 again after it closes', async () => {
    renderDialog();
    pasteImage(screen.getByRole('dialog'));
    pasteImage(screen.getByText('AI import'), 'image/webp');
    expect(listedFiles()).toEqual(['screenshot-1.png', 'screenshot-2.webp']);
    // Text pasted into the text box stays text even when the clipboard also holds a picture.
    pasteImage(screen.getByRole('textbox', { name: 'Text' }), 'image/png', ['text/plain']);
    expect(listedFiles()).toHaveLength(2);
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await userEvent.click(screen.getByRole('button', { name: 'reopen' }));
    pasteImage(screen.getByRole('dialog'), 'image/jpeg');
    expect(listedFiles()).toEqual(['screenshot-1.jpg']);
  });

  test('the Paste screenshot button reads the clipboard and draws from the same counter', async () => {
    renderDialog();
    const png = new Blob(['p'], { type: 'image/png' });
    const read = vi.fn().mockResolvedValue([{ types: ['text/html', 'image/png'], getType: async () => png }]);
    Object.defineProperty(navigator, 'clipboard', { value: { read }, configurable: true });
    pasteImage(screen.getByRole('dialog'));
    await userEvent.click(screen.getByRole('button', { name: 'Paste screenshot' }));
    await waitFor(() => expect(listedFiles()).toEqual(['screenshot-1.png', 'screenshot-2.png']));
    read.mockResolvedValue([]);
    await userEvent.click(screen.getByRole('button', { name: 'Paste screenshot' }));
    expect(await screen.findByText('No image on the clipboard. Copy a screenshot and press Ctrl+V in this window.')).toBeInTheDocument();
  });
});

describe('AiImportDialog refusals of the service', () => {
  test('a new person who may already exist is imported into the match chosen', async () => {
    const { sent } = renderDialog(({ path, body }) => {
      if (path === '/v0/persons/import') {
        return errorReply(409, 'target_exists', 'exists', {
          extracted_name: 'Ana Lee',
          matches: [{ id: 'p7', name: 'Ana Lee', born_on: '1990-01-02', representative_id: null }],
        });
      }
      if (path === '/v0/persons/p7/import') {
        expect(body).not.toHaveProperty('confirm_target');
        return jsonReply({
          target: { kind: 'person', id: 'p7', name: 'Ana Lee', created: false },
          facts: [
            {
              action: 'kept_existing',
              fact_type: 'birth_date',
              fields: { date_of_birth: '1990-01-03' },
              changed_fields: ['date_of_birth'],
            },
          ],
        });
      }
      return defaultReply({ path } as never);
    });
    await userEvent.type(screen.getByRole('textbox', { name: 'Text' }), 'Name: Ana Lee');
    await userEvent.click(screen.getByRole('button', { name: 'Import' }));
    const error = await screen.findByTestId('ai-import-error');
    expect(error).toHaveTextContent('These are about Ana Lee, who may already be here. Nothing saved.');
    expect(error).toHaveTextContent('Ana Lee · born 1990-01-02');
    await userEvent.click(within(error).getByRole('button', { name: 'Import to this person' }));
    const result = await screen.findByTestId('ai-import-result');
    expect(result).toHaveTextContent('Saved to: person · Ana Lee');
    expect(screen.getByTestId('ai-import-count-kept_existing')).toHaveTextContent('1');
    expect(result).toHaveTextContent("Differs from what's saved, so the saved value was kept.");
    expect(importCalls(sent).map((s) => s.path)).toEqual(['/v0/persons/import', '/v0/persons/p7/import']);
  });

  test('a representative match that is only a person is registered first; a failed registration imports nothing', async () => {
    let registerFails = true;
    const { sent } = renderDialog(
      ({ path, method }) => {
        if (path === '/v0/representatives/import') {
          return errorReply(409, 'target_exists', 'exists', {
            extracted_name: 'Bo Wu',
            matches: [{ id: 'p9', name: 'Bo Wu', representative_id: null }],
          });
        }
        if (method === 'POST' && path === '/v0/representatives') {
          return registerFails ? errorReply(409, 'representative_exists', 'already') : jsonReply({ id: 'r5', person_id: 'p9' }, 201);
        }
        if (path === '/v0/representatives/r5/import') {
          return jsonReply({ target: { kind: 'representative', id: 'r5', name: 'Bo Wu', created: false, person_id: 'p9' }, facts: [] });
        }
        return defaultReply({ path } as never);
      },
      { kind: 'representative' },
    );
    await userEvent.type(screen.getByRole('textbox', { name: 'Text' }), 'Name: Bo Wu');
    await userEvent.click(screen.getByRole('button', { name: 'Import' }));
    const error = await screen.findByTestId('ai-import-error');
    expect(error).toHaveTextContent('Already here as a person, not yet a representative.');
    await userEvent.click(within(error).getByRole('button', { name: 'Make them a representative and import' }));
    await waitFor(() => expect(within(screen.getByTestId('ai-import-error')).getAllByRole('alert').length).toBeGreaterThan(0));
    expect(importCalls(sent)).toHaveLength(1);
    registerFails = false;
    await userEvent.click(screen.getByRole('button', { name: 'Make them a representative and import' }));
    expect(await screen.findByTestId('ai-import-result')).toHaveTextContent('Saved to: representative · Bo Wu');
    expect(screen.getByText('Nothing was found to save.')).toBeInTheDocument();
  });

  test('a workbook sent with a scan becomes a route and the scan is sent again alone', async () => {
    const { sent } = renderDialog(({ path, body }) => {
      if (path === '/v0/persons/import') {
        const files = (body as { files: { name: string }[] }).files.map((f) => f.name);
        if (files.includes('case.xlsx')) {
          return errorReply(422, 'quillet_workbook', 'workbook', {
            files: [{ file: 'case.xlsx', kind: 'quillet_workbook', template_ids: ['tpl'], application_ids: ['app-1'] }],
          });
        }
        return jsonReply({ target: { kind: 'person', id: 'p1', name: 'Ana Lee', created: true }, facts: [] }, 201);
      }
      if (path.startsWith('/v0/applications/app-1')) return jsonReply({ id: 'app-1', name: 'Lee work permit', template_id: 'tpl' });
      if (path.startsWith('/v0/templates')) return jsonReply({ templates: [] });
      return defaultReply({ path } as never);
    });
    addFiles([sized('case.xlsx'), sized('scan.pdf')]);
    await userEvent.click(screen.getByRole('button', { name: 'Import' }));
    const result = await screen.findByTestId('ai-import-result');
    expect(result).toHaveTextContent('New person created: Ana Lee');
    expect(result).toHaveTextContent('Read by AI: scan.pdf.');
    expect(within(result).getByRole('heading', { name: 'Goes to a case' })).toBeInTheDocument();
    expect(await within(result).findByRole('button', { name: 'Preview in Lee work permit' })).toBeInTheDocument();
    expect(importCalls(sent).map((s) => (s.body as { files: { name: string }[] }).files.map((f) => f.name))).toEqual([
      ['case.xlsx', 'scan.pdf'],
      ['scan.pdf'],
    ]);
  });

  test('a routing refusal naming a file that was not sent routes nothing and shows the error', async () => {
    renderDialog(({ path }) => {
      if (path === '/v0/persons/import') {
        return errorReply(422, 'quillet_workbook', 'workbook', {
          files: [{ file: 'other.xlsx', kind: 'quillet_workbook', template_ids: [], application_ids: [] }],
        });
      }
      return defaultReply({ path } as never);
    });
    addFiles([sized('case.xlsx')]);
    await userEvent.click(screen.getByRole('button', { name: 'Import' }));
    expect(await screen.findByTestId('ai-import-error')).toHaveTextContent(/Quillet export\. AI import doesn't read it/);
    expect(screen.queryByRole('heading', { name: 'Goes to a case' })).toBeNull();
    await act(async () => {});
  });

  test('documents about someone else are saved to the existing person only when confirmed', async () => {
    const { sent } = renderDialog(
      ({ path, body }) => {
        if (path === '/v0/persons/p1/import') {
          if (!(body as { confirm_target?: boolean }).confirm_target) {
            return errorReply(409, 'target_mismatch', 'mismatch', { extracted_name: 'Carl Roy', target_name: 'Ana Lee' });
          }
          return jsonReply({ target: { kind: 'person', id: 'p1', name: 'Ana Lee', created: false }, facts: [] });
        }
        if (path === '/v0/persons/p1')
          return jsonReply({ person_id: 'p1', given_name: { value: 'Ana' }, family_name: { value: 'Lee' }, fact_rows: [] });
        return defaultReply({ path } as never);
      },
      { kind: 'person', id: 'p1' },
    );
    expect(await screen.findByText('Importing to: person · Ana Lee')).toBeInTheDocument();
    await userEvent.type(screen.getByRole('textbox', { name: 'Text' }), 'Name: Carl Roy');
    await userEvent.click(screen.getByRole('button', { name: 'Import' }));
    const error = await screen.findByTestId('ai-import-error');
    expect(error).toHaveTextContent('These seem to be about Carl Roy, not this person. Nothing saved.');
    await userEvent.click(within(error).getByRole('button', { name: 'Save to this person anyway' }));
    expect(await screen.findByText('Saved to: person · Ana Lee')).toBeInTheDocument();
    expect(importCalls(sent).map((s) => (s.body as { confirm_target?: boolean }).confirm_target ?? false)).toEqual([false, true]);
  });

  test('documents without a name are imported into the representative chosen from the list', async () => {
    const { sent } = renderDialog(
      ({ path }) => {
        if (path === '/v0/representatives/import') return errorReply(422, 'nothing_extracted', 'no name', { reason: 'no_name' });
        if (path.startsWith('/v0/representatives?') || path === '/v0/representatives') {
          return jsonReply({
            representatives: [
              { id: 'r1', label: 'Mia Chen', active: true },
              { id: 'r2', label: 'Old Desk', active: false },
            ],
          });
        }
        if (path === '/v0/representatives/r2/import') {
          return jsonReply({ target: { kind: 'representative', id: 'r2', name: 'Old Desk', created: false }, facts: [] });
        }
        return defaultReply({ path } as never);
      },
      { kind: 'representative' },
    );
    await userEvent.type(screen.getByRole('textbox', { name: 'Text' }), 'Licence: R123');
    await userEvent.click(screen.getByRole('button', { name: 'Import' }));
    const chooser = await screen.findByRole('combobox', { name: 'Choose a representative' });
    await waitFor(() =>
      expect(
        within(chooser)
          .getAllByRole('option')
          .map((o) => o.textContent),
      ).toEqual(['Choose a representative', 'Mia Chen', 'Old Desk · Switched off']),
    );
    await userEvent.selectOptions(chooser, 'r2');
    expect(await screen.findByTestId('ai-import-result')).toHaveTextContent('Saved to: representative · Old Desk');
    expect(screen.getByText('Importing to: representative · Old Desk')).toBeInTheDocument();
    expect(importCalls(sent).map((s) => s.path)).toEqual(['/v0/representatives/import', '/v0/representatives/r2/import']);
  });

  test('any other failure offers a retry that sends the same request again', async () => {
    let fail = true;
    const { sent } = renderDialog(({ path }) => {
      if (path === '/v0/persons/import' && fail) return errorReply(503, 'unavailable', 'busy');
      return defaultReply({ path } as never);
    });
    await userEvent.type(screen.getByRole('textbox', { name: 'Text' }), 'Name: Ana Lee');
    await userEvent.click(screen.getByRole('button', { name: 'Import' }));
    const error = await screen.findByTestId('ai-import-error');
    fail = false;
    await userEvent.click(within(error).getByRole('button', { name: 'Try again' }));
    expect(await screen.findByText('New person created: Ana Lee')).toBeInTheDocument();
    const calls = importCalls(sent);
    expect(calls).toHaveLength(2);
    expect(calls[1]!.key).toBe(calls[0]!.key);
  });
});
