import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState, type ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createTovaneClient } from '../core/services/tovane-client';
import { renderWithProviders } from '../testing/render';
import { PortalDepsContext, type PortalAnswer, type PortalCommands, type PortalStartOptions } from './portal-deps';
import { PortalPanel, type PanelCase, type PanelTemplate, type PortalPanelProps } from './portal-panel';
import { noteLiveFill, resetPortalSessionForTests } from './portal-session';
import type { PortalView } from './portal-status';

const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

const template: PanelTemplate = {
  template_id: 'tr_visitor_visa',
  display_name: { en: 'Visitor visa' },
  roles: [{ role: 'applicant', entity_kind: 'person' }, { role: 'representative' }],
  targets: [
    {
      kind: 'website',
      task_key: 'visitor_portal',
      display_name: { en: 'Visitor portal' },
      portal: { site: 'gov_portal', display_name: { en: 'Gov account' }, login_policy: 'representative_or_applicant' },
    },
  ],
};
const baseCase: PanelCase = {
  id: 'app-1',
  name: 'Li visit',
  template_id: 'tr_visitor_visa',
  status: 'open',
  participants: [{ participant_id: 'p1', role: 'applicant', person_id: 'per-1', display_name: 'Li Wei' }],
  representation: { representative_id: null, portal_login: 'applicant', revision: 1 },
  tasks: [{ id: 'task-web', task_key: 'visitor_portal', status: 'open' }],
  inputs: [],
  selections: [],
};

interface CheckReply {
  ready: boolean;
  issues?: unknown[];
  tasks: { task_id: string; ready: boolean; blocking?: number; step?: string }[];
}
const readyCheck: CheckReply = { ready: true, issues: [], tasks: [{ task_id: 'task-web', ready: true, step: 'fill' }] };

/** A run that walks through `views`: a live view that waits for an answer stays until one arrives. */
function scriptedShell(views: PortalView[], waitsFor: Record<number, PortalAnswer['kind']> = {}) {
  let at = 0;
  const starts: { taskId: string; options: PortalStartOptions }[] = [];
  const answers: { handle: string; answer: PortalAnswer }[] = [];
  const polled: string[] = [];
  const commands: PortalCommands = {
    start: vi.fn(async (_caseId: string, taskId: string, _tokens, options: PortalStartOptions) => {
      starts.push({ taskId, options });
      return 'h1';
    }),
    status: vi.fn(async (handle: string) => {
      polled.push(handle);
      const view = views[Math.min(at, views.length - 1)]!;
      if (waitsFor[at] === undefined && at < views.length - 1) at += 1;
      return { page_pdf: null, ...view };
    }),
    answer: vi.fn(async (handle: string, answer: PortalAnswer) => {
      answers.push({ handle, answer });
      if (waitsFor[at] === answer.kind || answer.kind === 'cancel') at = Math.min(at + 1, views.length - 1);
      return null;
    }),
    activeFor: vi.fn(async () => []),
  };
  return { commands, starts, answers, polled };
}

function setUp(
  commands: PortalCommands,
  options: {
    check?: CheckReply;
    app?: PanelCase;
    props?: Partial<PortalPanelProps>;
    routes?: (method: string, path: string) => Response | undefined;
  } = {},
) {
  const sent: { method: string; path: string; body: unknown }[] = [];
  const client = createTovaneClient({
    request: async (path, init) => {
      const method = init.method ?? 'GET';
      sent.push({ method, path, body: typeof init.body === 'string' ? JSON.parse(init.body) : undefined });
      const own = options.routes?.(method, path);
      if (own) return own;
      if (path.endsWith('/check')) return json(options.check ?? readyCheck);
      if (path.startsWith('/v0/portal-credentials/')) return json(method === 'GET' ? { configured: true } : {});
      if (path === '/v0/templates') return json({ templates: [template] });
      return json({ error: { code: 'not_found', message: 'no route' } }, 404);
    },
  });
  const props: PortalPanelProps = {
    app: options.app ?? baseCase,
    template,
    items: [],
    readiness: [{ task_id: 'task-web', ready: true, step: 'fill', blocking: 0 }],
    locked: false,
    portalStepOpen: 0,
    beforeRun: async () => true,
    onCleared: () => undefined,
    ...options.props,
  };
  const deps = { commands, tokens: async () => ({ tovane: 'tv', zirvan: 'zv' }), pollIntervalMs: 5 };
  const control: { setApp?: (app: PanelCase) => void } = {};
  function Harness(): ReactNode {
    const [app, setApp] = useState(props.app);
    control.setApp = setApp;
    return (
      <PortalDepsContext.Provider value={deps}>
        <PortalPanel {...props} app={app} />
      </PortalDepsContext.Provider>
    );
  }
  const rendered = renderWithProviders(<Harness />, { tovane: client });
  return { ...rendered, sent, setApp: (app: PanelCase) => act(() => control.setApp!(app)) };
}

const block = () => screen.getByTestId('portal-task');
const status = () => within(block()).getByTestId('portal-status');

afterEach(() => resetPortalSessionForTests());

describe('a fill through a code prompt and a review', () => {
  it('starts with the options, relays the code and Done, and ends with the readback summary', async () => {
    const user = userEvent.setup();
    const shell = scriptedShell(
      [
        { state: 'starting' },
        { state: 'filling' },
        { state: 'needs_code', phase: 'passcode', question: null, can_resend: true, retry: false },
        { state: 'filling' },
        {
          state: 'review',
          readback: { status: 'matched', written: 10, compared: 7, mismatches: 0, kept_refs: [], left_refs: [] },
          as_of: '2026-01-05',
          payload_receipt_id: null,
        },
        {
          state: 'done',
          readback: { status: 'matched', written: 7, compared: 7, mismatches: 0, kept_refs: [], left_refs: [] },
          as_of: '2026-01-05',
          payload_receipt_id: null,
          page_pdf: { path: '/tmp/out/page.pdf', pages: 3 },
        },
      ],
      { 2: 'code', 4: 'finish' },
    );
    setUp(shell.commands);
    await user.click(await screen.findByRole('button', { name: 'Fill portal' }));

    await screen.findByText('The portal emailed a code. Enter it here.');
    expect(shell.starts).toEqual([
      {
        taskId: 'task-web',
        options: {
          show_browser: true,
          page_pdf: expect.stringMatching(/^Li visit - Gov account - \d{4}-\d\d-\d\d \d{4}\.pdf$/),
          create: 'ask',
        },
      },
    ]);
    // Stop reaches the code wait too.
    expect(within(block()).getByRole('button', { name: 'Stop' })).toBeEnabled();
    await user.click(within(block()).getByRole('button', { name: 'Send a new code' }));
    expect(within(block()).getByRole('button', { name: 'Continue' })).toBeDisabled();
    await user.type(within(block()).getByLabelText('Code'), '  123456 ');
    await user.click(within(block()).getByRole('button', { name: 'Continue' }));

    await waitFor(() =>
      expect(status()).toHaveTextContent(
        'Filled up to submission. 7 items checked and right; 3 more could not be checked. Look over the review page in the browser, then press Done.',
      ),
    );
    expect(within(block()).queryByRole('button', { name: 'Stop' })).toBeNull();
    await user.click(within(block()).getByRole('button', { name: 'Done' }));
    await waitFor(() => expect(status()).toHaveTextContent('Filled up to submission. 7 items checked; all right.'));
    expect(shell.answers.map((a) => a.answer)).toEqual([{ kind: 'resend' }, { kind: 'code', value: '123456' }, { kind: 'finish' }]);
    expect(shell.answers.every((a) => a.handle === 'h1')).toBe(true);
    // Done forbids a new fill; the polls stop at the final state.
    expect(within(block()).queryByRole('button', { name: /Fill portal|Try again/ })).toBeNull();
    const polls = shell.polled.length;
    await new Promise((r) => setTimeout(r, 40));
    expect(shell.polled.length).toBe(polls);
  });

  it('sends page_pdf null with the PDF option off, and one start for two quick clicks', async () => {
    const user = userEvent.setup();
    const shell = scriptedShell([{ state: 'filling' }]);
    setUp(shell.commands);
    await user.click(await screen.findByLabelText('Save the filled pages as a PDF'));
    const fill = screen.getByRole('button', { name: 'Fill portal' });
    await user.dblClick(fill);
    await waitFor(() => expect(status()).toHaveTextContent('Filling the portal. Keep Quillet open…'));
    expect(shell.starts).toHaveLength(1);
    expect(shell.starts[0]!.options.page_pdf).toBeNull();
  });
});

describe('starts that stop before the run', () => {
  it('asks for the missing portal login and starts by itself once it is stored', async () => {
    const user = userEvent.setup();
    const shell = scriptedShell([{ state: 'filling' }]);
    let checks = 0;
    const { sent } = setUp(shell.commands, {
      routes: (_method, path) => {
        if (!path.endsWith('/check')) return undefined;
        checks += 1;
        if (checks > 1) return json(readyCheck);
        return json({
          ready: false,
          issues: [
            {
              code: 'portal_credential_missing',
              task_id: 'task-web',
              fix: { kind: 'portal_credential', holder_kind: 'person', holder_id: 'per-1', site: 'gov_portal' },
            },
          ],
          tasks: [{ task_id: 'task-web', ready: false, blocking: 1, step: 'fill' }],
        });
      },
    });
    await user.click(await screen.findByRole('button', { name: 'Fill portal' }));
    await within(block()).findByText('Save the portal login of the applicant once; it is not asked again.');
    const save = within(block()).getByRole('button', { name: 'Save & continue' });
    await user.type(within(block()).getByLabelText('Portal username'), 'li.wei');
    expect(save).toBeDisabled();
    await user.type(within(block()).getByLabelText('Portal password'), 's3cret');
    await user.click(save);
    await waitFor(() => expect(shell.starts).toHaveLength(1));
    expect(sent.find((s) => s.method === 'PUT')).toMatchObject({
      path: '/v0/portal-credentials/person/per-1/gov_portal',
      body: { username: 'li.wei', password: 's3cret' },
    });
  });

  it('shows the count of items to complete when the check is not ready', async () => {
    const user = userEvent.setup();
    const shell = scriptedShell([{ state: 'filling' }]);
    const onCheck = vi.fn();
    setUp(shell.commands, {
      check: {
        ready: false,
        issues: [{ code: 'fact_missing', task_id: 'task-web' }],
        tasks: [{ task_id: 'task-web', ready: false, blocking: 3 }],
      },
      props: { onCheck },
    });
    await user.click(await screen.findByRole('button', { name: 'Fill portal' }));
    await waitFor(() => expect(status()).toHaveTextContent('Complete 3 items first.'));
    expect(onCheck).toHaveBeenCalledWith(expect.objectContaining({ ready: false }), true);
    expect(shell.starts).toHaveLength(0);
  });

  it('asks before creating the portal application and starts with the confirmation', async () => {
    const user = userEvent.setup();
    const shell = scriptedShell([{ state: 'creating' }]);
    setUp(shell.commands, { check: { ready: true, tasks: [{ task_id: 'task-web', ready: true, step: 'create' }] } });
    await user.click(await screen.findByRole('button', { name: 'Fill portal' }));
    await screen.findByText(/This case has no Gov account case number yet\./);
    expect(screen.getByRole('button', { name: 'Cancel' })).toHaveFocus();
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('button', { name: 'Create and fill' })).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Fill portal' }));
    await user.click(await screen.findByRole('button', { name: 'Create and fill' }));
    await waitFor(() => expect(status()).toHaveTextContent('Creating the application on Gov account; the fill follows.'));
    expect(shell.starts.map((s) => s.options.create)).toEqual(['confirmed']);
  });

  it('a refusal because another case is filling names that case', async () => {
    const user = userEvent.setup();
    const shell = scriptedShell([{ state: 'filling' }]);
    shell.commands.start = vi.fn(async () => {
      throw 'portal_active';
    });
    noteLiveFill({ caseId: 'app-2', caseName: 'Chen study permit', taskId: 't9', handle: 'h9' });
    setUp(shell.commands);
    await user.click(await screen.findByRole('button', { name: 'Fill portal' }));
    await waitFor(() =>
      expect(status()).toHaveTextContent(
        'Starting the fill did not work. Another portal fill is already running in this app. It is filling the case Chen study permit. Finish or stop the current portal fill, then start again.',
      ),
    );
    expect(screen.getByRole('link', { name: 'Open that case' })).toHaveAttribute('href', '/applications/app-2?step=review');
    expect(within(block()).getByTestId('report-button')).toBeInTheDocument();
  });
});

describe('following a run', () => {
  it('joins a live run of the case on opening, offers Stop in the login wait and goes idle when cancelled', async () => {
    const user = userEvent.setup();
    const shell = scriptedShell([{ state: 'needs_login', reason: 'rejected' }, { state: 'cancelled' }], { 0: 'relogin' });
    shell.commands.activeFor = vi.fn(async () => [
      ['task-web', 'h-live'],
      ['other-task', 'h-x'],
    ]);
    setUp(shell.commands, { app: { ...baseCase, representation: { representative_id: null, portal_login: 'applicant', revision: 1 } } });
    await within(block()).findByText('The portal refused the login of the applicant. Enter it again.');
    expect(shell.polled.every((h) => h === 'h-live')).toBe(true);
    await user.click(within(block()).getByRole('button', { name: 'Stop' }));
    await within(block()).findByRole('button', { name: 'Fill portal' });
    expect(shell.answers).toEqual([{ handle: 'h-live', answer: { kind: 'cancel' } }]);
    expect(shell.starts).toHaveLength(0);
  });

  it('draws a security question as text', async () => {
    const shell = scriptedShell([
      { state: 'needs_code', phase: 'security_question', question: '<img src=x onerror=alert(1)> pet?', can_resend: false, retry: true },
    ]);
    shell.commands.activeFor = vi.fn(async () => [['task-web', 'h1']]);
    setUp(shell.commands);
    await within(block()).findByText('That answer was not accepted. Try again: <img src=x onerror=alert(1)> pet?');
    expect(block().querySelector('img')).toBeNull();
    expect(within(block()).getByLabelText('Answer')).toBeInTheDocument();
    expect(within(block()).queryByRole('button', { name: 'Send a new code' })).toBeNull();
  });

  it('keeps a stop for missing details after OK and reports its entries', async () => {
    const user = userEvent.setup();
    const shell = scriptedShell(
      [{ state: 'needs_facts', count: 2, labels: ['Passport number', 'UCI'], support_ref: 'SR-7' }, { state: 'cancelled' }],
      {
        0: 'cancel',
      },
    );
    shell.commands.activeFor = vi.fn(async () => [['task-web', 'h1']]);
    const onEngineErrors = vi.fn();
    setUp(shell.commands, { props: { onEngineErrors } });
    await within(block()).findByText('Passport number');
    expect(onEngineErrors).toHaveBeenCalledWith('task-web', [
      { key: 'zirvan-needs-facts:task-web:0', label: 'Passport number', where: 'Portal', source: 'zirvan' },
      { key: 'zirvan-needs-facts:task-web:1', label: 'UCI', where: 'Portal', source: 'zirvan' },
    ]);
    expect(within(block()).getByText(/support code SR-7 goes with the report/)).toBeInTheDocument();
    await user.click(within(block()).getByRole('button', { name: 'OK' }));
    await waitFor(() => expect(status()).toHaveTextContent(/^Not filled \(.+\): the portal needs 2 details this case doesn't have\.$/));
    expect(shell.answers.map((a) => a.answer)).toEqual([{ kind: 'cancel' }]);
    expect(within(block()).getByRole('button', { name: 'Fill portal' })).toBeEnabled();
  });

  it('drops the reply of a poll that was in flight when the run stopped being followed', async () => {
    const user = userEvent.setup();
    const needsFacts: PortalView = { state: 'needs_facts', count: 1, labels: ['UCI'], support_ref: null, page_pdf: null };
    let release: ((view: PortalView) => void) | null = null;
    let polls = 0;
    const shell = scriptedShell([needsFacts]);
    shell.commands.activeFor = vi.fn(async () => [['task-web', 'h1']]);
    shell.commands.status = vi.fn(async () => {
      polls += 1;
      if (polls === 1) return needsFacts;
      return new Promise<PortalView>((resolve) => (release = resolve));
    });
    setUp(shell.commands);
    await within(block()).findByRole('button', { name: 'OK' });
    await waitFor(() => expect(release).not.toBeNull());
    await user.click(within(block()).getByRole('button', { name: 'OK' }));
    await waitFor(() => expect(status()).toHaveTextContent(/^Not filled/));
    await act(async () => release!(needsFacts));
    await new Promise((r) => setTimeout(r, 30));
    expect(status()).toHaveTextContent(/^Not filled/);
    expect(within(block()).queryByRole('button', { name: 'OK' })).toBeNull();
    expect(polls).toBe(2);
  });

  it('a review that waited too long offers Fill again, not a failure', async () => {
    const shell = scriptedShell([
      { state: 'review', readback: null, as_of: '2026-01-05', payload_receipt_id: null },
      {
        state: 'failed',
        reason: 'wait_ended',
        stage: 'portal',
        code: 'wait_expired',
        form: null,
        support_ref: null,
        create: false,
        trace: null,
      },
    ]);
    shell.commands.activeFor = vi.fn(async () => [['task-web', 'h1']]);
    setUp(shell.commands);
    await waitFor(() => expect(status()).toHaveTextContent(/^The review page waited too long and closed\./));
    expect(within(block()).getByRole('button', { name: 'Fill again' })).toBeEnabled();
    expect(within(block()).queryByTestId('portal-next-step')).toBeNull();
    expect(within(block()).getByText(/^Dates in the portal: /)).toBeInTheDocument();
  });

  it('a failure turns into "Last attempt" once the case answers change, with Fill portal and no next step', async () => {
    const shell = scriptedShell([
      {
        state: 'failed',
        reason: 'fill_failed',
        stage: 'portal',
        code: 'step_failed',
        form: null,
        support_ref: 'SR-1',
        create: false,
        trace: null,
      },
    ]);
    shell.commands.activeFor = vi.fn(async () => [['task-web', 'h1']]);
    const { setApp } = setUp(shell.commands);
    await waitFor(() => expect(status()).toHaveTextContent('The fill stopped: a page could not be completed.'));
    expect(within(block()).getByTestId('portal-next-step')).toHaveTextContent('send us this support code: SR-1');
    expect(within(block()).getByRole('button', { name: 'Try again' })).toBeEnabled();

    setApp({ ...baseCase, inputs: [{ participant_id: 'p1', revision: 2, values: { purpose: 'tourism' } }] });
    await waitFor(() => expect(status()).toHaveTextContent(/^Last attempt \(.+\): The fill stopped: a page could not be completed\.$/));
    expect(within(block()).queryByTestId('portal-next-step')).toBeNull();
    expect(within(block()).getByRole('button', { name: 'Fill portal' })).toBeEnabled();
  });
});
