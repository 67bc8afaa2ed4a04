import { i18nInstance } from '../../i18n/i18n';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { importRouteStore } from '../../records';
import type { Participant, TemplateRole } from '../case-types';
import { renderWithProviders } from '../../testing/render';
import { json, renderCase, type Route, type Sent } from '../testing/render';
import { CaseImportDialog, type ImportParty } from './case-import-dialog';
import { emptyChoices } from './import-plan';
import { PlanReview } from './plan-review';
import { whoChoices } from './who-choices';

const MiB = 1024 * 1024;
function sized(name: string, size = 10, type = ''): File {
  const file = new File(['x'], name, { type });
  Object.defineProperty(file, 'size', { value: size });
  return file;
}

const roles: TemplateRole[] = [
  { role: 'principal_applicant', display_name: { en: 'Principal applicant' } },
  { role: 'employer', display_name: { en: 'Employer' } },
  { role: 'representative', display_name: { en: 'Representative' } },
];
const participants: Participant[] = [
  { participant_id: 'pa', role: 'principal_applicant', ordinal: 1, person_id: 'p1', display_name: 'Ana Lee' },
  { participant_id: 'em', role: 'employer', ordinal: 1, employer_id: 'e1', display_name: 'Maple Foods' },
  { participant_id: 're', role: 'representative', ordinal: 1, person_id: 'p9', display_name: 'Rita Rep' },
];
const anaParty: ImportParty = {
  role: 'principal_applicant',
  ordinal: 1,
  name: 'Ana Lee',
  label: 'Principal applicant',
  into: { kind: 'person', id: 'p1' },
};

const plan = {
  source: { kind: 'quillet_workbook' },
  summary: { facts_to_update: 0 },
  role_bindings: [],
  fact_changes: [],
  input_changes: [{ change_id: 'c1', participant_id: 'pa', ref: 'purpose', action: 'set', value: 'visit', previous_value: 'study' }],
};

const baseRoute: Route = ({ path }) => {
  if (path.startsWith('/v0/fact-types')) return json({ fact_types: [] });
  if (path.startsWith('/v0/persons/p1')) return json({ person: { id: 'p1' }, facts: [] });
  if (path.startsWith('/v0/employers/e1')) return json({ employer: { id: 'e1' }, facts: [] });
  return undefined;
};

function Harness({ party = null }: { party?: ImportParty | null }) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button onClick={() => setOpen(true)}>reopen</button>
      <CaseImportDialog open={open} onOpenChange={setOpen} applicationId="a1" participants={participants} roles={roles} party={party} />
    </>
  );
}

function renderDialog(route: Route = () => undefined, party: ImportParty | null = null) {
  return renderCase(<Harness party={party} />, (sent) => route(sent) ?? baseRoute(sent));
}

const dropInput = () => screen.getAllByTestId('drop-area-input')[0] as HTMLInputElement;
const addFiles = (files: File[]) => fireEvent.change(dropInput(), { target: { files } });
const listed = () =>
  within(screen.getByRole('list', { name: 'Drop files here, or click to choose' }))
    .queryAllByRole('listitem')
    .map((li) => li.querySelector('span')!.textContent);
const aiCalls = (sent: Sent[]) => sent.filter((s) => s.path.endsWith('/import'));
const notWorkbook = () => json({ error: { code: 'not_quillet_workbook', message: 'not ours' } }, 422);

function pasteImage(target: Element) {
  const image = new File(['img'], 'image', { type: 'image/png' });
  fireEvent.paste(target, {
    clipboardData: { items: [{ kind: 'file', type: 'image/png', getAsFile: () => image }], files: [image], types: ['Files'] },
  });
}

afterEach(() => {
  for (const route of importRouteStore.list()) importRouteStore.remove(route.id);
});

describe('whoChoices', () => {
  test('one choice per distinct person or employer, the representative left out', () => {
    const twice = [...participants, { participant_id: 'pa2', role: 'principal_applicant', ordinal: 2, person_id: 'p1' }];
    expect(whoChoices(twice).map((c) => [c.role, c.target.kind, c.target.id])).toEqual([
      ['principal_applicant', 'person', 'p1'],
      ['employer', 'employer', 'e1'],
    ]);
  });
});

describe('PlanReview', () => {
  test('in Chinese the fields a read form adds are a list of Chinese', async () => {
    await i18nInstance.changeLanguage('zh');
    try {
      renderWithProviders(
        <PlanReview
          plan={{
            source: { kind: 'pdf_form', form_name: 'IMM5257' },
            fact_changes: [
              {
                change_id: 'f1',
                person_ref: 'p1',
                role: 'principal_applicant',
                fact_type: 'name',
                action: 'add',
                fields: { given: 'Wei', family: 'Zhang' },
              },
            ],
          }}
          choices={emptyChoices()}
          setChoices={() => undefined}
          blocked={0}
          roleName={() => '主申请人'}
          typeName={() => '姓名'}
          fieldName={(_type, key) => (key === 'given' ? '名' : '姓')}
          valueText={(_type, _key, value) => String(value)}
          answerName={() => ''}
        />,
      );
      expect(screen.getByTestId('import-review')).toHaveTextContent('名: Wei和姓: Zhang');
    } finally {
      await i18nInstance.changeLanguage('en');
    }
  });
});

describe('CaseImportDialog files', () => {
  test('the eleventh file is refused as too many, a file of another kind as the wrong type, and neither is listed', () => {
    renderDialog();
    addFiles([...Array.from({ length: 11 }, (_, i) => sized(`f${i + 1}.pdf`)), sized('tool.exe')]);
    expect(listed()).toHaveLength(10);
    const refused = screen.getByTestId('import-refused');
    expect(refused).toHaveTextContent('Up to 10 files. Not added: f11.pdf');
    expect(refused).toHaveTextContent('Choose a Quillet Excel (.xlsx) or package (.zip), or a PDF, picture');
  });

  test('in Chinese the files refused as too many are named as a list of Chinese', async () => {
    await i18nInstance.changeLanguage('zh');
    try {
      renderDialog();
      addFiles(Array.from({ length: 12 }, (_, i) => sized(`f${i + 1}.pdf`)));
      expect(screen.getByTestId('import-refused')).toHaveTextContent('f11.pdf和f12.pdf');
    } finally {
      await i18nInstance.changeLanguage('en');
    }
  });

  test('a file that brings the total past 15 MB is refused as too large', () => {
    renderDialog();
    addFiles([sized('a.pdf', 10 * MiB), sized('b.pdf', 5 * MiB + 1)]);
    expect(listed()).toEqual(['a.pdf']);
    expect(screen.getByTestId('import-refused')).toHaveTextContent('Over the 15 MB limit.');
  });

  test('pasted pictures are numbered per dialog; Escape is ignored while files are held', async () => {
    renderDialog();
    pasteImage(screen.getByRole('dialog'));
    pasteImage(screen.getByRole('dialog'));
    expect(listed()).toEqual(['screenshot-1.png', 'screenshot-2.png']);
    await userEvent.keyboard('{Escape}');
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Close' }));
    await userEvent.click(screen.getByRole('button', { name: 'reopen' }));
    pasteImage(screen.getByRole('dialog'));
    expect(listed()).toEqual(['screenshot-1.png']);
  });
});

describe('CaseImportDialog hand-off to the AI import', () => {
  test('a photo with a party goes to the AI import of that record at once, with the text', async () => {
    const { sent } = renderDialog(({ path }) => {
      if (path === '/v0/persons/p1/import')
        return json({ target: { kind: 'person', id: 'p1', name: 'Ana Lee', created: false }, facts: [] });
      return undefined;
    }, anaParty);
    expect(screen.getByTestId('import-party')).toHaveTextContent('Importing into Ana Lee');
    addFiles([sized('passport.jpg', 10, 'image/jpeg')]);
    await userEvent.type(screen.getByRole('textbox', { name: 'Text' }), 'Passport of Ana');
    expect(screen.queryByRole('button', { name: 'Preview' })).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Continue' }));

    const ai = await screen.findByRole('dialog', { name: 'AI import' });
    expect(within(ai).getByTestId('ai-import-target')).toHaveTextContent('Importing to: person ·');
    await userEvent.click(within(ai).getByRole('button', { name: 'Import' }));
    await waitFor(() => expect(aiCalls(sent)).toHaveLength(1));
    const body = aiCalls(sent)[0]!;
    expect(body.path).toBe('/v0/persons/p1/import');
    expect(body.body).toMatchObject({ text: 'Passport of Ana', files: [{ name: 'passport.jpg' }] });
    expect(await within(ai).findByTestId('ai-import-result')).toHaveTextContent('Saved to: person · Ana Lee');
  });

  test('"Someone else" drops the party: the who step offers each record of the case', async () => {
    renderDialog(() => undefined, anaParty);
    addFiles([sized('letter.docx')]);
    await userEvent.click(screen.getByRole('button', { name: 'Someone else' }));
    expect(screen.queryByTestId('import-party')).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Continue' }));
    const who = screen.getByTestId('import-who');
    expect(who).toHaveTextContent('Who is this about?');
    expect(
      within(who)
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(['Principal applicant · Ana Lee', 'Employer · Maple Foods']);
    await userEvent.click(within(who).getByRole('button', { name: 'Employer · Maple Foods' }));
    const ai = await screen.findByRole('dialog', { name: 'AI import' });
    expect(within(ai).getByText('letter.docx')).toBeInTheDocument();
  });

  test('a workbook that is no export of this product asks who it belongs to, with the notice', async () => {
    const { sent } = renderDialog(({ path }) => (path.startsWith('/v0/applications/a1/import/plan') ? notWorkbook() : undefined));
    addFiles([sized('clients.xlsx')]);
    expect(screen.queryByRole('button', { name: 'Continue' })).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Preview' }));
    const who = await screen.findByTestId('import-who');
    expect(who).toHaveTextContent('This Excel file is not a Quillet export. Choose who it belongs to below so AI can extract and save it.');
    expect(screen.queryByRole('alert')).toBeNull();
    await userEvent.click(within(who).getByRole('button', { name: 'Principal applicant · Ana Lee' }));
    const ai = await screen.findByRole('dialog', { name: 'AI import' });
    expect(within(ai).getByText('clients.xlsx')).toBeInTheDocument();
    expect(sent.filter((s) => s.path.includes('/import/plan'))).toHaveLength(1);
  });

  test('a package the service cannot read is no file for AI: its error shows with Try again', async () => {
    renderDialog(({ path }) => (path.startsWith('/v0/applications/a1/import/plan') ? notWorkbook() : undefined), anaParty);
    addFiles([sized('case.zip')]);
    // A workbook or package is read into the case itself, so the party line gives way.
    expect(screen.queryByTestId('import-party')).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Preview' }));
    expect(await screen.findByRole('button', { name: 'Try again' })).toBeInTheDocument();
    expect(screen.queryByRole('dialog', { name: 'AI import' })).toBeNull();
  });
});

describe('CaseImportDialog saving', () => {
  test('after a save the dialog stays open while files of an AI import wait to be routed', async () => {
    const { sent } = renderDialog(({ path }) => {
      if (path.startsWith('/v0/applications/a1/import/plan')) return json(plan);
      if (path === '/v0/applications/a1/import/apply') return json({ applied: true });
      if (path.startsWith('/v0/applications/')) return json({ id: 'a9', name: 'Other case' });
      return undefined;
    });
    importRouteStore.add([
      {
        id: 'r1',
        file: sized('other.xlsx'),
        to: { file: 'other.xlsx', kind: 'quillet_workbook', template_ids: ['t1'], application_ids: ['a9'] },
      },
    ]);
    addFiles([sized('zhang.xlsx')]);
    await userEvent.click(screen.getByRole('button', { name: 'Preview' }));
    await screen.findByTestId('import-review');
    await userEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(sent.some((s) => s.path === '/v0/applications/a1/import/apply')).toBe(true));
    const dialog = await screen.findByRole('dialog', { name: 'Import' });
    expect(within(dialog).getByRole('listitem', { name: 'other.xlsx' })).toBeInTheDocument();
    expect(within(dialog).queryByTestId('import-review')).toBeNull();
  });
});
