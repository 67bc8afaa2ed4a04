import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { i18nInstance } from '../../i18n/i18n';
import { installFakeShell, type FakeShell } from '../../testing/fake-shell';
import type { CaseDetail, CaseTemplate } from '../case-types';
import { json, renderCase, type Sent } from '../testing/render';
import { ReviewGeneratePanel, type EngineError, type ReviewGeneratePanelProps } from './review-generate-panel';
import { sha256Hex, type MorvexClient } from './morvex-client';

const pdf = new TextEncoder().encode('%PDF-1.7 test');
const resolved = { revision_id: 'f@1', schema_version: '1' };

function fakeMorvex(): MorvexClient {
  return {
    schemaCache: new Map(),
    getSchema: async () => ({ ok: true, status: 200, body: { resolved_revision: resolved }, retryAfter: null }),
    validate: async () => ({
      ok: true,
      status: 200,
      body: { resolved_revision: resolved, errors: [], warnings: [], missing_fields: [] },
      retryAfter: null,
    }),
    submitFillJob: async () => ({ ok: true, status: 200, body: { job_id: 'job', status: 'succeeded' }, retryAfter: null }),
    getFillJob: async () => ({ ok: true, status: 200, body: { job_id: 'job', status: 'succeeded' }, retryAfter: null }),
    downloadResult: async () => {
      const sha = await sha256Hex(pdf);
      return { ok: true, status: 200, retryAfter: null, body: { bytes: pdf, sha256: sha, headerSha256: sha, startsWithPdfMagic: true } };
    },
  };
}

const template: CaseTemplate = {
  template_id: 't',
  targets: Array.from({ length: 5 }, (_v, i) => ({ kind: 'form', task_key: `form_${i}`, binding: { form_id: `FORM_${i}` } })),
};
const app: CaseDetail = {
  id: 'app-1',
  template_id: 't',
  status: 'open',
  revision: 1,
  participants: [],
  tasks: Array.from({ length: 5 }, (_v, i) => ({ id: `t${i}`, task_key: `form_${i}`, status: 'open', revision: 1 }) as never),
};

let shell: FakeShell | null = null;
afterEach(() => shell?.uninstall());

function setUp(
  options: {
    blocked?: string[];
    props?: Partial<ReviewGeneratePanelProps>;
    morvex?: MorvexClient;
    route?: (sent: Sent) => Response | undefined;
  } = {},
) {
  shell = installFakeShell()
    .on('recommended_concurrency', () => 2)
    .on('save_folder', () => ({ path: '/tmp/out', display: '/tmp/out', isDefault: true }))
    .on('save_download', (_p, headers) => `/tmp/out/${decodeURIComponent(headers['x-filename'] ?? '')}`);
  let live = 0;
  let peak = 0;
  const route = async (sent: Sent) => {
    const given = options.route?.(sent);
    if (given) return given;
    if (sent.path.endsWith('/check'))
      return json({ tasks: app.tasks!.map((t) => ({ task_id: t.id, ready: !options.blocked?.includes(t.id!), blocking: 1 })), issues: [] });
    if (sent.path.endsWith('/payload')) {
      live += 1;
      peak = Math.max(peak, live);
      await new Promise((r) => setTimeout(r, 20));
      live -= 1;
      return json({
        receipt_id: 'rc-1',
        binding: { form_id: 'f', revision_id: 'f@1', schema_version: '1', as_of: '2026-01-02' },
        fill_job_request: { form_id: 'f', data: {} },
        payload_sha256: 'abc',
      });
    }
    if (sent.path.endsWith('/morvex-validation')) return json({ issues: [], intentionally_missing: [] });
    return json({});
  };
  const rendered = renderCase(
    <ReviewGeneratePanel
      app={app}
      template={template}
      requirements={{}}
      locked={false}
      beforeRun={async () => true}
      morvex={options.morvex ?? fakeMorvex()}
      {...options.props}
    />,
    route,
  );
  return { ...rendered, peak: () => peak };
}

describe('ReviewGeneratePanel', () => {
  it('"Generate all" runs two forms at a time when the shell recommends two, and counts what was saved', async () => {
    const { sent, peak } = setUp({ blocked: ['t4'] });
    await userEvent.click(await screen.findByRole('button', { name: 'Generate all' }));
    await screen.findByText('Generated 4 of 5 forms');
    expect(peak()).toBe(2);
    expect(sent.filter((s) => s.path.endsWith('/check'))).toHaveLength(1);
    expect(sent.filter((s) => s.path.endsWith('/payload'))).toHaveLength(4);
    expect(shell!.calls.filter((c) => c.command === 'save_download')).toHaveLength(4);
    expect(screen.getByRole('listitem', { name: 'Form 4' })).toHaveTextContent('1 item to fix.');
  });

  it('two quick presses of "Generate" start one run', async () => {
    const { sent } = setUp();
    const button = within(await screen.findByRole('listitem', { name: 'Form 0' })).getByRole('button', { name: 'Generate' });
    button.click();
    button.click();
    await waitFor(() => expect(shell!.calls.filter((c) => c.command === 'save_download')).toHaveLength(1));
    expect(sent.filter((s) => s.path.endsWith('/payload'))).toHaveLength(1);
  });

  it('a form that needs correction sends its errors to "Still to fix", each opening its place', async () => {
    const morvex = fakeMorvex();
    morvex.validate = async () => ({
      ok: true,
      status: 200,
      body: {
        resolved_revision: resolved,
        errors: [{ code: 'pattern_mismatch', path: 'passport.number' }],
        warnings: [],
        missing_fields: [],
      },
      retryAfter: null,
    });
    const reported: [string, EngineError[]][] = [];
    const onJump = vi.fn();
    setUp({
      morvex,
      props: { onEngineErrors: (taskId, errors) => reported.push([taskId, errors]), onJump },
      route: (sent) =>
        sent.path.endsWith('/morvex-validation')
          ? json({
              issues: [
                {
                  code: 'pattern_mismatch',
                  severity: 'error',
                  path: 'passport.number',
                  morvex_code: 'PATTERN',
                  message: 'Letters and digits only',
                  fix: { kind: 'input', participant_id: 'pa', ref: 'passport_no' },
                },
              ],
              intentionally_missing: [],
            })
          : undefined,
    });
    const row = await screen.findByRole('listitem', { name: 'Form 0' });
    await userEvent.click(within(row).getByRole('button', { name: 'Generate' }));
    await within(row).findByText('Change these before the form can be filled:');
    expect(reported[0]).toEqual(['t0', []]);
    const [taskId, errors] = reported.at(-1)!;
    expect(taskId).toBe('t0');
    expect(errors.map((e) => [e.key, e.label, e.where, e.source])).toEqual([
      ['morvex:t0:pattern_mismatch:passport.number:0', 'A box on the form', 'Form 0', 'morvex'],
    ]);
    errors[0]!.onOpen();
    expect(onJump).toHaveBeenLastCalledWith('input/pa/passport_no');
    expect(within(row).getByText('A box on the form — Wrong format for the form')).toBeInTheDocument();
    await userEvent.click(within(row).getByText('Details'));
    expect(within(row).getByText('PATTERN · passport.number · Letters and digits only')).toBeVisible();
    await userEvent.click(within(row).getByRole('button', { name: 'Fix it' }));
    expect(onJump).toHaveBeenCalledTimes(2);
  });

  it("the check's buttons stand in the panel's head", async () => {
    const onRunCheck = vi.fn();
    const onShowCheckResults = vi.fn();
    const onFixNext = vi.fn();
    setUp({ props: { onRunCheck, checkIssueCount: 3, drawerOpen: false, onShowCheckResults, onFixNext } });
    const panel = await screen.findByRole('region', { name: 'Generate forms' });
    await userEvent.click(within(panel).getByRole('button', { name: 'Check' }));
    await userEvent.click(within(panel).getByRole('button', { name: 'Check results (3)' }));
    await userEvent.click(within(panel).getByRole('button', { name: 'Fix next →' }));
    expect([onRunCheck, onShowCheckResults, onFixNext].map((f) => f.mock.calls.length)).toEqual([1, 1, 1]);
  });
});

describe('ReviewGeneratePanel forms in this case', () => {
  it('groups the forms of one entry, gathers the ones not needed, and names entries without forms', async () => {
    const grouped: CaseTemplate = {
      template_id: 't',
      targets: [
        { kind: 'form', task_key: 'imm5257', binding: { form_id: 'IMM5257' } },
        { kind: 'form', task_key: 'imm5645', binding: { form_id: 'IMM5645' } },
        { kind: 'form', task_key: 'imm5707', binding: { form_id: 'IMM5707' } },
        { kind: 'website', task_key: 'portal', display_name: { en: 'Portal' } },
      ],
    };
    const people = [
      { participant_id: 'pa', role: 'applicant', ordinal: 1, person_id: 'p1', display_name: 'Wei Zhang' },
      { participant_id: 'sp', role: 'spouse', ordinal: 1, person_id: 'p2', display_name: 'Lin Zhang' },
      { participant_id: 'ch', role: 'dependant', ordinal: 1, person_id: 'p3', display_name: 'Yu Zhang' },
    ];
    const tasks = [
      { id: 'a', task_key: 'imm5257', participant_id: 'pa', status: 'open' },
      { id: 'b', task_key: 'imm5257', participant_id: 'sp', status: 'open' },
      { id: 'c', task_key: 'imm5257', participant_id: 'ch', status: 'open', not_required_reason: 'under_age' },
      { id: 'd', task_key: 'imm5645', participant_id: 'ch', status: 'open', not_required_reason: 'under_age' },
    ];
    shell = installFakeShell()
      .on('recommended_concurrency', () => 3)
      .on('save_folder', () => ({ path: '/tmp/out', display: '/tmp/out', isDefault: true }));
    renderCase(
      <ReviewGeneratePanel
        app={{ ...app, participants: people, tasks: tasks as never }}
        template={grouped}
        requirements={{
          tasks: [
            { task_id: 'a', ready: true, required: true },
            { task_id: 'b', ready: false, required: true },
          ],
        }}
        locked={false}
        beforeRun={async () => true}
        morvex={fakeMorvex()}
      />,
      () => json({}),
    );
    const panel = await screen.findByRole('region', { name: 'Generate forms' });
    const group = within(panel).getAllByRole('listitem', { name: 'Imm5257' })[0]!;
    expect(within(group).getByText('Needs check')).toBeInTheDocument();
    expect(
      within(group)
        .getAllByRole('listitem')
        .map((li) => li.getAttribute('aria-label')),
    ).toEqual(['Imm5257', 'Imm5257']);
    expect(within(group).getByText('Wei Zhang')).toBeInTheDocument();
    expect(within(group).getByText('Lin Zhang')).toBeInTheDocument();
    const lines = within(panel)
      .getAllByRole('listitem')
      .filter((li) => li.parentElement?.parentElement === panel)
      .map((li) => li.textContent);
    expect(lines).toEqual([
      expect.stringMatching(/^Imm5257Needs check/),
      'Imm5645Not needed for Yu Zhang (under age).',
      'Imm5707Not needed',
      'Imm5257Not needed for Yu Zhang (under age).',
    ]);
  });

  it('in Chinese names the people a form is not needed for as a list of Chinese', async () => {
    const template: CaseTemplate = {
      template_id: 't',
      targets: [{ kind: 'form', task_key: 'imm5257', binding: { form_id: 'IMM5257' } }],
    };
    const people = [
      { participant_id: 'pa', role: 'applicant', ordinal: 1, person_id: 'p1', display_name: 'Wei Zhang' },
      { participant_id: 'c1', role: 'dependant', ordinal: 1, person_id: 'p2', display_name: 'Yu Zhang' },
      { participant_id: 'c2', role: 'dependant', ordinal: 2, person_id: 'p3', display_name: 'Mo Zhang' },
    ];
    const tasks = [
      { id: 'a', task_key: 'imm5257', participant_id: 'pa', status: 'open' },
      { id: 'b', task_key: 'imm5257', participant_id: 'c1', status: 'open', not_required_reason: 'under_age' },
      { id: 'c', task_key: 'imm5257', participant_id: 'c2', status: 'open', not_required_reason: 'under_age' },
    ];
    shell = installFakeShell()
      .on('recommended_concurrency', () => 3)
      .on('save_folder', () => ({ path: '/tmp/out', display: '/tmp/out', isDefault: true }));
    await i18nInstance.changeLanguage('zh');
    try {
      renderCase(
        <ReviewGeneratePanel
          app={{ ...app, participants: people, tasks: tasks as never }}
          template={template}
          requirements={{ tasks: [{ task_id: 'a', ready: true, required: true }] }}
          locked={false}
          beforeRun={async () => true}
          morvex={fakeMorvex()}
        />,
        () => json({}),
      );
      expect(await screen.findByText('Yu Zhang和Mo Zhang 未到年龄要求，无需填写。')).toBeInTheDocument();
    } finally {
      await i18nInstance.changeLanguage('en');
    }
  });
});
