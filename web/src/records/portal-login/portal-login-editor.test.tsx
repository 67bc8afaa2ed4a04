import '../../design/test-polyfills';
import '../../i18n/i18n';
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, test } from 'vitest';
import { errorReply, fakeService, jsonReply, ServiceProvider, type SentRequest } from '../testing/fake-service';
import { PortalLoginEditor } from './portal-login-editor';

const templates = {
  templates: [
    {
      targets: [
        { kind: 'website', portal: { site: 'gov', display_name: { en: 'Gov account' }, login_policy: 'representative_or_applicant' } },
      ],
    },
  ],
};
const holder = { kind: 'person' as const, id: 'p1' };

function service(stored: boolean, put: (s: SentRequest) => Response) {
  let configured = stored;
  return fakeService((s) => {
    if (s.path === '/v0/templates') return jsonReply(templates);
    if (s.method === 'GET') return jsonReply({ configured, updated_at: configured ? '2026-01-02T03:04:05Z' : null });
    if (s.method === 'PUT') {
      const reply = put(s);
      if (reply.status < 300) configured = true;
      return reply;
    }
    configured = false;
    return jsonReply(null, 204);
  });
}

describe('PortalLoginEditor', () => {
  test('stores a login once, clears both inputs at once and shows the stored state', async () => {
    const user = userEvent.setup();
    const { client, sent } = service(false, () => jsonReply({ configured: true }));
    render(
      <ServiceProvider client={client}>
        <PortalLoginEditor holder={holder} site="gov" />
      </ServiceProvider>,
    );
    const save = await screen.findByRole('button', { name: 'Save' });
    expect(save).toBeDisabled();
    await user.type(screen.getByLabelText('Portal username'), 'ana');
    await user.type(screen.getByLabelText('Portal password'), 's3cret');
    expect(screen.getByLabelText('Portal password')).toHaveAttribute('type', 'password');
    await user.click(save);
    expect(await screen.findByText('Portal login saved')).toBeInTheDocument();
    await screen.findByTestId('portal-login-stored');
    const puts = sent.filter((s) => s.method === 'PUT');
    expect(puts).toEqual([
      expect.objectContaining({ path: '/v0/portal-credentials/person/p1/gov', body: { username: 'ana', password: 's3cret' } }),
    ]);
  });

  test('replacing and cancelling shows the stored state again without a request', async () => {
    const user = userEvent.setup();
    const { client, sent } = service(true, () => jsonReply({}));
    render(
      <ServiceProvider client={client}>
        <PortalLoginEditor holder={holder} site="gov" />
      </ServiceProvider>,
    );
    await user.click(await screen.findByRole('button', { name: 'Replace' }));
    await user.type(screen.getByLabelText('Portal username'), 'x');
    const before = sent.length;
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.getByTestId('portal-login-stored')).toBeInTheDocument();
    expect(sent.length).toBe(before);
  });

  test('a save that fails leaves both inputs empty and the stored state unchanged', async () => {
    const user = userEvent.setup();
    const { client } = service(true, () => errorReply(500, 'internal'));
    render(
      <ServiceProvider client={client}>
        <PortalLoginEditor holder={holder} site="gov" />
      </ServiceProvider>,
    );
    await user.click(await screen.findByRole('button', { name: 'Replace' }));
    await user.type(screen.getByLabelText('Portal username'), 'ana');
    await user.type(screen.getByLabelText('Portal password'), 'bad');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByText("Couldn't save.")).toBeInTheDocument();
    expect(screen.getByLabelText('Portal username')).toHaveValue('');
    expect(screen.getByLabelText('Portal password')).toHaveValue('');
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.getByTestId('portal-login-stored')).toBeInTheDocument();
  });

  test('delete asks first, names the portal and removes the login', async () => {
    const user = userEvent.setup();
    const { client, sent } = service(true, () => jsonReply({}));
    render(
      <ServiceProvider client={client}>
        <PortalLoginEditor holder={holder} site="gov" />
      </ServiceProvider>,
    );
    await user.click(await screen.findByRole('button', { name: 'Delete' }));
    expect(await screen.findByText('Delete saved Gov account login?')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Delete login' }));
    expect(await screen.findByText('Portal login deleted')).toBeInTheDocument();
    expect(sent.some((s) => s.method === 'DELETE' && s.path === '/v0/portal-credentials/person/p1/gov')).toBe(true);
    await waitFor(() => expect(screen.getByTestId('portal-login-form')).toBeInTheDocument());
  });
});
