import { screen, waitFor, within } from '@testing-library/react';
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
    // A long answer makes the rows cards rather than a table.
    const entries = [1, 2, 3].map((row) => entry(`trip_row${row}_city`, { max_length: 600 } as Partial<RequirementEntry>));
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
    // The "none" answer is saved as such.
    await waitFor(
      () =>
        expect(sent.filter((s) => s.method === 'PATCH').map((s) => s.body)).toContainEqual(
          expect.objectContaining({ set: expect.objectContaining({ 'task.uci': { status: 'none' } }) }),
        ),
      { timeout: 8000 },
    );
  });

  test('a date is typed as digits; an entry that is no day shows the date error, is not sent and keeps the editor dirty', async () => {
    const reports: unknown[] = [];
    const { sent } = renderCase(
      <CaseInputsEditor
        applicationId="app_1"
        participantId="application"
        revision={0}
        entries={[entry('visit_from', { type: 'date', format: 'date' } as Partial<RequirementEntry>)]}
        locked={false}
        onDraftChange={(_, r) => reports.push(r)}
      />,
      (s) => (s.method === 'PATCH' ? json({ participant_id: 'application', revision: 1, values: {} }) : undefined),
    );
    const box = screen.getByLabelText('visit_from');
    await userEvent.type(box, '20270231');
    expect(screen.getByText('Not a valid date. Use YYYY-MM-DD, 1900 or later.')).toBeInTheDocument();
    expect(reports.at(-1)).toMatchObject({ invalidRefs: ['visit_from'] });
    await userEvent.tab();
    expect(sent.filter((s) => s.method === 'PATCH')).toHaveLength(0);
    await userEvent.clear(box);
    await userEvent.type(box, '20270228');
    expect(box).toHaveValue('2027-02-28');
    expect(screen.queryByText('Not a valid date. Use YYYY-MM-DD, 1900 or later.')).toBeNull();
    expect(reports.at(-1)).toMatchObject({ invalidRefs: [], dirtyRefs: ['visit_from'] });
  });

  test('an open-ended date offers "Ongoing", which empties the date and disables the entry', async () => {
    const { sent } = renderCase(
      <CaseInputsEditor
        applicationId="app_1"
        participantId="application"
        revision={1}
        entries={[
          entry('job_to', {
            type: 'date',
            format: 'date',
            metadata: { open_end: true },
            status: 'known',
            value: '2025-01-31',
          } as Partial<RequirementEntry>),
        ]}
        locked={false}
      />,
      (s) => (s.method === 'PATCH' ? json({ participant_id: 'application', revision: 2, values: {} }) : undefined),
    );
    const box = screen.getByLabelText('job_to');
    expect(box).toHaveValue('2025-01-31');
    await userEvent.click(screen.getByRole('checkbox', { name: 'Ongoing' }));
    expect(box).toHaveValue('');
    expect(box).toBeDisabled();
    // The stored end date goes: the answer "Ongoing" is saved.
    await waitFor(
      () =>
        expect(sent.filter((s) => s.method === 'PATCH').map((s) => s.body)).toContainEqual(expect.objectContaining({ unset: ['job_to'] })),
      { timeout: 8000 },
    );
  });

  test('a block follows the block of the question it depends on; single questions gather under a shared label prefix', () => {
    const grouped = (key: string) => ({ group: { key, display_name: { en: key } } }) as Partial<RequirementEntry>;
    const entries = [
      entry('city', { ...grouped('g1'), domain_by: { ref: 'country', cases: { ca: ['Ottawa'] } } } as Partial<RequirementEntry>),
      entry('note', grouped('g2')),
      entry('country', { ...grouped('g3'), enum: ['ca', 'fr'] } as Partial<RequirementEntry>),
      ...['Name', 'Address: street', 'Phone', 'Address: city', 'Address: postal code'].map((en, i) =>
        entry(`q${i}`, { display_name: { en } }),
      ),
    ];
    renderCase(
      <CaseInputsEditor applicationId="app_1" participantId="application" revision={0} entries={entries} locked={false} />,
      () => undefined,
    );
    const order = [...document.querySelectorAll('[data-field-name]')].map((e) => e.getAttribute('data-field-name')!.split('/').at(-1));
    expect(order.slice(0, 3)).toEqual(['note', 'country', 'city']);
    const box = screen.getByRole('group', { name: 'Address' });
    expect([...box.querySelectorAll('label')].map((l) => l.textContent)).toEqual(['Street', 'City', 'Postal code']);
  });

  test('rows whose boxes fit plain cells are one table: a cell change saves, "+ Add row" reveals the next row', async () => {
    const entries = [1, 2, 3].flatMap((row) => [
      entry(`visit_row${row}_city`, { display_name: { en: `Earlier visit ${row}: city` } }),
      entry(`visit_row${row}_from`, {
        display_name: { en: `Earlier visit ${row}: from` },
        type: 'date',
        format: 'date',
      } as Partial<RequirementEntry>),
    ]);
    const { sent } = renderCase(
      <CaseInputsEditor applicationId="app_1" participantId="application" revision={0} entries={entries} locked={false} />,
      (s) => (s.method === 'PATCH' ? json({ participant_id: 'application', revision: 1, values: {} }) : undefined),
    );
    const table = screen.getByTestId('repeat-table');
    expect(within(table).getByRole('heading', { name: 'Earlier visit' })).toBeInTheDocument();
    expect(
      within(table)
        .getAllByRole('columnheader')
        .map((h) => h.textContent),
    ).toEqual(expect.arrayContaining(['#', 'City', 'From']));
    expect(
      within(table)
        .getAllByText(/^Row \d$/)
        .map((c) => c.textContent),
    ).toEqual(['Row 1']);
    await userEvent.type(within(table).getByLabelText('City · Row 1'), 'Lyon');
    await waitFor(() => expect(sent.filter((s) => s.method === 'PATCH')).toHaveLength(1), { timeout: 4000 });
    expect(sent.find((s) => s.method === 'PATCH')?.body).toMatchObject({ set: { visit_row1_city: 'Lyon' } });
    expect(
      within(table)
        .getAllByText(/^Row \d$/)
        .map((c) => c.textContent),
    ).toEqual(['Row 1', 'Row 2']);
    await userEvent.click(within(table).getByRole('button', { name: '+ Add row' }));
    expect(within(table).getAllByText(/^Row \d$/)).toHaveLength(3);
    expect(within(table).queryByRole('button', { name: '+ Add row' })).toBeNull();
  });

  test('a password hides what is typed unless the eye shows it; an info entry is a note, not a question', async () => {
    renderCase(
      <CaseInputsEditor
        applicationId="app_1"
        participantId="application"
        revision={0}
        entries={[
          entry('portal_secret', { type: 'password', metadata: { show_toggle: true } } as Partial<RequirementEntry>),
          entry('about', {
            type: 'info',
            metadata: { style: 'section_header' },
            note: { en: 'Answer for the whole family.' },
          } as Partial<RequirementEntry>),
          entry('hint', { type: 'info', value: 'Dates are days in Vancouver.' } as Partial<RequirementEntry>),
        ]}
        locked={false}
      />,
      () => undefined,
    );
    const secret = screen.getByLabelText('portal_secret');
    expect(secret).toHaveAttribute('type', 'password');
    await userEvent.click(screen.getByRole('button', { name: 'Show password' }));
    expect(secret).toHaveAttribute('type', 'text');
    await userEvent.click(screen.getByRole('button', { name: 'Hide password' }));
    expect(secret).toHaveAttribute('type', 'password');
    expect(screen.getByRole('heading', { name: 'about' })).toBeInTheDocument();
    expect(screen.getByText('Answer for the whole family.')).toBeInTheDocument();
    expect(screen.getByText('Dates are days in Vancouver.')).toBeInTheDocument();
    expect(screen.queryByLabelText('hint')).toBeNull();
  });

  test('a checklist item answered "yes" shows its detail question under it and "Needs details" until it is answered', async () => {
    const yesNo = { enum: ['yes', 'no'], value_names: { yes: { en: 'Yes' }, no: { en: 'No' } } } as Partial<RequirementEntry>;
    renderCase(
      <CaseInputsEditor
        applicationId="app_1"
        participantId="application"
        revision={0}
        entries={[
          entry('bg_refused', { ...yesNo, display_name: { en: 'Ever refused' } }),
          entry('bg_refused_details', {
            optional: false,
            display_name: { en: 'Explain the refusal' },
            shown_when: { field: 'bg_refused', values: ['yes'] },
          }),
          entry('bg_health', { ...yesNo, display_name: { en: 'Serious illness' } }),
        ]}
        locked={false}
      />,
      (s) => (s.method === 'PATCH' ? json({ participant_id: 'application', revision: 1, values: {} }) : undefined),
    );
    expect(screen.queryByLabelText(/Explain the refusal/)).toBeNull();
    await userEvent.click(within(screen.getByRole('radiogroup', { name: 'Ever refused' })).getByRole('radio', { name: 'Yes' }));
    expect(screen.getByText('Needs details')).toBeInTheDocument();
    await userEvent.type(screen.getByLabelText(/Explain the refusal/), 'Refused in 2019');
    expect(screen.queryByText('Needs details')).toBeNull();
  });

  test('questions of two sections sit in two boxes; a block never moves out of its section', () => {
    const trip = { key: 'trip', display_name: { en: 'The trip' } };
    const earlier = { key: 'earlier', display_name: { en: 'Earlier visits' } };
    renderCase(
      <CaseInputsEditor
        applicationId="app_1"
        participantId="application"
        revision={0}
        entries={[
          entry('visit_from', { section: trip }),
          entry('last_city', { section: earlier, shown_when: null, follows: ['visit_to'] } as Partial<RequirementEntry>),
          entry('visit_to', { section: trip }),
          entry('funds'),
        ]}
        locked={false}
      />,
      () => undefined,
    );
    const tripBox = screen.getByTestId('input-section-trip');
    const earlierBox = screen.getByTestId('input-section-earlier');
    expect(within(tripBox).getByRole('heading', { name: 'The trip' })).toBeInTheDocument();
    expect(within(tripBox).getByLabelText('visit_from')).toBeInTheDocument();
    expect(within(tripBox).getByLabelText('visit_to')).toBeInTheDocument();
    // It follows a question of another section, yet stays in its own box.
    expect(within(earlierBox).getByLabelText('last_city')).toBeInTheDocument();
    expect(within(tripBox).queryByLabelText('last_city')).toBeNull();
    expect(screen.getByTestId('input-section-trip').contains(screen.getByLabelText('funds'))).toBe(false);
  });

  test('a group’s yes/no question outside a checklist gets its own "Mark remaining as No", asked before it answers', async () => {
    const group = { key: 'health', display_name: { en: 'Health' } };
    const { sent } = renderCase(
      <CaseInputsEditor
        applicationId="app_1"
        participantId="application"
        revision={0}
        entries={[
          entry('tb_contact', {
            enum: ['yes', 'no'],
            value_names: { yes: { en: 'Yes' }, no: { en: 'No' } },
            display_name: { en: 'Close contact with tuberculosis' },
            group,
          } as Partial<RequirementEntry>),
          entry('doctor', { display_name: { en: 'Family doctor' }, group }),
        ]}
        locked={false}
      />,
      (s) => (s.method === 'PATCH' ? json({ participant_id: 'application', revision: 1, values: {} }) : undefined),
    );
    await userEvent.click(screen.getByRole('button', { name: 'Health: Mark remaining as "No" (1)' }));
    expect(screen.getByText('Close contact with tuberculosis', { selector: 'li' })).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Answer No to all 1' }));
    await waitFor(() => expect(sent.filter((r) => r.method === 'PATCH')).toHaveLength(1));
    expect(sent.find((r) => r.method === 'PATCH')!.body).toMatchObject({ set: { tb_contact: 'no' } });
    expect(screen.queryByRole('button', { name: /Mark remaining/ })).toBeNull();
  });

  test('an answer changed elsewhere meanwhile is a conflict offering both; "Keep mine" saves mine at the newer revision', async () => {
    let patches = 0;
    const { sent } = renderCase(
      <CaseInputsEditor
        applicationId="app_1"
        participantId="application"
        revision={1}
        entries={[entry('city', { status: 'known', value: 'Paris', display_name: { en: 'City' } })]}
        locked={false}
      />,
      (s) => {
        if (s.method === 'PATCH')
          return (patches += 1) === 1
            ? json({ error: { code: 'stale_revision', message: 'changed meanwhile' } }, 409)
            : json({ participant_id: 'application', revision: 3, values: {} });
        if (s.method === 'GET' && s.path === '/v0/applications/app_1')
          return json({ id: 'app_1', inputs: [{ participant_id: 'application', revision: 2, values: { city: 'Rome' } }] });
        return undefined;
      },
    );
    const box = screen.getByLabelText(/City/);
    await userEvent.clear(box);
    await userEvent.type(box, 'Lyon');
    await userEvent.tab();
    const conflicts = await screen.findByTestId('answer-conflicts');
    expect(within(conflicts).getByRole('group', { name: 'City' })).toBeInTheDocument();
    expect(within(conflicts).getByRole('button', { name: 'Use the other one: Rome' })).toBeInTheDocument();
    await userEvent.click(within(conflicts).getByRole('button', { name: 'Keep mine: Lyon' }));
    await waitFor(() => expect(sent.filter((r) => r.method === 'PATCH')).toHaveLength(2));
    expect(sent.filter((r) => r.method === 'PATCH')[1]!.body).toMatchObject({ expected_revision: 2, set: { city: 'Lyon' } });
    await waitFor(() => expect(screen.queryByTestId('answer-conflicts')).toBeNull());
    expect(box).toHaveValue('Lyon');
  });

  test('choices the service types as several boxes are kept as text: ticked values joined by commas', async () => {
    const { sent } = renderCase(
      <CaseInputsEditor
        applicationId="app_1"
        participantId="application"
        revision={0}
        entries={[
          entry('languages', {
            type: 'checkbox',
            enum: ['en', 'fr', 'zh'],
            value_names: { en: { en: 'English' }, fr: { en: 'French' }, zh: { en: 'Chinese' } },
          } as Partial<RequirementEntry>),
        ]}
        locked={false}
      />,
      (s) => (s.method === 'PATCH' ? json({ participant_id: 'application', revision: 1, values: {} }) : undefined),
    );
    await userEvent.click(screen.getByRole('checkbox', { name: 'French' }));
    await userEvent.click(screen.getByRole('checkbox', { name: 'English' }));
    expect(screen.getByRole('checkbox', { name: 'French' })).toBeChecked();
    await userEvent.tab();
    await userEvent.tab();
    await waitFor(() => expect(sent.some((r) => r.method === 'PATCH')).toBe(true));
    expect(sent.find((r) => r.method === 'PATCH')!.body).toMatchObject({ set: { languages: 'fr,en' } });
  });
});
