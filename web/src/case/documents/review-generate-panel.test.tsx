import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeShell, type FakeShell } from '../../testing/fake-shell';
import type { CaseDetail, CaseTemplate } from '../case-types';
import { json, renderCase, type Sent } from '../testing/render';
import { ReviewGeneratePanel } from './review-generate-panel';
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

function setUp(options: { blocked?: string[] } = {}) {
  shell = installFakeShell()
    .on('recommended_concurrency', () => 2)
    .on('save_folder', () => ({ path: '/tmp/out', display: '/tmp/out', isDefault: true }))
    .on('save_download', (_p, headers) => `/tmp/out/${decodeURIComponent(headers['x-filename'] ?? '')}`);
  let live = 0;
  let peak = 0;
  const route = async (sent: Sent) => {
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
      morvex={fakeMorvex()}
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
});
