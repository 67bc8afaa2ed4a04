import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { createTovaneClient } from '../core/services/tovane-client';
import { renderWithProviders } from '../testing/render';
import { factRefOfKey } from './field-refs';
import { OpenRecordContext } from './open-record';
import { PortalAccountChoice, type PortalAccountChoiceProps } from './portal-account-choice';
import { PortalFieldList, PortalLastResult } from './portal-field-list';

const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

function service(route: (method: string, path: string, body: unknown) => Response | undefined) {
  const sent: { method: string; path: string; body: unknown }[] = [];
  const client = createTovaneClient({
    request: async (path, init) => {
      const method = init.method ?? 'GET';
      const body = typeof init.body === 'string' ? JSON.parse(init.body) : undefined;
      sent.push({ method, path, body });
      return route(method, path, body) ?? json({ error: { code: 'not_found', message: 'no route' } }, 404);
    },
  });
  return { client, sent };
}

const caseInfo = {
  id: 'app-1',
  participants: [
    { participant_id: 'p1', person_id: 'per-1', display_name: 'Li Wei' },
    { participant_id: 'p2', person_id: 'per-2', display_name: 'Chen Jing' },
  ],
};
const items = [
  { item: { kind: 'fact', participant_id: 'p1', fact: 'name' }, display_name: { en: 'Name', zh: '姓名' } },
  { item: { kind: 'fact', participant_id: 'p2', fact: 'name' }, display_name: { en: 'Name', zh: '姓名' } },
  { item: { kind: 'input', participant_id: null, ref: 'visit_purpose' }, display_name: { en: 'Purpose of the visit' } },
];
const receipt = {
  receipt_id: 'rc-1',
  kind: 'web_payload_issued',
  task_id: 'task-web',
  field_sources: {
    'applicant/family_name': { kind: 'fact', participant_id: 'p1', ref: 'name' },
    'spouse/family_name': { kind: 'fact', participant_id: 'p2', ref: 'name' },
    'trip/visit_purpose': { kind: 'task_input', participant_id: null, ref: 'visit_purpose' },
    'trip/unknown_box': { kind: 'task_input', participant_id: null, ref: 'gone' },
  },
};

describe('field lists of a readback', () => {
  it('names the fields behind the references, links them, and counts those it cannot name', async () => {
    const user = userEvent.setup();
    const { client, sent } = service((_m, path) => (path.endsWith('/receipts/rc-1') ? json(receipt) : undefined));
    const onNavigate = vi.fn();
    const refs = [await factRefOfKey('family_name'), await factRefOfKey('visit_purpose'), await factRefOfKey('unknown_box')];
    renderWithProviders(
      <PortalFieldList caseInfo={caseInfo} taskId="task-web" items={items} receiptId="rc-1" refs={refs} onNavigate={onNavigate} />,
      { tovane: client },
    );
    await screen.findByText('The portal did not identify the row. Check these entries:');
    expect(screen.getByRole('button', { name: 'Li Wei · Name' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Chen Jing · Name' })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Application · Purpose of the visit' }));
    expect(onNavigate).toHaveBeenCalledWith('input/application/visit_purpose');
    expect(screen.getByText('Could not identify 1 field from the receipt. Check it in the portal.')).toBeInTheDocument();
    expect(sent.filter((s) => s.path.endsWith('/receipts/rc-1'))).toHaveLength(1);
  });

  it('a field filled from a stored fact opens that record; an answer of the case scrolls to it', async () => {
    const user = userEvent.setup();
    const sourced = {
      ...receipt,
      field_sources: {
        'applicant/family_name': { kind: 'fact', participant_id: 'p1', ref: 'name', fact_type: 'name', fact_id: 'f-9', person_id: 'per-1' },
        'employer/legal_name': {
          kind: 'fact',
          participant_id: 'p3',
          ref: 'legal_name',
          fact_type: 'employer_name',
          fact_id: null,
          employer_id: 'emp-1',
        },
        'trip/visit_purpose': { kind: 'task_input', participant_id: null, ref: 'visit_purpose' },
      },
    };
    const withEmployer = {
      ...caseInfo,
      participants: [...caseInfo.participants, { participant_id: 'p3', employer_id: 'emp-1', display_name: 'Harbourline Foods' }],
    };
    const employerItem = { item: { kind: 'fact', participant_id: 'p3', fact: 'legal_name' }, display_name: { en: 'Legal name' } };
    const { client } = service((_m, path) => (path.endsWith('/receipts/rc-1') ? json(sourced) : undefined));
    const openRecord = vi.fn();
    const onNavigate = vi.fn();
    const refs = await Promise.all(['family_name', 'legal_name', 'visit_purpose'].map(factRefOfKey));
    renderWithProviders(
      <OpenRecordContext.Provider value={openRecord}>
        <PortalFieldList
          caseInfo={withEmployer}
          taskId="task-web"
          items={[...items, employerItem]}
          receiptId="rc-1"
          refs={refs}
          onNavigate={onNavigate}
        />
      </OpenRecordContext.Provider>,
      { tovane: client },
    );
    await user.click(await screen.findByRole('button', { name: 'Li Wei · Name' }));
    expect(openRecord).toHaveBeenLastCalledWith({ holder: { kind: 'person', id: 'per-1' }, factType: 'name', factId: 'f-9' });
    await user.click(screen.getByRole('button', { name: 'Harbourline Foods · Legal name' }));
    expect(openRecord).toHaveBeenLastCalledWith({ holder: { kind: 'employer', id: 'emp-1' }, factType: 'employer_name', factId: null });
    await user.click(screen.getByRole('button', { name: 'Application · Purpose of the visit' }));
    expect(onNavigate).toHaveBeenCalledExactlyOnceWith('input/application/visit_purpose');
    expect(openRecord).toHaveBeenCalledTimes(2);
  });

  it('without a page to open records in, a fact field scrolls to its item, and a field with nowhere to go is plain text', async () => {
    const user = userEvent.setup();
    const sourced = {
      ...receipt,
      field_sources: {
        'applicant/family_name': { kind: 'fact', participant_id: 'p1', ref: 'name', fact_type: 'name', fact_id: 'f-9', person_id: 'per-1' },
      },
    };
    const { client } = service((_m, path) => (path.endsWith('/receipts/rc-1') ? json(sourced) : undefined));
    const onNavigate = vi.fn();
    const refs = [await factRefOfKey('family_name')];
    const { unmount } = renderWithProviders(
      <PortalFieldList caseInfo={caseInfo} taskId="task-web" items={items} receiptId="rc-1" refs={refs} onNavigate={onNavigate} />,
      { tovane: client },
    );
    await user.click(await screen.findByRole('button', { name: 'Li Wei · Name' }));
    expect(onNavigate).toHaveBeenCalledWith('fact/p1/name');
    unmount();

    renderWithProviders(<PortalFieldList caseInfo={caseInfo} taskId="task-web" items={items} receiptId="rc-1" refs={refs} />, {
      tovane: client,
    });
    expect(await screen.findByText('Li Wei · Name')).toBeInTheDocument();
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('shows nothing of a receipt of another task', async () => {
    const { client } = service((_m, path) => (path.endsWith('/receipts/rc-1') ? json({ ...receipt, task_id: 'other' }) : undefined));
    const ref = await factRefOfKey('visit_purpose');
    renderWithProviders(<PortalFieldList caseInfo={caseInfo} taskId="task-web" items={items} receiptId="rc-1" refs={[ref]} quiet />, {
      tovane: client,
    });
    await waitFor(() => expect(screen.getByTestId('portal-field-list')).toBeInTheDocument());
    expect(screen.queryByRole('listitem')).toBeNull();
  });

  it('the last recorded result lists the mismatched and the left-behind fields', async () => {
    const { client } = service((_m, path) => (path.endsWith('/receipts/rc-1') ? json(receipt) : undefined));
    const purpose = await factRefOfKey('visit_purpose');
    const family = await factRefOfKey('family_name');
    const receipts = [
      {
        kind: 'web_result',
        task_id: 'task-web',
        zirvan: {
          payload_receipt_id: 'rc-1',
          readback: { status: 'mismatch', mismatches: [{ fact_ref: purpose }], portal_kept: [{ fact_ref: family, different: true }] },
        },
      },
    ];
    renderWithProviders(<PortalLastResult caseInfo={caseInfo} taskId="task-web" items={items} receipts={receipts} />, { tovane: client });
    await screen.findByText('Filled up to submission, but 1 item was not saved right. Sign in to the portal and correct it.');
    expect(
      screen.getByText('1 box is empty in Quillet but the portal still shows an old value. Clear it in the portal.'),
    ).toBeInTheDocument();
    expect(await screen.findByText('Application · Purpose of the visit')).toBeInTheDocument();
    expect(await screen.findByText('Li Wei · Name')).toBeInTheDocument();
  });
});

describe('the account a portal logs in with', () => {
  const base: Omit<PortalAccountChoiceProps, 'onCleared'> = {
    caseInfo: { id: 'app-1', representation: { representative_id: 'rep-1', portal_login: 'representative', revision: 4 } },
    portal: { site: 'gov_portal', display_name: { en: 'Gov account' }, login_policy: 'representative_or_applicant' },
    portalName: 'Gov account',
    applicantId: 'per-1',
    applicantName: 'Li Wei',
    employerId: null,
    employerName: null,
    locked: false,
  };
  const credentials = (_method: string, path: string) => {
    if (path.startsWith('/v0/portal-credentials/')) return json({ configured: false });
    if (path === '/v0/templates') return json({ templates: [] });
    return undefined;
  };

  it('saves the choice of the applicant’s own account with the representation’s revision', async () => {
    const user = userEvent.setup();
    const onCleared = vi.fn();
    const { client, sent } = service((method, path) =>
      method === 'PUT' && path.endsWith('/representation')
        ? json({ representation: {}, cleared_inputs: ['visit_purpose'] })
        : credentials(method, path),
    );
    renderWithProviders(<PortalAccountChoice {...base} onCleared={onCleared} />, { tovane: client, toasts: true });
    expect(screen.getByRole('radio', { name: "The representative's account" })).toBeChecked();
    await user.click(screen.getByRole('radio', { name: "The applicant's own account" }));
    await waitFor(() => expect(onCleared).toHaveBeenCalledWith(['visit_purpose']));
    expect(sent.find((s) => s.method === 'PUT')).toMatchObject({
      path: '/v0/applications/app-1/representation',
      body: { representative_id: 'rep-1', portal_login: 'applicant', expected_revision: 4 },
    });
    expect(await screen.findByText('Saved')).toBeInTheDocument();
  });

  it('tells that the representative has no representative portal', async () => {
    const user = userEvent.setup();
    const { client } = service((method, path) =>
      method === 'PUT'
        ? json({ error: { code: 'representative_portal_unavailable', message: 'no portal' } }, 409)
        : credentials(method, path),
    );
    renderWithProviders(
      <PortalAccountChoice
        {...base}
        caseInfo={{ id: 'app-1', representation: { representative_id: 'rep-1', portal_login: 'applicant', revision: 4 } }}
        onCleared={() => undefined}
      />,
      { tovane: client, toasts: true },
    );
    await user.click(screen.getByRole('radio', { name: "The representative's account" }));
    expect(
      await screen.findByText("This representative has no representative portal, so the portal uses the applicant's own account."),
    ).toBeInTheDocument();
  });

  it.each([
    ['applicant_only', { applicantId: 'per-1', applicantName: 'Li Wei' }, 'Gov account account · Li Wei', null],
    [
      'applicant_only',
      { applicantId: null, applicantName: null },
      'Gov account account',
      'Choose the applicant first to enter their Gov account account.',
    ],
    [
      'employer_only',
      { employerId: null, employerName: null },
      'Gov account account',
      'Choose the employer first to enter their Gov account account.',
    ],
  ])('policy %s titles the holder', async (policy, holders, title, hint) => {
    const { client } = service(credentials);
    renderWithProviders(
      <PortalAccountChoice {...base} {...holders} portal={{ ...base.portal, login_policy: policy }} onCleared={() => undefined} />,
      { tovane: client },
    );
    expect(screen.getByRole('heading', { name: title })).toBeInTheDocument();
    expect(screen.queryByRole('radio')).toBeNull();
    if (hint) expect(screen.getByText(hint)).toBeInTheDocument();
  });
});
