import '../../design/test-polyfills';
import '../../i18n/i18n';
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { AccountdError } from '../account/accountd-client';
import { failureBase } from '../failures/failure';
import type { BugReport } from './report';
import { CrashScreen, crashStringsFor } from './crash';
import { ReportDialog } from './report-dialog';

const failure = { ...failureBase('save', 'tovane'), status: 409, code: 'stale_revision', at: '2026-12-21T12:00:00.000Z' };

test('the preview is the body sent; a retry keeps the key, an edited note makes a new one', async () => {
  const user = userEvent.setup();
  const sent: BugReport[] = [];
  const send = vi.fn(async (report: BugReport) => {
    sent.push(report);
    if (sent.length < 3) throw new AccountdError(503, 'down', 'Service down.');
    return { id: 'FB-42', status: 'new' };
  });
  render(<ReportDialog failure={failure} onClose={() => undefined} send={send} />);

  await user.type(screen.getByLabelText('Anything to add? (optional)'), 'was saving');
  const preview = screen.getByTestId('report-preview').textContent;
  await user.click(screen.getByRole('button', { name: 'Send' }));
  expect(await screen.findByTestId('report-failed')).toHaveTextContent('Not sent: Service down. (accountd down · HTTP 503)');
  expect(preview).toContain(sent[0]!.title);
  expect(preview).toContain(sent[0]!.description);
  expect(sent[0]!.description).toContain('Note from the user: was saving');

  await user.click(screen.getByRole('button', { name: 'Try sending again' }));
  await waitFor(() => expect(sent).toHaveLength(2));
  expect(sent[1]!.idempotency_key).toBe(sent[0]!.idempotency_key);

  await user.type(screen.getByLabelText('Anything to add? (optional)'), '!');
  await user.click(screen.getByRole('button', { name: 'Try sending again' }));
  expect(await screen.findByText('FB-42')).toBeInTheDocument();
  expect(sent[2]!.idempotency_key).not.toBe(sent[1]!.idempotency_key);
});

test.each([
  ['en', 'Something went wrong'],
  ['zh-CN', '出错了'],
])('the crash screen in %s', (language, title) => {
  render(<CrashScreen error={new Error('boom')} strings={crashStringsFor(language)} onRetry={() => undefined} />);
  expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent(title);
  expect(screen.getByText('Error: boom')).toBeInTheDocument();
});
